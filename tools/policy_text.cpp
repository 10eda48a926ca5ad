/*
 * Turns a policy record into the text of a policy file and proves that text before handing it out.
 * policy_text first refuses paths that a line cannot carry, then option_words spells the settings
 * as words, and a word that fits only without a line end is moved to the end. loads_back parses
 * the words over fresh defaults and compares the outcome with the record. The caller's text is
 * touched only after that check succeeds; on failure only problem is set.
 */
#include "tools/policy_text.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

namespace flag = conversation_flag;

// A policy file line holds at most this many bytes with its line end; the file's last line
// may do without one, so a single word may be one byte longer.
constexpr std::size_t longest_line = 8190;

// One line of the file to be. The description is a string literal wherever a Word is made here, so
// copies of a Word can share the pointer.
struct Word {
    std::string text;
    const char *what;  // what the word holds, for a problem report
};

// Spells one length as the min= option takes it: disabled_length is a marker, not a length, and
// must not appear as a number.
std::string minimum(int value) {
    return value == disabled_length ? "disabled" : std::to_string(value);
}

// Valued settings are written even when they equal the default, but a flag gets a word only when
// it is set. If the defaults would set a flag that is clear here, no word says so, and loads_back
// finds the difference.
std::vector<Word> option_words(const PolicyParams &params) {
    const QualityParams &q = params.quality;
    unsigned int flags = params.conversation.flags;
    std::vector<Word> words;

    // "min=" cannot raise the last minimum above the one before it; "random=N,only" can
    // disable it after any others, so a disabled last minimum comes from that suffix.
    bool only = q.min[4] == disabled_length && q.min[3] != disabled_length;
    // Minimums of disabled, 24, 11, 8, disabled with 47 random bits give min=disabled,24,11,8,8,
    // the last place repeating the fourth, and random=47,only then disables it. When the fourth is
    // disabled too, the fifth is written as disabled and needs no suffix.
    std::string min = "min=";
    for (int i = 0; i < 5; ++i)
        min += minimum(i == 4 && only ? q.min[3] : q.min[i]) + (i < 4 ? "," : "");
    words.push_back({min, "the minimum lengths"});
    words.push_back({"max=" + std::to_string(q.max), "the maximum length"});
    words.push_back({"passphrase=" + std::to_string(q.passphrase_words), "the passphrase words"});
    words.push_back({"match=" + std::to_string(q.match_length), "the match length"});
    words.push_back({q.similar_deny ? "similar=deny" : "similar=permit", "the similarity rule"});
    // Has to follow min=, which would otherwise set the last minimum again after the suffix had
    // disabled it.
    words.push_back({"random=" + std::to_string(q.random_bits) + (only ? ",only" : ""),
                     "the random passphrase size"});
    // A null path becomes an option with nothing after the equals sign. policy_text has already
    // refused a path that is empty but not null, as the two would look the same here.
    words.push_back({std::string("wordlist=") + (q.wordlist ? q.wordlist : ""), "the word list path"});
    words.push_back({std::string("denylist=") + (q.denylist ? q.denylist : ""), "the deny list path"});
    words.push_back({std::string("filter=") + (q.filter ? q.filter : ""), "the filter path"});

    // The everyone bit is tested first, so a record with both bits is written as everyone;
    // loads_back decides whether that gives the same bits back.
    const char *enforce = (flags & flag::enforce_everyone) ? "everyone"
                          : (flags & flag::enforce_users)  ? "users"
                                                           : "none";
    words.push_back({std::string("enforce=") + enforce, "the enforcement"});
    if (flags & flag::non_unix)
        words.push_back({"non-unix", "the non-unix flag"});
    words.push_back({"retry=" + std::to_string(params.conversation.retry), "the retry count"});
    if (flags & flag::ask_oldauthtok)
        words.push_back({"ask_oldauthtok", "the old-password question"});
    if (flags & flag::ask_oldauthtok_update)
        words.push_back({"ask_oldauthtok=update", "the old-password question"});
    if (flags & flag::check_oldauthtok)
        words.push_back({"check_oldauthtok", "the old-password check"});
    // Only one of these two words is written, use_first_pass before use_authtok; a record with
    // both bits set still has to pass loads_back.
    if (flags & flag::use_first_pass)
        words.push_back({"use_first_pass", "the first-pass flag"});
    else if (flags & flag::use_authtok)
        words.push_back({"use_authtok", "the authentication-token flag"});
    if (flags & flag::noaudit)
        words.push_back({"noaudit", "the no-audit flag"});
    return words;
}

