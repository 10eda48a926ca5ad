/*
 * Builds the text of a first policy file and judges the paths and files that go with it, on 8-bit
 * strings and without writing to disk itself. One builder renders the recommended parameters, with
 * the common-password list's path in them, through policy_text; the other joins a fixed comment
 * and a config= line. The builder of the config= line checks nothing, so a path has to go through
 * shared_policy_path_problem first. names_shared_policy reads such a file back line by line and
 * accepts it when that path is the one setting in it.
 */
#include "installer/first_policy.h"

#include <cstdlib>
#include <cstring>

#include "engine/ascii_case.h"
#include "engine/load.h"
#include "engine/params.h"
#include "engine/policy_text.h"
#include "engine/recommended.h"

namespace {

// The longest path the system's 8-bit file calls take, as the loader opens files.
constexpr std::size_t longest_path = 259;

const char pointing_comment[] =
    "# This computer's password policy is the file named below, kept in the domain's replicated\n"
    "# folder so that every domain controller enforces the same policy. Change the policy there\n"
    "# (Configuration saves into that file); this file only names it.\n";

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Windows compares paths without regard to letter case (of ASCII letters, here).
bool same_path_but_case(const char *a, const char *b) { return ascii_equal_folded(a, b); }

}  // namespace

char *recommended_policy_file(const char *system_directory, char **problem) {
    *problem = nullptr;
    if (system_directory == nullptr || *system_directory == '\0') {
        *problem = concat_strings("The System directory is not known", nullptr);
        return nullptr;
    }
    char list[common_list_path_capacity];
    if (!common_list_path_in(system_directory, list, sizeof list)) {
        *problem = concat_strings("The System directory's path is too long: ", system_directory, nullptr);
        return nullptr;
    }
    PolicyParams params;
    if (recommended_params(&params, problem, list) != 0)
        return nullptr;
    // The text is rendered while the parameters are still held; they are freed on the next line
    // whether or not this succeeded, and a null result goes to the caller with whatever problem
    // was set.
    char *text = policy_text(&params, PolicyTextForm::saved, problem);
    free_params(&params);
    return text;
}

char *pointing_policy_file(const char *shared_path) {
    return concat_strings(pointing_comment, "config=", shared_path, "\n", nullptr);
}

const char *shared_policy_path_problem(const char *path) {
    if (path == nullptr || *path == '\0')
        return "No shared policy file is named.";
    const std::size_t length = std::strlen(path);
    // The length test comes first so that the three index reads stay inside the string. A bare
    // "C:\" has length 3 and is refused here.
    if (length < 4 || !is_letter(path[0]) || path[1] != ':' || path[2] != '\\')
        return "The shared policy file must be named by its full path on a local disk, such as "
               "C:\\Windows\\SYSVOL\\domain\\Tolvanic\\tolvanic.conf: the filter package never reads "
               "its policy over the network.";
    if (length > longest_path)
        return "The path of the shared policy file is longer than 259 characters.";
    for (const char *p = path; *p != '\0'; ++p) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the control test
        // below, refusing accented letters.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F)
            return "The path of the shared policy file holds a control character.";
        // The drive's colon at index 1 is the only one allowed, so "C:\a:b" is refused.
        if (std::strchr("*?\"<>|", c) != nullptr || (c == ':' && p != path + 1))
            return "The path of the shared policy file holds a character that Windows paths cannot "
                   "hold.";
    }
    if (path[length - 1] == '\\' || path[length - 1] == ' ' || path[length - 1] == '.')
        return "The path of the shared policy file must end in its file name.";
    if (std::strstr(path, "\\\\") != nullptr)
        return "The path of the shared policy file holds an empty folder name.";
    return nullptr;
}

bool names_shared_policy(const char *text, std::size_t length, const char *shared_path) {
    bool named = false;
    std::size_t start = 0;
    while (start < length) {
        const char *newline = static_cast<const char *>(std::memchr(text + start, '\n', length - start));
        // The end lies one past the newline, so "a\nb" splits into 0 to 2 and 2 to 3, and a last
        // line needs no newline.
        const std::size_t end = newline != nullptr ? static_cast<std::size_t>(newline - text) + 1 : length;
        if (end - start >= policy_line_limit)
            return false;
        char line[policy_line_buffer_size];
        std::memcpy(line, text + start, end - start);
        line[end - start] = '\0';
        if (std::memchr(line, '\0', end - start) != nullptr)
            return false;  // a NUL inside a line: not a file the loader would read as it is
        char *word = nullptr;
        if (policy_line_word(line, end - start, &word) == PolicyLine::word) {
            // A second setting is refused even when it repeats the same path.
            if (named || std::strncmp(word, "config=", 7) != 0 || !same_path_but_case(word + 7, shared_path))
                return false;
            named = true;
        }
        start = end;
    }
    // Still false for an empty text or one with comments alone.
    return named;
}
