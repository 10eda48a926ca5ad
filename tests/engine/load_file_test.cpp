/*
 * Writes real files into a test folder, loads each one through the fixture's load() and compares
 * three things: the result, the reason text and the record left behind. Tables of cases drive the
 * tests of line reading, line length and text mode, while short tests cover paths that can't be
 * opened. A load applies its words over whatever the record already holds, so the table loops
 * reset the policy before each case. The last test calls file_error_text directly, without any
 * file.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/load.h"
#include "tests/engine/policy_files.h"
#include "tests/engine/policy_testing.h"

namespace {

using Change = std::function<void(PolicyParams &)>;


// Expected texts take the system's wording from strerror, because it differs between platforms.
std::string system_message(int error) { return std::strerror(error); }

// The policy and the reason last for one whole test, so a second load in the same test works on
// the record the first one left unless policy.reset() comes between them.
class LoadParams : public PolicyFiles {
  protected:
    // Loads `path` over the record; the reason must be left untouched on success.
    int load(const std::string &path) {
        // Only the address of this array matters: the checks below compare pointers, so a load
        // that succeeds but stores null or a new text is noticed as well.
        static char untouched[] = "untouched";
        char *text = untouched;
        int result = load_params(policy.get(), &text, path.c_str());
        if (result == 0) {
            EXPECT_EQ(text, untouched) << "the reason was changed by a successful load";
            *reason.out() = nullptr;
        } else {
            // A null pointer passes this check too, which is why the tests also compare the
            // reason's text.
            EXPECT_NE(text, untouched);
            *reason.out() = text;
        }
        return result;
    }

    Policy policy;
    Reason reason;
};

// File contents loaded over the defaults: accepted with the change, or failing with the
// reason (where "@" stands for the file's path).
struct FileCase {
    const char *name;
    // Cases holding NUL bytes build the string with an explicit length, since a plain literal
    // would be cut at its first NUL.
    std::string bytes;
    const char *reason;  // nullptr: accepted
    Change change;
};

const Change unchanged = [](PolicyParams &) {};
// The value is captured by copy, because the returned function is called long after this one has
// returned.
Change max_is(int v) { return [v](PolicyParams &p) { p.quality.max = v; }; }

// The tables are built before the file's path is known, so the path is put in here for each "@" of
// the pattern.
std::string replace_at(const std::string &pattern, const std::string &path) {
    std::string text;
    for (char c : pattern)
        text += c == '@' ? path : std::string(1, c);
    return text;
}

TEST_F(LoadParams, ReadsLinesAsWords) {
    const std::vector<FileCase> cases = {
        {"empty", "", nullptr, unchanged},
        {"blank and comment lines", "\n  \t\n# max=7\n\r\n   # comment\n\t#\n", nullptr, unchanged},
        {"blanks around a word", " \t max=20 \t\r\n", nullptr, max_is(20)},
        {"leading line ends", "\r\r\n\nmax=20", nullptr, max_is(20)},
        {"last line without a line end", "passphrase=9\nmax=20", nullptr,
         [](PolicyParams &p) { p.quality.passphrase_words = 9; p.quality.max = 20; }},
        {"later words override earlier ones", "max=20\nmax=30\nmin=9,9,9,9,9\nmin=1,1,1,1,1\n",
         nullptr,
         [](PolicyParams &p) {
             p.quality.max = 30;
             for (int &m : p.quality.min) m = 1;
         }},
        {"blanks inside a path stay", "wordlist= my words\t.txt  \n", nullptr,
         [](PolicyParams &p) { p.quality.wordlist = const_cast<char *>(" my words\t.txt"); }},
        {"a # after a word belongs to it", "filter=/a#b\n", nullptr,
         [](PolicyParams &p) { p.quality.filter = const_cast<char *>("/a#b"); }},
        {"CR CR LF ends a line", "max=20\r\r\nmatch=6\r\n", nullptr,
         [](PolicyParams &p) { p.quality.max = 20; p.quality.match_length = 6; }},
        {"a CR at the end of the file", "max=20\r", nullptr, max_is(20)},
        {"leading CRs before a word", "\r \rmax=20\n", nullptr, max_is(20)},
        {"a comment after a number", "max=20 # twenty\n",
         "Error loading \"@\" at line 1: Error parsing parameter \"max=20 # twenty\": Invalid "
         "parameter value (max= takes one whole number, 8 or more; a comment stands on a line of "
         "its own, starting with #)",
         unchanged},
        {"line numbers count blank and comment lines", "\n# c\n\nmatch=2\nmax=7\nmax=20\n",
         "Error loading \"@\" at line 5: Error parsing parameter \"max=7\": Invalid parameter value "
         "(max= takes one whole number, 8 or more)",
         unchanged},
        {"an unknown word", "passphrase=9\nMax=20\n",
         "Error loading \"@\" at line 2: Error parsing parameter \"Max=20\": Invalid parameter "
         "(not an option word; option words are lower case: max= takes one whole number, 8 or "
         "more)",
         unchanged},
        // A line that would give less than it says is refused: what an earlier line set stays.
        {"CR-only line ends", "max=40\rmin=disabled,24,12,10,8\rfilter=/f\r",
         "Error reading \"@\" at line 1: Line holds a carriage return that does not end it",
         unchanged},
        {"text after a CR in a later line", "match=6\nmax=20\rmax=30\n",
         "Error reading \"@\" at line 2: Line holds a carriage return that does not end it",
         [](PolicyParams &p) { p.quality.match_length = 6; }},
        {"a comment with CR-only line ends", "# policy\rmax=20\r",
         "Error reading \"@\" at line 1: Line holds a carriage return that does not end it",
         unchanged},
        {"blanks after a CR", "max=20\r \n",
         "Error reading \"@\" at line 1: Line holds a carriage return that does not end it",
         unchanged},
        {"a NUL byte inside a word", std::string("max=20\0max=30\n", 14),
         "Error reading \"@\" at line 1: Line holds a NUL byte", unchanged},
        {"a NUL byte before a word", std::string("match=6\n\0max=7\n", 16),
         "Error reading \"@\" at line 2: Line holds a NUL byte",
         [](PolicyParams &p) { p.quality.match_length = 6; }},
        {"a NUL byte ending a line", std::string("max=20\0\n", 8),
         "Error reading \"@\" at line 1: Line holds a NUL byte", unchanged},
        {"a NUL byte in a comment", std::string("# a\0b\nmax=20\n", 14),
         "Error reading \"@\" at line 1: Line holds a NUL byte", unchanged},
        {"NUL bytes after the last line", std::string("max=20\n\0\0\0", 10),
         "Error reading \"@\" at line 2: Line holds a NUL byte", max_is(20)},
        // Editors on Windows begin UTF-8 text with a byte-order mark now and then; only the
        // file's first line may, and UTF-16 text is refused by name.
        {"a UTF-8 byte-order mark", "\xEF\xBB\xBFmax=20\r\n", nullptr, max_is(20)},
        {"a byte-order mark and nothing else", "\xEF\xBB\xBF", nullptr, unchanged},
        {"a byte-order mark before a comment", "\xEF\xBB\xBF# policy\nmax=20\n", nullptr,
         max_is(20)},
        {"a byte-order mark on a later line", "max=20\n\xEF\xBB\xBFmax=30\n",
         "Error loading \"@\" at line 2: Error parsing parameter \"\xEF\xBB\xBFmax=30\": Invalid "
         "parameter (not an option word)",
         unchanged},
        {"UTF-16 text", std::string("\xFF\xFEm\0a\0x\0=\0\x32\0\x30\0\n\0", 16),
         "Error reading \"@\" at line 1: The text is UTF-16 (it begins with a UTF-16 byte-order "
         "mark); save it as UTF-8 or in the ANSI code page",
         unchanged},
    };
    for (const FileCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, values accepted in one case would show up in the next one's comparison.
        policy.reset();
        std::string file = write("policy.conf", c.bytes);
        int result = load(file);
        if (c.reason == nullptr) {
            EXPECT_EQ(result, 0) << reason.str();
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(reason.str(), replace_at(c.reason, file));
        }
        // The record is checked after failures as well, so a case also pins down what a refused
        // file leaves behind.
        EXPECT_EQ(describe(policy.params), describe_changed_defaults(c.change));
    }
}

// Both values must remain: max=50 from the earlier parse and match=6 from the file. A loader that
// began by restoring the defaults would lose the first.
TEST_F(LoadParams, AppliesTheFileOverWhatTheRecordHolds) {
    ASSERT_EQ(parse_params(policy.get(), reason.out(), "max=50"), 0);
    ASSERT_EQ(load(write("p.conf", "match=6\n")), 0);
    EXPECT_EQ(describe(policy.params), describe_changed_defaults([](PolicyParams &p) {
                  p.quality.max = 50;
                  p.quality.match_length = 6;
              }));
}

// The line limit counts every byte, its line end and any NUL bytes included.
TEST_F(LoadParams, LimitsLinesTo8190Bytes) {
    const std::string path_8180(8180, 'p');
    // "wordlist=" has 9 characters, so the word is 8189 bytes long and its line feed brings the
    // line to exactly 8190.
    const std::string word_8189 = "wordlist=" + path_8180;
    struct LengthCase {
        const char *name;
        std::string bytes;
        unsigned int failing_line;  // 0: accepted
        const char *detail;
    };
    const char *too_long = "Line too long";
    // Length is judged before content: a line of 8190 bytes with NULs is refused for the NUL, one
    // of 8191 for its length. In the last case the first 7 + 8184 bytes already exceed the limit;
    // were the rest taken as a new line, "max=7" would give a parser's reason instead.
    const std::vector<LengthCase> cases = {
        {"8190 bytes with the line end", word_8189 + "\n", 0, nullptr},
        {"8190 bytes without a line end", word_8189 + "p", 0, nullptr},
        {"8191 bytes with the line end", word_8189 + "p\n", 1, too_long},
        {"8191 bytes without a line end", word_8189 + "pp", 1, too_long},
        {"a comment line of 8191 bytes", "max=20\n#" + std::string(8189, 'c') + "\n", 2, too_long},
        {"8190 bytes holding NUL bytes",
         std::string("max=20\0", 7) + std::string(8182, '\0') + "\n", 1, "Line holds a NUL byte"},
        {"8191 bytes holding NUL bytes",
         "passphrase=9\n" + std::string("max=20\0", 7) + std::string(8183, 'x') + "\n", 2, too_long},
        // The rest of a long line is never read as a line of its own.
        {"a long line whose rest is a word",
         std::string("max=20\0", 7) + std::string(8184, ' ') + "max=7\n", 1, too_long},
    };
    for (const LengthCase &c : cases) {
        SCOPED_TRACE(c.name);
        policy.reset();
        std::string file = write("long.conf", c.bytes);
        int result = load(file);
        if (c.failing_line == 0) {
            EXPECT_EQ(result, 0) << reason.str();
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(reason.str(), "Error reading \"" + file + "\" at line " +
                                        std::to_string(c.failing_line) + ": " + c.detail);
        }
    }
    // What a too-long line leaves: the values the earlier lines applied.
    policy.reset();
    ASSERT_EQ(load(write("long.conf", word_8189 + "\n")), 0);
    EXPECT_EQ(policy->quality.wordlist, path_8180);
    ASSERT_EQ(load(write("long.conf", "passphrase=9\n#" + std::string(8190, 'c'))), -1);
    EXPECT_EQ(policy->quality.passphrase_words, 9);
    EXPECT_EQ(policy->quality.wordlist, path_8180);
}

// Text mode on Windows delivers a CR LF pair as one character and ends a file at a Ctrl-Z
// byte; elsewhere every byte is delivered as it is.
TEST_F(LoadParams, ReadsAsTextModeDeliversTheBytes) {
    struct TextModeCase {
        const char *name;
        std::string bytes;
        const char *other_reason;  // off Windows; there the file loads and sets max=20
    };
    // The comment line is 1 + 8188 + 2 = 8191 bytes, one too many, but 8190 once CR LF arrives as
    // a single character. In the second case Windows stops before max=30, while elsewhere the
    // Ctrl-Z byte becomes part of an unknown word.
    const std::vector<TextModeCase> cases = {
        {"a line of 8189 bytes and CR LF", "#" + std::string(8188, 'c') + "\r\nmax=20\r\n",
         "Error reading \"@\" at line 1: Line too long"},
        {"a Ctrl-Z byte", "max=20\n\x1amax=30\n",
         "Error loading \"@\" at line 2: Error parsing parameter \"\x1amax=30\": Invalid parameter "
         "(not an option word; did you mean max=? max= takes one whole number, 8 or more)"},
    };
    for (const TextModeCase &c : cases) {
        SCOPED_TRACE(c.name);
        policy.reset();
        std::string file = write("text-mode.conf", c.bytes);
        int result = load(file);
#ifdef _WIN32
        EXPECT_EQ(result, 0) << reason.str();
        EXPECT_EQ(policy->quality.max, 20);
#else
        EXPECT_EQ(result, -1);
        EXPECT_EQ(reason.str(), replace_at(c.other_reason, file));
#endif
    }
}

TEST_F(LoadParams, AMissingFileCannotBeOpened) {
    std::string missing = path("missing.conf");
    EXPECT_EQ(load(missing), -1);
    EXPECT_EQ(reason.str(), "Error opening \"" + missing + "\": " + system_message(ENOENT));
    // An empty path gets no reason of its own: it fails like a missing file, with nothing between
    // the quotes.
    EXPECT_EQ(load(""), -1);
    EXPECT_EQ(reason.str(), "Error opening \"\": " + system_message(ENOENT));
}

TEST_F(LoadParams, ADirectoryIsNoPolicyFile) {
    std::string folder = folder_.string();
    // A value other than the default is set first, so that the last check can tell a record left
    // alone from one put back to its defaults.
    ASSERT_EQ(parse_params(policy.get(), reason.out(), "max=50"), 0);
    EXPECT_EQ(load(folder), -1);
    EXPECT_EQ(reason.str(), "Error opening \"" + folder + "\": Not a regular file");
    EXPECT_EQ(policy->quality.max, 50);
}

TEST(FileErrorText, JoinsItsPieces) {
    auto text = [](const char *action, const char *path, unsigned int line, const char *detail) {
        // The joined text belongs to the caller and may be null, so it is copied before it is
        // freed.
        char *joined = file_error_text(action, path, line, detail);
        std::string copy = joined != nullptr ? joined : "(none)";
        std::free(joined);
        return copy;
    };
    // The largest 32-bit line number has ten digits, the most room the number can need.
    EXPECT_EQ(text("Error loading", "a b", 4294967295u, "why"),
              "Error loading \"a b\" at line 4294967295: why");
    EXPECT_EQ(text("Error reading", "", 0, ""), "Error reading \"\": ");
    // With a null detail the message comes from errno, so errno has to be set just before the
    // call.
    errno = ENOENT;
    EXPECT_EQ(text("Error opening", "/x", 0, nullptr), "Error opening \"/x\": " + system_message(ENOENT));
    errno = EACCES;
    EXPECT_EQ(text("Error stat", "/x", 7, nullptr), "Error stat \"/x\" at line 7: " + system_message(EACCES));
}

}  // namespace