// Why a path cannot stand on a policy file line as it is, or nullptr.
const char *unwritable_path(const char *path) {
    // No path at all is fine: option_words writes it as an empty value.
    if (path == nullptr)
        return nullptr;
    std::string_view text(path);
    if (text.empty())
        return "is empty, which a policy file reads as none";
    if (text.find_first_of("\r\n") != std::string_view::npos)
        return "holds a line end";
    // Only a blank at the end is refused; one inside the path is let through.
    if (text.back() == ' ' || text.back() == '\t')
        return "ends in a blank, which the loader removes";
    return nullptr;
}

// Two nulls are equal and a null never equals a path; otherwise the characters are compared, not
// the addresses.
bool same_path(const char *a, const char *b) {
    return a == nullptr || b == nullptr ? a == b : std::strcmp(a, b) == 0;
}

// Covers each setting that option_words writes. A setting added there must be added here as well,
// or loads_back would accept a file that loses it.
bool same_record(const PolicyParams &a, const PolicyParams &b) {
    const QualityParams &x = a.quality;
    const QualityParams &y = b.quality;
    return std::memcmp(x.min, y.min, sizeof x.min) == 0 && x.max == y.max &&
           x.passphrase_words == y.passphrase_words && x.match_length == y.match_length &&
           x.similar_deny == y.similar_deny && x.random_bits == y.random_bits &&
           same_path(x.wordlist, y.wordlist) && same_path(x.denylist, y.denylist) &&
           same_path(x.filter, y.filter) && a.conversation.flags == b.conversation.flags &&
           a.conversation.retry == b.conversation.retry;
}

// Applies the words to the defaults as the loader would apply these lines.
bool loads_back(const std::vector<Word> &words, const PolicyParams &params) {
    // The words go one by one into the same record, in file order, so that a later word acts on
    // what the earlier ones set. The reasons are dropped, since only success counts here.
    PolicyParams loaded;
    reset_params(&loaded);
    bool ok = true;
    for (const Word &word : words) {
        char *reason = nullptr;
        ok = parse_params(&loaded, &reason, word.text.c_str()) == 0;
        std::free(reason);
        if (!ok)
            break;
    }
    ok = ok && same_record(loaded, params);
    // Reached after a failed parse too, when earlier words may already have stored something.
    free_params(&loaded);
    return ok;
}

}  // namespace

bool policy_text(const PolicyParams &params, std::string &text, std::string &problem) {
    const QualityParams &q = params.quality;
    struct Path {
        const char *value;
        const char *what;
    };
    // Done before the words are made, so that the problem can name the path and its trouble;
    // loads_back could only give a general refusal.
    for (const Path &path : {Path{q.wordlist, "the word list path"},
                             Path{q.denylist, "the deny list path"},
                             Path{q.filter, "the filter path"}}) {
        if (const char *why = unwritable_path(path.value)) {
            problem = std::string(path.what) + " " + why;
            return false;
        }
    }

    // A word that only fits as the last line without a line end goes to the end.
    std::vector<Word> words = option_words(params);
    std::vector<Word> ordered;
    // Points into words, which no longer changes, and not into ordered, whose elements may move as
    // it grows.
    const Word *last = nullptr;
    for (const Word &word : words) {
        // A word of 8189 bytes makes 8190 with its line end and may stand anywhere; one of 8190
        // bytes fits only as the last line without an end; one of 8191 bytes fits nowhere.
        if (word.text.size() > longest_line) {
            problem = std::string(word.what) + " is too long for a policy file line";
            return false;
        }
        if (word.text.size() == longest_line) {
            if (last != nullptr) {
                problem = std::string(last->what) + " and " + word.what +
                          " are each as long as only a file's last line may be";
                return false;
            }
            last = &word;
            continue;
        }
        ordered.push_back(word);
    }
    if (last != nullptr)
        ordered.push_back(*last);

    // Checked in the final order, because moving a long word to the end may change what the words
    // mean together.
    if (!loads_back(ordered, params)) {
        problem = "the policy holds values that no option word gives";
        return false;
    }
    text.clear();
    for (const Word &word : ordered) {
        text += word.text;
        // Comparing addresses picks out the last element even if another holds equal text. Its
        // line end is left off only when it is the word of 8190 bytes.
        if (&word != &ordered.back() || last == nullptr)
            text += '\n';
    }
    return true;
}
