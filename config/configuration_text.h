// The texts of Configuration's dialog.
#pragma once

namespace config {

// Titles the message boxes that report a failed save or a failed path copy.
constexpr const char *dialog_caption = "Password Policy Configuration";
constexpr const char *reset_tooltip = "Reset all configuration options to their previous values.";

// Control ids must match the controls of the dialog template, since DoDataExchange binds the grid
// by grid_id and the message map routes clicks by reset_id.
constexpr unsigned grid_id = 1000;
constexpr unsigned reset_id = 1001;
constexpr unsigned dialog_template = 102;
constexpr unsigned short icon_id = 128;

namespace text {
// Titles the group whose rows are the five names below, which label min[0] to min[4] in this
// order.
constexpr const char *minimum_lengths = "Minimum Lengths";
constexpr const char *one_class = "One Class";
constexpr const char *two_class = "Two Class";
constexpr const char *passphrase = "Passphrase";
constexpr const char *three_class = "Three Class";
constexpr const char *four_class = "Four Class";
// Titles the group, while "Maximum" labels its one row. The help of Four Class quotes this title,
// so renaming it means changing that text too.
constexpr const char *maximum_length = "Maximum Length";
constexpr const char *maximum = "Maximum";
// This name and the next three each serve as both group title and row label. The Passphrase help
// quotes this one.
constexpr const char *passphrase_words = "Passphrase Words";
constexpr const char *match_length = "Match Length";
constexpr const char *random_bits = "Random Bits";
// The row's value is a strength in bits, saved as the "predictable=" word.
constexpr const char *predictable_bits = "Predictable Parts";
constexpr const char *external_files = "External Files";
constexpr const char *word_list = "Text Word List";
constexpr const char *deny_list = "Text Deny List";
constexpr const char *binary_filter = "Binary Filter";

constexpr const char *one_class_help =
    "Is used for passwords consisting of characters from one character class only. Can be a "
    "number or the word \"disabled\".";
constexpr const char *two_class_help =
    "Is used for passwords consisting of characters from two character classes that do not "
    "meet the requirements for a passphrase. Can be a number or the word \"disabled\".";
constexpr const char *passphrase_help =
    "Is used for passphrases. Can be a number or the word \"disabled\". Note that besides "
    "meeting this length requirement, a passphrase must also consist of a sufficient number "
    "of words (see the \"Passphrase Words\" option below).";
constexpr const char *three_class_help =
    "Is used for passwords consisting of characters from three character classes. Can be a "
    "number or the word \"disabled\".";
// A four-class minimum that is disabled is expected to be written as the maximum: with a maximum
// of 40, the saved fifth length is 40.
constexpr const char *four_class_help =
    "Is used for passwords consisting of characters from four character classes. Should be a "
    "number no higher than \"Maximum Length\" below.";
constexpr const char *maximum_help =
    "The maximum allowed password length. This can be used to prevent users from setting "
    "passwords that may be too long for some system services.";
constexpr const char *passphrase_words_help =
    "The number of words required for a passphrase, or 0 to disable the support for "
    "user-chosen passphrases.";
constexpr const char *match_length_help =
    "The length of common substring required to conclude that a password is at least "
    "partially based on information found in a character string, or 0 to disable the "
    "substring search.";
// The dialog does not show a ",only" suffix on the file's "random=" word; a save that rewrites the
// word in place keeps it.
constexpr const char *random_bits_help = "The size of randomly-generated passphrases in bits.";
// When this is edited to 0 and the policy text leaves the rule out, the save writes
// "predictable=0" explicitly, so that an earlier setting in the file is overridden.
constexpr const char *predictable_bits_help =
    "The strength in bits that a password made of predictable parts (a word, two words joined, "
    "a keyboard walk, a year or date, digits, symbols at either end, capitals, look-alikes, "
    "repeats) must still have, or 0 to disable the check. The recommended policy uses 50.";
// Matches passwords based on a line, where the deny list below matches direct appearance; the two
// are saved as separate words, "wordlist=" and "denylist=".
constexpr const char *word_list_help =
    "Deny passwords that are based on lines of a tiny external text file, which can "
    "reasonably be e.g. a list of a few thousand common passwords. Double-click to choose a "
    "file.";
constexpr const char *deny_list_help =
    "Deny passwords or passphrases directly appearing in a tiny external text file, which can "
    "reasonably be e.g. a list of a few thousand common passwords. Double-click to choose a "
    "file.";
constexpr const char *binary_filter_help =
    "Deny passwords or passphrases directly appearing in a maybe huge binary filter file "
    "created with \"tolvanic filter build\". Double-click to choose a file.";

// A label, a bar, then the patterns separated by semicolons; the double bar ends the list. Here
// the chooser shows "Word List Files" and matches *.txt and *.lst.
constexpr const char *word_list_filter = "Word List Files|*.txt;*.lst||";
constexpr const char *deny_list_filter = "Password List Files|*.txt;*.lst||";
constexpr const char *binary_filter_filter = "Binary Filter Files|*.tvk||";
}  // namespace text

}  // namespace config
