// The policy file writer on real files: the form it writes, what loads back, the records it
// refuses, and every way a save can fail.
#include "config/writer.h"

#include "config_fixture.h"
#include "engine/policy_bounds.h"
#include "engine/policy_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#include <thread>

#include <windows.h>
#endif

namespace {

// Whether the record has Configuration's written form at all.
bool writable(const PolicyParams &params) {
    // The caller owns the text that policy_text returns and frees it. A null result means that the
    // record has no saved form, and free accepts that null.
    char *text = policy_text(&params, PolicyTextForm::saved, nullptr);
    std::free(text);
    return text != nullptr;
}

// Gives the tests a policy path inside the fixture's folder. The file itself is not created, so a
// test writes the bytes it starts from, or leaves them out to see a save without a file.
class WriterTest : public ConfigFiles {
protected:
    void SetUp() override {
        ConfigFiles::SetUp();
        policy = path("tolvanic.conf");
    }
    std::string policy;
    // Differs from the defaults on purpose: a comment, a retry line and minimums of 20 and 10
    // instead of 24 and 11. Any of it left after a good save, or missing after a refused one,
    // breaks the comparison.
    const std::string old_policy = "# hand-written\nmin=disabled,20,10,8,7\nretry=5\n";
};

// The saved form of an untouched record. No path is set, so no path line follows. The line ends
// are plain LF because it is compared with text_of; the raw bytes on Windows are checked
// separately.
const char *const six_lines =
    "min=disabled,24,11,8,7\nmax=127\npassphrase=3\nmatch=4\nsimilar=deny\nrandom=81\n";

// ---- the form -----------------------------------------------------------------------------

TEST_F(WriterTest, WritesTheSixLinesOfTheDefaultsAndReplacesTheOldFile) {
    write_bytes(policy, old_policy);
    Policy p;
    ASSERT_TRUE(write_params(policy.c_str(), &p.params));
    EXPECT_EQ(text_of(policy), six_lines);
    EXPECT_FALSE(exists(policy + ".tmp"));
#ifdef _WIN32
    // Both sides point at the first LF only if a CR stands before it. The first line has 22
    // characters, so the CR is at 22 and both sides give 23. Without any CR LF the right side
    // wraps round to 0 and the test fails.
    EXPECT_EQ(bytes_of(policy).find("\n"), bytes_of(policy).find("\r\n") + 1);  // text mode
#endif
}

TEST_F(WriterTest, FormOfTheFields) {
    struct Case {
        const char *what;
        std::vector<const char *> words;
        std::string wordlist;  // "<none>": not set
        std::string text;
    };
    // In the first case the four-class minimum is disabled and max is 40, so the fifth member is
    // written as 40 while the other four keep the word. An empty word list is not the same as an
    // unset one: it gets a line of its own with nothing after the equals sign.
    const Case cases[] = {
        {"all disabled", {"max=40", "min=disabled,disabled,disabled,disabled,disabled"}, "<none>",
         "min=disabled,disabled,disabled,disabled,40\nmax=40\npassphrase=3\nmatch=4\n"
         "similar=deny\nrandom=81\n"},
        {"permit, numbers", {"similar=permit", "min=30,20,10,9,8", "passphrase=0", "match=0",
                             "random=136"}, "<none>",
         "min=30,20,10,9,8\nmax=127\npassphrase=0\nmatch=0\nsimilar=permit\nrandom=136\n"},
        {"empty word list", {}, "",
         std::string(six_lines) + "wordlist=\n"},
        {"all paths", {"denylist=C:\\lists\\deny list.txt", "filter=C:\\f.tvk"},
         "C:\\w.lst", std::string(six_lines) +
             "wordlist=C:\\w.lst\ndenylist=C:\\lists\\deny list.txt\nfilter=C:\\f.tvk\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A save needs a file to replace, so the old one is put back for every case. This also
        // keeps the result of the case before from passing as this one's.
        write_bytes(policy, old_policy);
        Policy p;
        for (const char *word : c.words) {
            char *reason = nullptr;
            ASSERT_EQ(parse_params(&p.params, &reason, word), 0) << word;
        }
        // The path is set straight in the record, not through a parsed word. The marker is needed
        // because an empty string is itself a case to test.
        if (c.wordlist != "<none>") Policy::set_path(p.q().wordlist, c.wordlist);
        ASSERT_TRUE(write_params(policy.c_str(), &p.params));
        EXPECT_EQ(text_of(policy), c.text);
    }
}

TEST_F(WriterTest, HandWrittenFileBecomesTheShortForm) {
    write_bytes(path("nested.conf"), "passphrase=5\n");
    // The saved form holds quality words alone, so the comment, enforce, retry, config and noaudit
    // all drop out. The nested file's value is not lost: it was loaded into the record and comes
    // out as a passphrase line of its own.
    write_bytes(policy, "# comment\n\n  enforce=users\nretry=7\nconfig=" + path("nested.conf") +
                            "\nrandom=24,only\nnoaudit\n");
    Policy p;
    ASSERT_TRUE(load_into(p.params, policy));
    // As loaded, ",only" left a disabled four-class minimum below a three-class one of 8:
    // written as the maximum, 127, it would not load. The shell's clamping mends it first.
    EXPECT_FALSE(writable(p.params));
    // The four-class minimum comes down from disabled to the three-class 8, which is why the
    // expected line ends in 8,8 and not in the default 8,7.
    normalize_params(&p.params);
    ASSERT_TRUE(write_params(policy.c_str(), &p.params));
    EXPECT_EQ(text_of(policy),
              "min=disabled,24,11,8,8\nmax=127\npassphrase=5\nmatch=4\nsimilar=deny\n"
              "random=24\n");
}

// ---- round trip ---------------------------------------------------------------------------

// What the loader gives back for a written record: the same values, except a disabled
// four-class minimum (the maximum) and an empty path (none); conversation options at defaults.
TEST_F(WriterTest, WhatTheDialogCanWriteLoadsBackTheSame) {
    struct Case {
        const char *what;
        std::vector<const char *> words;
        std::string wordlist, denylist, filter;  // "<none>": not set
    };
    const std::string long_path = "C:\\" + std::string(296, 'p') + ".t";  // 300 characters
    const std::string at_the_limit(8180, 'x');  // "wordlist=" and its line end make 8190
    // Minimums of 200 and 100 under a maximum of 8 are saved and come back unchanged: the writer
    // asks for falling order, not for minimums within the maximum. Nothing is clamped here, since
    // normalize_params is not called.
    const Case cases[] = {
        {"defaults", {}, "<none>", "<none>", "<none>"},
        {"bounds low", {"min=1,1,1,1,1", "max=8", "passphrase=0", "match=0", "random=24"},
         "<none>", "<none>", "<none>"},
        {"bounds high", {"min=127,127,127,127,127", "max=127", "passphrase=50", "match=50",
                         "random=136", "similar=permit"}, "<none>", "<none>", "<none>"},
        {"disabled members", {"max=40", "min=disabled,disabled,disabled,disabled,disabled"},
         "<none>", "<none>", "<none>"},
        {"out of bounds but ordered", {"min=200,100,50,30,1", "max=8"}, "<none>", "<none>",
         "<none>"},
        {"empty and set paths", {}, "", "D:\\deny.txt", ""},
        {"long and 8-bit paths", {}, long_path, "C:\\Listen\\W\xf6rter \xe4\xdf.txt",
         " leading blank"},
        {"longest line", {}, at_the_limit, "<none>", "<none>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(policy, old_policy);
        Policy p(std::initializer_list<const char *>{});
        for (const char *word : c.words) {
            char *reason = nullptr;
            ASSERT_EQ(parse_params(&p.params, &reason, word), 0) << word;
        }
        // A value other than the default of 3, so that the check at the end can tell that retry
        // was not written to the file.
        p.params.conversation.retry = 9;
        if (c.wordlist != "<none>") Policy::set_path(p.q().wordlist, c.wordlist);
        if (c.denylist != "<none>") Policy::set_path(p.q().denylist, c.denylist);
        if (c.filter != "<none>") Policy::set_path(p.q().filter, c.filter);
        ASSERT_TRUE(write_params(policy.c_str(), &p.params));

        // Starts from the defaults, so a field that the file does not mention shows up as its
        // default and not as a copy of what was written.
        Policy back;
        ASSERT_TRUE(load_into(back.params, policy));
        const QualityParams &w = p.q(), &l = back.q();
        for (int i = 0; i < 4; ++i) EXPECT_EQ(l.min[i], w.min[i]) << i;
        // The fifth minimum is the one that may change on the way: with max=40 a disabled one is
        // written as 40 and loads as 40. The four before it are written as the word disabled and
        // stay disabled.
        EXPECT_EQ(l.min[4], w.min[4] == disabled_length ? w.max : w.min[4]);
        EXPECT_EQ(l.max, w.max);
        EXPECT_EQ(l.passphrase_words, w.passphrase_words);
        EXPECT_EQ(l.match_length, w.match_length);
        EXPECT_EQ(l.similar_deny, w.similar_deny);
        EXPECT_EQ(l.random_bits, w.random_bits);
        // Compares paths by their text, as the two records hold separate strings. Unset and empty
        // on the written side both have to load as null.
        auto same = [](const char *written, const char *loaded) {
            if (written == nullptr || *written == '\0') return loaded == nullptr;
            return loaded != nullptr && std::string(written) == loaded;
        };
        EXPECT_TRUE(same(w.wordlist, l.wordlist));
        EXPECT_TRUE(same(w.denylist, l.denylist));
        EXPECT_TRUE(same(w.filter, l.filter));
        EXPECT_EQ(back.params.conversation.retry, 3);
        EXPECT_EQ(back.params.conversation.flags, 3u);
    }
}

// ---- records whose written form would not load back ----------------------------------------

TEST_F(WriterTest, RefusesRecordsThatWouldNotLoadBackAndWritesNothing) {
    // A case spoils either the word list or one number. The number is named by a pointer to
    // member, and a null pointer leaves all the numbers at their defaults.
    struct Case {
        const char *what;
        std::vector<const char *> words;
        std::string wordlist;  // "<none>": not set
        int QualityParams::*field = nullptr;
        int value = 0;
    };
    // The long line is one character over the limit: 9 for the word and its equals sign, 8181 for
    // the path and 1 for the line end make 8191. A blank at the end of a path is refused, though
    // one at the front survives the round trip above, because blanks at the end of a line do not
    // count as part of its value.
    const Case cases[] = {
        {"line feed in a path: a second option line", {}, "C:\\a.txt\nmin=1,1,1,1,1"},
        {"carriage return in a path", {}, "C:\\a.txt\rx"},
        {"trailing blank", {}, "C:\\a.txt "},
        {"trailing tab", {}, "C:\\a.txt\t"},
        {"line too long", {}, std::string(8181, 'x')},
        {"maximum below 8", {}, "<none>", &QualityParams::max, 7},
        {"maximum beyond the loader's", {}, "<none>", &QualityParams::max, 20000},
        {"negative words", {}, "<none>", &QualityParams::passphrase_words, -5},
        {"negative match", {}, "<none>", &QualityParams::match_length, -1},
        {"random bits 10", {}, "<none>", &QualityParams::random_bits, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(policy, old_policy);
        Policy p;
        if (c.wordlist != "<none>") Policy::set_path(p.q().wordlist, c.wordlist);
        // Written straight into the record, so that the value reaches the writer without passing
        // parse_params.
        if (c.field != nullptr) p.q().*c.field = c.value;
        // Asks for the text alone, with no file named, which shows that the record is refused for
        // its content and not for a trouble with the file.
        EXPECT_FALSE(writable(p.params));
        EXPECT_FALSE(write_params(policy.c_str(), &p.params));
        EXPECT_EQ(bytes_of(policy), old_policy);
    }
}

TEST_F(WriterTest, RefusesMinimumsOutOfOrder) {
    // Minimums may stay equal or fall from left to right, and disabled counts as higher than any
    // number. So 5 before 10, 8 before 9 and 10 before disabled are refused. The row of zeros is
    // in order but ends below zero.
    const int rows[][5] = {{5, 10, 3, 3, 1}, {8, 8, 8, 8, 9}, {0, 0, 0, 0, -1},
                           {10, disabled_length, 5, 5, 5},
                           // written as the maximum, 127, above the three-class 8
                           {disabled_length, 24, 11, 8, disabled_length}};
    for (const auto &row : rows) {
        write_bytes(policy, old_policy);
        Policy p;
        std::copy(std::begin(row), std::end(row), p.q().min);
        EXPECT_FALSE(write_params(policy.c_str(), &p.params)) << row[0] << "," << row[1];
        EXPECT_EQ(bytes_of(policy), old_policy);
    }
}

// ---- failures on the way -----------------------------------------------------------------
// (Each step of the writing itself failing, and special files at the path: tests/fileio.)

// The names in the test's folder besides the policy file: a failed save leaves none.
std::vector<std::string> others_in(const std::filesystem::path &folder, const std::string &policy) {
    std::vector<std::string> names;
    // Paths are compared as text, so the policy path has to be spelled the way the iterator spells
    // it: the same folder joined with the file name.
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        if (entry.path().string() != policy) names.push_back(entry.path().filename().string());
    return names;
}

TEST_F(WriterTest, MissingPolicyFileFailsAndCreatesNothing) {
    // SetUp only names the file. A save replaces a policy that exists and does not start a new
    // one.
    Policy p;
    EXPECT_FALSE(write_params(policy.c_str(), &p.params));
    EXPECT_FALSE(exists(policy));
    EXPECT_EQ(others_in(folder, policy), std::vector<std::string>{});
}

TEST_F(WriterTest, ReadOnlyPolicyFileFailsAndStaysAsItWas) {
    write_bytes(policy, old_policy);
    make_read_only(policy);
    Policy p;
    EXPECT_FALSE(write_params(policy.c_str(), &p.params));
    EXPECT_EQ(bytes_of(policy), old_policy);
    EXPECT_EQ(others_in(folder, policy), std::vector<std::string>{});
}

#ifdef _WIN32
// A reader opens the policy file as the C runtime does, without letting it be deleted or
// replaced; the filter package and the programs' loaders hold it like that for a moment.
HANDLE open_like_a_reader(const std::string &file) {
    // Leaving out FILE_SHARE_DELETE is what blocks a replacement until the handle is closed.
    // Reading and writing stay shared, so other programs can still open the file.
    return CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST_F(WriterTest, AReaderThatLetsGoSoonDoesNotFailTheSave) {
    write_bytes(policy, old_policy);
    HANDLE reader = open_like_a_reader(policy);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // The handle has to be closed from a second thread, because write_params does not return while
    // it waits. The save must therefore keep trying for longer than these 300 milliseconds.
    std::thread release([reader] {
        Sleep(300);
        CloseHandle(reader);
    });
    Policy p;
    bool saved = write_params(policy.c_str(), &p.params);
    // Joined before the result is checked: destroying a thread that is still joinable ends the
    // whole program, and the handle must be closed before the file is read and the folder cleared.
    release.join();
    EXPECT_TRUE(saved);
    EXPECT_EQ(text_of(policy), six_lines);
}

TEST_F(WriterTest, AReaderThatHoldsOnFailsTheSaveAndKeepsTheOldFile) {
    write_bytes(policy, old_policy);
    HANDLE reader = open_like_a_reader(policy);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    Policy p;
    // Nobody closes the handle during this call, so the save has to give up by itself. The check
    // does not leave the test on failure, so the handle is closed either way.
    EXPECT_FALSE(write_params(policy.c_str(), &p.params));
    CloseHandle(reader);
    EXPECT_EQ(bytes_of(policy), old_policy);
    EXPECT_EQ(others_in(folder, policy), std::vector<std::string>{});
}
#else
TEST_F(WriterTest, APrivatePolicyFileStaysPrivate) {
    write_bytes(policy, old_policy);
    // The save puts a new file in the place of the old one, and a new file gets its mode from the
    // umask, commonly 0644. The old file's 0600 must be carried over, or others could read the
    // policy after a save.
    std::filesystem::permissions(policy, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_write);
    Policy p;
    ASSERT_TRUE(write_params(policy.c_str(), &p.params));
    EXPECT_EQ(text_of(policy), six_lines);
    EXPECT_EQ(std::filesystem::status(policy).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}
#endif

TEST_F(WriterTest, PolicyPathThatIsAFolderFails) {
    std::filesystem::create_directories(policy);
    Policy p;
    EXPECT_FALSE(write_params(policy.c_str(), &p.params));
    EXPECT_TRUE(std::filesystem::is_directory(policy));
}

TEST_F(WriterTest, NoRecordNoPath) {
    Policy p;
    // A null path or a null record counts as a failed save, reported by the return value.
    EXPECT_FALSE(write_params(nullptr, &p.params));
    EXPECT_FALSE(write_params(policy.c_str(), nullptr));
}

// ---- the save of Configuration: only the edited words change ------------------------------

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// Runs a save the way the dialog does: load the file, clamp the record, change some values, then
// save with a mask that tells which words were edited.
class SaveEditsTest : public WriterTest {
protected:
    std::string write_file_here(const std::string &name, const std::string &bytes) {
        write_bytes(path(name), bytes);
        return path(name);
    }
    // Saves `edited` of a record loaded from the file (then changed by `change`); the file after.
    std::string save(const std::string &before, unsigned edited,
                     const std::function<void(QualityParams &)> &change, bool expect = true) {
        write_bytes(policy, before);
        Policy p;
        // A failed load is reported without leaving the function, since the ASSERT macros work
        // only in functions that return void.
        EXPECT_TRUE(load_into(p.params, policy));
        // Clamping comes before the change, so that the values a test sets reach save_edits
        // exactly as given.
        normalize_params(&p.params);
        change(p.params.quality);
        EXPECT_EQ(config::save_edits(policy.c_str(), p.params, edited), expect);
        // Raw bytes, not text_of, so that a changed line end counts as a difference.
        return bytes_of(policy);
    }
};

TEST_F(SaveEditsTest, KeepsEveryLineItDoesNotEditByteForByte) {
    const std::string other = write_file_here("other.conf", "passphrase=4\n");
    const std::string before = "# the domain's policy\r\n\r\nconfig=" + other +
                               "\r\n  max=40 \t\r\nretry=5\r\nenforce=users\r\nnoaudit\r\n"
                               "  # match was 4\r\nrandom=81,only\r\nsimilar=permit\r\n";
    // max and random have lines of their own and are edited there. The file speaks of match only
    // in a comment, which must not be taken for its line, and has no word list, so these two are
    // added at the end.
    const std::string after = save(before, config::edited_max | config::edited_random |
                                               config::edited_match | config::edited_wordlist,
                                   [](QualityParams &q) {
                                       q.max = 60;
                                       q.random_bits = 90;
                                       q.match_length = 5;
                                       Policy::set_path(q.wordlist, "C:\\words.txt");
                                   });
    // In place, blanks and line ends kept; ",only" kept; the new ones at the end, in CR LF.
    EXPECT_EQ(after, "# the domain's policy\r\n\r\nconfig=" + other +
                     "\r\n  max=60 \t\r\nretry=5\r\nenforce=users\r\nnoaudit\r\n"
                     "  # match was 4\r\nrandom=90,only\r\nsimilar=permit\r\n"
                     "match=5\r\nwordlist=C:\\words.txt\r\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              2);  // the policy and the file it names
}

TEST_F(SaveEditsTest, WhereAWordStands) {
    const std::string inner = write_file_here("inner.conf", "max=30\n");
    // What an added line ends with when the file has no complete line end to copy.
    const std::string system_line_end = kWindows ? "\r\n" : "\n";
    struct Case {
        const char *what;
        std::string before, after;
    };
    // Later lines win on loading, which decides the place. With max=20 before max=30, changing the
    // first would still load 30, so the second becomes 50. A last line without its end is
    // completed before the new one is added: the missing LF is supplied, and a lone CR grows into
    // CR LF.
    const Case cases[] = {
        {"the last of two lines of the word", "max=20\nmax=30\n", "max=20\nmax=50\n"},
        // A nested file after the word would set it again: the word goes at the end.
        {"before a config= line", "max=20\nconfig=" + inner + "\n",
         "max=20\nconfig=" + inner + "\nmax=50\n"},
        {"after a config= line", "config=" + inner + "\nmax=20\n",
         "config=" + inner + "\nmax=50\n"},
        {"a last line without its line end", "# x\nmatch=4", "# x\nmatch=4\nmax=50\n"},
        // No line end to follow: the system's own.
        {"a last line ended by a lone CR", "match=4\r", "match=4\r\nmax=50" + system_line_end},
        {"an empty file", "", "max=50" + system_line_end},
        // A byte-order mark an editor wrote stays where it was, before the first line.
        {"the first word after a byte-order mark", "\xEF\xBB\xBFmax=20\r\n# x\r\n",
         "\xEF\xBB\xBFmax=50\r\n# x\r\n"},
        {"a byte-order mark before a comment", "\xEF\xBB\xBF# x\nmatch=4\n",
         "\xEF\xBB\xBF# x\nmatch=4\nmax=50\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(save(c.before, config::edited_max, [](QualityParams &q) { q.max = 50; }),
                  c.after);
    }
}

// What would not load back as the dialog showed it is not saved; the policy file stays.
TEST_F(SaveEditsTest, RefusesWhatWouldNotLoadBack) {
    const std::string before = "# kept\nmax=40\n";
    // Written out, this path would become two lines, and the second would set all the minimums to
    // 1.
    EXPECT_EQ(save(before, config::edited_wordlist,
                   [](QualityParams &q) { Policy::set_path(q.wordlist, "C:\\a.txt\nmin=1,1,1,1,1"); },
                   false),
              before);
    // Read-only, or gone: nothing is written, and nothing is left beside it.
    write_bytes(policy, before);
    make_read_only(policy);
    Policy p;
    // Loading needs no write access, so the record is good and the failure that follows comes from
    // the save.
    ASSERT_TRUE(load_into(p.params, policy));
    p.params.quality.max = 99;
    EXPECT_FALSE(config::save_edits(policy.c_str(), p.params, config::edited_max));
    EXPECT_EQ(bytes_of(policy), before);
    // Write permission comes back first, since deleting a read-only file can be refused on
    // Windows.
    std::filesystem::permissions(policy, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    std::filesystem::remove(policy);
    // The record is still the loaded one, but there is no text left to edit, and the save must not
    // make a file from the record alone.
    EXPECT_FALSE(config::save_edits(policy.c_str(), p.params, config::edited_max));
    EXPECT_FALSE(exists(policy));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

}  // namespace
