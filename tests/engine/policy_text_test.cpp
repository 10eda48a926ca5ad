/*
 * Checks that a policy record printed in its complete form is a policy file that loads back to the
 * same record. Files are loaded over the defaults, printed, written to the test's folder, loaded
 * again and compared through their descriptions, since a description shows the fields by value. A
 * table fixes the exact text for chosen files, two further tests cover records that must be
 * refused with a reason, and a sweep sends random option words through the same round trip.
 * Records and reasons own their texts, so a fresh one is made for each load.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/load.h"
#include "engine/policy_bounds.h"
#include "engine/policy_text.h"
#include "tests/engine/policy_files.h"
#include "tests/engine/policy_testing.h"
#include "tests/engine/policy_words.h"

namespace {

// The complete form as text, or the problem.
bool policy_text(const PolicyParams &params, std::string &text, std::string &problem) {
    char *reason = nullptr;
    // The leading :: names the engine's function, not this helper of the same name. The text it
    // returns and the reason both belong to the caller.
    char *written = ::policy_text(&params, PolicyTextForm::complete, &reason);
    if (written == nullptr) {
        // A null result with no reason set is reported as a failed allocation, so the problem is
        // never left empty by a null pointer.
        problem = reason != nullptr ? reason : "out of memory";
        std::free(reason);
        return false;
    }
    // Assigned only on success, so a refused record leaves the caller's text as it was; the
    // refusal test relies on this. The copy has to come before the free.
    text = written;
    std::free(written);
    return true;
}

// The order of the lines matters, because whole texts are compared. The table's cases also look up
// these lines by their exact wording, so a changed default has to be changed there too.
const std::string default_text =
    "min=disabled,24,11,8,7\nmax=127\npassphrase=3\nmatch=4\nsimilar=deny\nrandom=81\n"
    "wordlist=\ndenylist=\nfilter=\nenforce=everyone\nretry=3\n";

// The default text with some of its lines replaced and lines added at the end.
std::string text_with(const std::vector<std::pair<std::string, std::string>> &replacements,
                      const std::string &added = "") {
    // The search includes the line end, so "wordlist=" matches only while its value is empty. The
    // line end itself is kept, and a replacement may hold several lines: "retry=3" replaced by
    // "non-unix\nretry=0" puts a new line before the old one. Replacements apply in turn to the
    // text changed so far, and one that is not found fails the test without stopping it.
    std::string text = default_text;
    for (const auto &[from, to] : replacements) {
        std::size_t at = text.find(from + "\n");
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            text.replace(at, from.size(), to);
    }
    return text + added;
}

// The line must be present: erase throws std::out_of_range when find returns npos. The added 1
// takes the line end away as well.
std::string without_line(std::string text, const std::string &line) {
    text.erase(text.find(line + "\n"), line.size() + 1);
    return text;
}

class PolicyText : public PolicyFiles {
  protected:
    // Loads the file over the defaults; false with the reason as a test failure.
    bool load(const std::string &path, Policy &policy) {
        Reason reason;
        int result = load_params(policy.get(), reason.out(), path.c_str());
        EXPECT_EQ(result, 0) << reason.str();
        return result == 0;
    }

    // Prints the record of `path`, loads the printout over the defaults and compares.
    void expect_round_trip(const std::string &path, const std::string *expected_text = nullptr) {
        // Without an expected text only the two records are compared, which is what the sweep
        // needs. The assertion here leaves this function alone, so a caller's loop goes on unless
        // it asks for failures itself.
        Policy loaded;
        if (!load(path, loaded))
            return;
        std::string text;
        std::string problem;
        ASSERT_TRUE(policy_text(loaded.params, text, problem)) << problem;
        if (expected_text != nullptr) {
            EXPECT_EQ(text, *expected_text);
        }
        // A new record at the defaults, so that a changed value missing from the printout shows up
        // as a difference instead of surviving from the first load.
        Policy reloaded;
        if (!load(write("printed.conf", text), reloaded))
            return;
        EXPECT_EQ(describe(reloaded.params), describe(loaded.params)) << "printed:\n" << text;
    }
};

struct TextCase {
    const char *name;
    std::string file;   // the policy file
    std::string inner;  // a file that "config=@" names, if not empty
    std::string text;   // what is printed
};

const std::string long_path(8181, 'L');  // "wordlist=" and this fill a last line of 8190

// Worked numbers: the numbers wrap at 2^32 = 4294967296, so max=-4294967276 prints as 20 and
// retry=-4294967295 as 1. A last minimum disabled by ",only" after a minimum of 8 prints as "8,8"
// with the suffix kept on random, because a list ending in "8,disabled" would rise. Where the four
// before it are disabled too, the list can say so itself and the suffix is dropped.
TEST_F(PolicyText, PrintsEveryFieldSoThatItLoadsBack) {
    // Later words win over earlier ones, also across a nested file: max=20 before the nested
    // max=30 prints 30, while match=9 after it stays. The flags are spread over several cases
    // because non-unix and check_oldauthtok conflict in one record.
    const std::vector<TextCase> cases = {
        {"defaults", "", "", default_text},
        {"a disabled four-class minimum", "random=24,only\n", "",
         text_with({{"min=disabled,24,11,8,7", "min=disabled,24,11,8,8"},
                    {"random=81", "random=24,only"}})},
        {"the suffix after zero minimums", "min=,,,,\nrandom=,only\n", "",
         text_with({{"min=disabled,24,11,8,7", "min=0,0,0,0,0"}, {"random=81", "random=0,only"}})},
        {"every minimum disabled, the last by the suffix", "min=2147483647,disabled,disabled,"
                                                           "disabled,5\nrandom=136,only\n",
         "",
         text_with({{"min=disabled,24,11,8,7", "min=disabled,disabled,disabled,disabled,disabled"},
                    {"random=81", "random=136"}})},
        {"a minimum list after the suffix", "random=30,only\nmin=9,8,7,6,5\n", "",
         text_with({{"min=disabled,24,11,8,7", "min=9,8,7,6,5"}, {"random=81", "random=30"}})},
        {"numbers as the reading takes them", "max=2147483647\npassphrase=\nmatch= +0007\n"
                                              "retry=-4294967295\nmax=-4294967276\n",
         "",
         text_with({{"max=127", "max=20"}, {"passphrase=3", "passphrase=0"}, {"match=4", "match=7"},
                    {"retry=3", "retry=1"}})},
        {"conversation flags of one kind", "enforce=none\nnon-unix\nask_oldauthtok=update\n"
                                           "use_authtok\nnoaudit\nretry=0\nsimilar=permit\n",
         "",
         text_with({{"similar=deny", "similar=permit"},
                    {"enforce=everyone", "enforce=none"},
                    {"retry=3", "non-unix\nretry=0"}},
                   "ask_oldauthtok=update\nuse_authtok\nnoaudit\n")},
        {"the filter package's pilot mode", "mode=pilot\n", "",
         text_with({{"enforce=everyone", "mode=pilot\nenforce=everyone"}})},
        {"the pilot mode taken back", "mode=pilot\nmode=enforce\n", "", text_with({})},
        {"conversation flags of the other kind", "check_oldauthtok\nenforce=users\nuse_first_pass\n",
         "",
         text_with({{"enforce=everyone", "enforce=users"}}, "check_oldauthtok\nuse_first_pass\n")},
        {"the question asked again", "use_authtok\nask_oldauthtok=update\nask_oldauthtok\n", "",
         text_with({}, "ask_oldauthtok\nuse_authtok\n")},
        {"paths with blanks, hashes and 8-bit bytes",
         "wordlist=  lead # hash\t mid\n denylist=\xe9t\xe9 \\\\server\\share\r\n"
         "filter=#\nwordlist=  lead # hash\t mid \t\n",
         "",
         text_with({{"wordlist=", "wordlist=  lead # hash\t mid"},
                    {"denylist=", "denylist=\xe9t\xe9 \\\\server\\share"},
                    {"filter=", "filter=#"}})},
        {"a path released again", "filter=/f\nfilter=\n", "", default_text},
        // Written only when set: a policy without the rule prints as it did before the rule.
        {"the predictable-parts rule", "predictable=48\n", "",
         text_with({{"random=81", "random=81\npredictable=48"}})},
        {"the predictable-parts rule off", "predictable=48\npredictable=0\n", "", default_text},
        {"a nested file", "max=20\nconfig=@\nmatch=9\n", "max=30\nwordlist=/w\n",
         text_with({{"max=127", "max=30"}, {"match=4", "match=9"}, {"wordlist=", "wordlist=/w"}})},
        // The one word as long as a last line goes last, without a line end.
        {"a path that fills a last line", "max=20\nwordlist=" + long_path, "",
         without_line(text_with({{"max=127", "max=20"}}), "wordlist=") + "wordlist=" + long_path},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = c.file;
        if (!c.inner.empty()) {
            std::string inner = write("inner.conf", c.inner);
            // Only the first '@' is replaced, so a case with an inner file must not have an
            // earlier one in its text.
            file.replace(file.find('@'), 1, inner);
        }
        expect_round_trip(write("policy.conf", file), &c.text);
    }
}

TEST_F(PolicyText, TwoWordsAsLongAsALastLineCannotBePrinted) {
    // "denylist=" has nine characters like "wordlist=", so 9 + 8181 gives 8190 here as well. Each
    // path is the last line of its own file, without a line end, so both load; a single printout
    // has just one last line to offer.
    std::string inner = write("inner.conf", "denylist=" + std::string(8181, 'D'));
    Policy loaded;
    ASSERT_TRUE(load(write("outer.conf", "config=" + inner + "\nwordlist=" + long_path), loaded));
    std::string text;
    std::string problem;
    EXPECT_FALSE(policy_text(loaded.params, text, problem));
    EXPECT_EQ(problem, "the word list path and the deny list path are each as long as only a "
                       "file's last line may be");
}

// Records that no policy file gives are refused rather than printed as another policy.
TEST(PolicyTextOfOtherRecords, RefusesWhatNoPolicyFileGives) {
    // The change is a plain function pointer, so the lambdas can't capture anything. The texts
    // they use are therefore static, and they are writable arrays because the path fields are char
    // pointers.
    struct Case {
        const char *name;
        void (*change)(PolicyParams &);
        const char *problem;
    };
    static char blank_end[] = "/words ";
    static char line_end[] = "/words\r\nmax=8";
    static char empty[] = "";
    static char too_long[8200];
    const std::vector<Case> cases = {
        {"a path ending in a blank", [](PolicyParams &p) { p.quality.wordlist = blank_end; },
         "the word list path ends in a blank, which the loader removes"},
        {"a path with a line end", [](PolicyParams &p) { p.quality.filter = line_end; },
         "the filter path holds a line end"},
        {"an empty path", [](PolicyParams &p) { p.quality.denylist = empty; },
         "the deny list path is empty, which a policy file reads as none"},
        {"a path too long for a line",
         [](PolicyParams &p) {
             // Fills 8199 characters and leaves the final zero that static storage starts with.
             // With "wordlist=" that makes 8208, beyond the 8190 that a last line can hold.
             std::memset(too_long, 'x', sizeof too_long - 1);
             p.quality.wordlist = too_long;
         },
         "the word list path is too long for a policy file line"},
        {"a maximum below 8", [](PolicyParams &p) { p.quality.max = 7; },
         "the policy holds values that no option word gives"},
        {"rising minimums", [](PolicyParams &p) { p.quality.min[2] = 30; },
         "the policy holds values that no option word gives"},
        {"a negative minimum", [](PolicyParams &p) { p.quality.min[4] = -1; },
         "the policy holds values that no option word gives"},
        {"an unused flag bit", [](PolicyParams &p) { p.conversation.flags |= 0x8; },
         "the policy holds values that no option word gives"},
        {"enforcement for everyone without users",
         [](PolicyParams &p) { p.conversation.flags = conversation_flag::enforce_everyone; },
         "the policy holds values that no option word gives"},
        {"conflicting flags",
         [](PolicyParams &p) {
             p.conversation.flags |= conversation_flag::non_unix | conversation_flag::check_oldauthtok;
         },
         "the policy holds values that no option word gives"},
        {"similarity neither 0 nor 1", [](PolicyParams &p) { p.quality.similar_deny = 2; },
         "the policy holds values that no option word gives"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A bare record, not a Policy: the paths point to static arrays, which a Policy's
        // destructor would try to free.
        PolicyParams params;
        reset_params(&params);
        c.change(params);
        std::string text = "untouched";
        std::string problem;
        EXPECT_FALSE(policy_text(params, text, problem));
        EXPECT_EQ(problem, c.problem);
        EXPECT_EQ(text, "untouched");
    }
}

// Random sets of option words, spread over nested files with blank lines, comments and blanks
// around the words, load and print back to the same record.
class PolicyTextSweep : public PolicyText, protected PolicyWords {};

TEST_F(PolicyTextSweep, GeneratedPoliciesLoadBack) {
    // A value starting with '1' asks for the long run. The generator starts from a fixed seed, so
    // a failing round comes back in the next run.
    const char *long_mode = std::getenv("TOLVANIC_LONG");
    const int rounds = long_mode != nullptr && *long_mode == '1' ? 50000 : 1500;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Only the words that a file may hold in this order: a rejected one is left out.
        std::vector<std::string> words;
        // Holds the effect of the words accepted so far, since whether a word is accepted can
        // depend on those before it. The count may be 0, which gives an empty policy.
        Policy check;
        int count = pick(0, 16);
        for (int i = 0; i < count; ++i) {
            std::string candidate = word();
            Reason reason;
            if (parse_params(check.get(), reason.out(), candidate.c_str()) == 0) {
                words.push_back(candidate);
                continue;
            }
            // A rejected word is not relied on to leave the record unchanged, so the record is
            // rebuilt from the accepted words.
            check.reset();
            for (const std::string &w : words)
                ASSERT_EQ(parse_params(check.get(), reason.out(), w.c_str()), 0);
        }
        // Some of them in a nested file.
        std::string outer;
        if (!words.empty() && chance(30)) {
            // Words from..to-1 move to the nested file and the config line takes their place, so
            // the reading order stays the same. With five words, from=1 and to=3, the outer file
            // holds word 0, the config line and words 3 and 4. Equal bounds give an empty nested
            // file.
            std::size_t from = pick(0, static_cast<int>(words.size()) - 1);
            std::size_t to = pick(static_cast<int>(from), static_cast<int>(words.size()));
            std::string inner = write("inner.conf", lines({words.begin() + from, words.begin() + to}));
            outer = lines({words.begin(), words.begin() + from}) + "config=" + inner + "\n" +
                    lines({words.begin() + to, words.end()});
        } else {
            outer = lines(words);
        }
        std::string file = write("policy.conf", outer);
        // The same words applied without a file. The round trip alone would miss a loading mistake
        // that happens the same way both times.
        Policy direct;
        Reason reason;
        for (const std::string &w : words)
            ASSERT_EQ(parse_params(direct.get(), reason.out(), w.c_str()), 0);
        Policy loaded;
        ASSERT_TRUE(load(file, loaded));
        ASSERT_EQ(describe(loaded.params), describe(direct.params));
        expect_round_trip(file);
        // A failed assertion inside the round trip returns only from there, so the loop has to
        // stop itself at the first bad round.
        if (HasFailure())
            break;
    }
}

}  // namespace
