// tolvanic check, run as a program: standard input in, one answer per line out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/check.h"
#include "engine/load.h"
#include "engine/params.h"
#include "tests/tools/run_tool.h"

namespace {

// Exit status and standard output of one run. Standard error is dropped, so a test sees a refused
// command line by its status alone.
struct Outcome {
    int status;
    std::string output;
};

// Runs the program in a scratch folder that also holds the policy and list files some tests write.
class CheckTool : public ::testing::Test {
protected:
    // tolvanic check with these arguments and this standard input; its standard output as text.
    Outcome run_check(std::vector<std::string> arguments, const std::string &input) const {
        arguments.insert(arguments.begin(), "check");
        ToolRun r = run_tool(arguments, scratch.folder(), input);
        return {r.exit_code, without_cr(r.out)};
    }

    ScratchFolder scratch{"check"};
};

}  // namespace

TEST_F(CheckTool, AnswersEveryLineInOrder) {
    // Six lines, six answers: a CR before the line feed is not part of the password, the empty
    // line is judged like any other ("too short"), and the last line counts without a line feed.
    // One refused password is enough for status 1.
    const Outcome result = run_check(
        {"--defaults"}, "Abcdefgh1\na#1Bacc\r\ncat dog sun\n\naaaaaaaa\nlast-line-without-feed#1X");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output,
              "not enough different characters or classes for this length\n"
              "OK\nOK\ntoo short\n"
              "not enough different characters or classes for this length\nOK\n");
    // Answers must not repeat the password they are about.
    EXPECT_EQ(result.output.find("a#1Bacc"), std::string::npos);
}

TEST_F(CheckTool, ExitCodes) {
    EXPECT_EQ(run_check({"--defaults"}, "a#1Bacc\ncat dog sun\n").status, 0);
    EXPECT_EQ(run_check({"--defaults"}, "a#1Bacc\nshort\ncat dog sun\n").status, 1);
    EXPECT_EQ(run_check({"--defaults"}, "short\n").status, 1);
    // Could not check outweighs refused, wherever it stands.
    EXPECT_EQ(run_check({"--defaults"}, std::string("short\nx\0y\na#1Bacc\n", 18)).status, 3);
    const Outcome empty = run_check({"--defaults"}, "");
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.output, "");
    EXPECT_EQ(run_check({"--defaults", "--personal", "a", "--personal", "b", "--personal", "c"},
                        "x\n")
                  .status,
              2);
    EXPECT_EQ(run_check({"--defaults", "--no-such-option"}, "x\n").status, 2);
    EXPECT_EQ(run_check({"--defaults", "a#1Bacc"}, "").status, 2);  // no password from arguments
    EXPECT_EQ(run_check({"--policy", scratch.path("missing.conf")}, "x\n").status, 2);
}

TEST_F(CheckTool, OldPasswordsComeInPairs) {
    const Outcome result = run_check({"--defaults", "--with-old"},
                                     "kiwu\nXy9#kiwu\na#1Bcdez\na#1Bcdez\nzzzz\nXy9#kiwu\n"
                                     "qqd91!zz\n!19dBXa9accc\n");
    EXPECT_EQ(result.status, 1);
    // The last pair is found only by the search of the reversed password.
    EXPECT_EQ(result.output, "is based on the old one\nis the same as the old one\nOK\n"
                             "is based on the old one\n");
    const Outcome odd = run_check({"--defaults", "--with-old"}, "kiwu\nXy9#kiwu\nlonely\n");
    EXPECT_EQ(odd.status, 2);
    EXPECT_EQ(odd.output, "is based on the old one\n");
}

TEST_F(CheckTool, AccountTexts) {
    EXPECT_EQ(run_check({"--defaults", "--user", "kiwu"}, "Xy9#kiwu\n").output,
              "based on personal login information\n");
    // The match is in the second text and in the other case, so both texts must be used and case
    // ignored.
    EXPECT_EQ(run_check({"--defaults", "--personal", "zzzz", "--personal", "kiwu"}, "Xy9#KIWU\n")
                  .output,
              "based on personal login information\n");
    // The counterpart to the refusals above: without a matching text the same password is fine.
    EXPECT_EQ(run_check({"--defaults", "--user", "zzzz"}, "Xy9#kiwu\n").output, "OK\n");
}

TEST_F(CheckTool, LongLinesAndOddBytes) {
    const std::string kept(10001, 'a');     // kept whole, refused by the check itself
    const std::string longer(25000, 'b');   // longer than the buffer: judged by its length
    const Outcome result = run_check(
        {"--defaults"}, kept + "\n" + longer + "\r\n" + "a#1Bacc\n" + std::string("ab\0cd#1X", 8) +
                          "\n" + std::string(12, '\xFF') + "\n\x01\x02\x03\x04\x05\x06\x07\n");
    EXPECT_EQ(result.output,
              "too long\ntoo long\nOK\ncheck failed\n"
              "not enough different characters or classes for this length\n"
              "not enough different characters or classes for this length\n");
    EXPECT_EQ(result.status, 3);  // the line with a NUL byte could not be checked
}

// Lines longer than the tool keeps are answered by their whole length: the four-class minimum
// comes first, whatever the buffer holds.
TEST_F(CheckTool, LongLinesAgainstLargeMinimums) {
    const std::string policy = scratch.path("policy.conf");
    scratch.write("policy.conf", "min=disabled,disabled,disabled,disabled,20000\nmax=10000\n");
    const Outcome result = run_check({"--policy", policy},
                                     std::string(15000, 'x') + "\n" + std::string(25000, 'y') +
                                         "\n" + std::string(10001, 'z') + "\n");
    EXPECT_EQ(result.output, "too short\ntoo long\ntoo short\n");
    scratch.write("policy.conf", "min=disabled,disabled,disabled,disabled,disabled\n");
    EXPECT_EQ(run_check({"--policy", policy}, std::string(30000, 'x') + "\n").output,
              "too short\n");
    scratch.write("policy.conf", "max=8\n");
    EXPECT_EQ(run_check({"--policy", policy, "--with-old"},
                        "a#1Bcdezqq\na#1Bcdezzzzz\nzzzz\na#1Bcdez\x01\x01\n")
                  .output,
              "is the same as the old one\nOK\n");
}

// A large batch: one answer per line, in order (TOLVANIC_LONG=1 feeds two million lines).
TEST_F(CheckTool, LargeBatch) {
    const char *long_mode = std::getenv("TOLVANIC_LONG");
    // Unset, empty and "0" all mean the short run of 50000 pairs, or 100000 lines.
    const std::size_t pairs =
        long_mode != nullptr && *long_mode != 0 && std::string(long_mode) != "0" ? 1000000 : 50000;
    std::string input;
    // A pair takes 18 bytes (8 and 10 with their line ends), so this avoids reallocation.
    input.reserve(pairs * 19);
    for (std::size_t k = 0; k < pairs; ++k)
        input += "a#1Bacc\naaaaaaaa\r\n";
    const Outcome result = run_check({"--defaults"}, input);
    EXPECT_EQ(result.status, 1);
    const std::string pair = "OK\nnot enough different characters or classes for this length\n";
    // Must hold before the loop below, which finds pair k at k times the pair's length. A missing
    // or extra answer would shift everything after it.
    ASSERT_EQ(result.output.size(), pairs * pair.size());
    // Samples eight pairs: with 50000 the step is 7142, so the last one looked at is 49994, close
    // to the end.
    for (std::size_t k = 0; k < pairs; k += pairs / 7)
        EXPECT_EQ(result.output.compare(k * pair.size(), pair.size(), pair), 0) << "pair " << k;
}

// The word list and deny list, searched through their indexes, answer as the engine's reading
// of every line does; a list that is a directory fails every password that reaches it.
TEST_F(CheckTool, ListFiles) {
    const std::string words =
        scratch.write("words.txt", "\xEF\xBB\xBFZorblat\r\nquixote\nFLUMMOX\r\r\nwabbit\n\nsnorkel99");
    const std::string deny = scratch.write("deny.txt", "Xk#9vTq2Lm\nzebra#77Qy");
    const std::string policy =
        scratch.write("policy.conf", "wordlist=" + words + "\ndenylist=" + deny + "\n");
    const std::vector<std::string> passwords = {
        "Zq7#zorblat", "Qx7#quixote9", "Kp4$qu!", "f1umm0x#Xy9", "Wabbit#77x",
        "Snorkel99#q", "Xk#9vTq2Lm",  "zebra#77Qy", "mV4&Lp9!Qz"};
    std::string input, expected;
    PolicyParams params;
    reset_params(&params);
    char *reason = nullptr;
    ASSERT_EQ(load_params(&params, &reason, policy.c_str()), 0) << reason;
    for (const std::string &password : passwords) {
        input += password + "\n";
        const char *answer = check_quality(&params.quality, password.c_str(), nullptr, nullptr);
        expected += std::string(answer != nullptr ? answer : "OK") + "\n";
    }
    free_params(&params);
    const Outcome result = run_check({"--policy", policy}, input);
    EXPECT_EQ(result.output, expected);
    for (const char *refused : {"based on a word list entry", "is in deny list"})
        EXPECT_NE(result.output.find(refused), std::string::npos) << refused;
    scratch.write("policy.conf", "wordlist=" + scratch.folder().string() + "\n");
    EXPECT_EQ(run_check({"--policy", policy}, "mV4&Lp9!Qz\naaaaaaaa\n").output,
              "check failed\nnot enough different characters or classes for this length\n");
}

// A script that checks one password per run, while the policy file is rewritten in place: the
// empty moment of the file (the defaults) is not taken for the policy.
TEST_F(CheckTool, APolicyFileRewrittenInPlaceIsReadOnceItHoldsStill) {
    const std::string deny = scratch.write("deny.txt", "Zq7#Listed!99\n");
    const std::string text = "denylist=" + deny + "\n";
    const std::string policy = scratch.write("policy.conf", "");
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        scratch.write("policy.conf", text);
    });
    const Outcome result = run_check({"--policy", policy}, "Zq7#Listed!99\n");
    writer.join();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "is in deny list\n");
}

// A list whose lines would be read as less than they hold (a NUL byte, text after a lone CR,
// UTF-16) is not searched at all: every password that reaches it could not be checked, and
// the reason names the list and the line.
TEST_F(CheckTool, AListThatBreaksTheLineRuleIsNotSearched) {
    const struct {
        std::string bytes;
        std::string detail;
    } cases[] = {
        {std::string("Zorblat\nqu\0ixote\n", 16), "line 2: Line holds a NUL byte"},
        {"Zorblat\rquixote\rwabbit\r", "line 1: Line holds a carriage return that does not end it"},
        {std::string("\xFF\xFEZ\0o\0\n\0", 8), "line 1: The text is UTF-16"},
    };
    for (const auto &c : cases) {
        const std::string words = scratch.write("words.txt", c.bytes);
        const std::string policy = scratch.write("policy.conf", "wordlist=" + words + "\n");
        ToolRun r = run_tool({"check", "--policy", policy}, scratch.folder(), "Wabbit#77x\nmV4&Lp9!Qz\n");
        EXPECT_EQ(r.exit_code, 3) << c.detail;
        EXPECT_EQ(without_cr(r.out), "check failed\ncheck failed\n");
        EXPECT_NE(r.err.find("word list \"" + words + "\" (wordlist=) cannot be used: " + c.detail),
                  std::string::npos)
            << r.err;
        r = run_tool({"policy", "--policy", policy}, scratch.folder());
        EXPECT_NE(r.err.find(c.detail), std::string::npos) << r.err;
    }
}

// --from FILE: the passwords from a file; --json: one object with every answer and the counts.
TEST_F(CheckTool, FromAFileAndAsJson) {
    const std::string file = scratch.write("passwords.txt", "a#1Bacc\r\nshort\n");
    EXPECT_EQ(run_check({"--defaults", "--from", file}, "ignored\n").output, "OK\ntoo short\n");
    EXPECT_EQ(run_check({"--defaults", "--from", "-"}, "short\n").output, "too short\n");
    const Outcome json = run_check({"--defaults", "--json", "--from", file}, "");
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.output, "{\"answers\": [\n"
                           "  {\"answer\": 1, \"ok\": true},\n"
                           "  {\"answer\": 2, \"ok\": false, \"reason\": \"too short\"}\n"
                           "],\n\"summary\": {\"answers\": 2, \"accepted\": 1, \"refused\": 1, "
                           "\"not_checked\": 0}}\n");
    const Outcome failed = run_check({"--defaults", "--json"}, std::string("x\0y\n", 4));
    EXPECT_EQ(failed.status, 3);
    EXPECT_NE(failed.output.find("{\"answer\": 1, \"ok\": false, \"reason\": \"check failed\", "
                                 "\"checked\": false}"),
              std::string::npos)
        << failed.output;
    EXPECT_NE(failed.output.find("\"not_checked\": 1"), std::string::npos) << failed.output;
    // A file that cannot be opened is named; its name was given as a file, not a password.
    ToolRun missing = run_tool({"check", "--defaults", "--from", scratch.path("gone.txt")},
                               scratch.folder(), "");
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_NE(missing.err.find("cannot open " + scratch.path("gone.txt")), std::string::npos)
        << missing.err;
}

// "check failed" has its own exit code and a reason on standard error that names the file, or
// the line, once per cause however many passwords it touched.
TEST_F(CheckTool, CouldNotCheckSaysWhy) {
    const std::string missing = scratch.path("gone.txt");
    const std::string policy = scratch.write("lists.conf", "denylist=" + missing + "\n");
    ToolRun r = run_tool({"check", "--policy", policy}, scratch.folder(),
                         "mV4&Lp9!Qz\nshort\nQz9!mV4&Lp\n");
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(without_cr(r.out), "check failed\ntoo short\ncheck failed\n");
    const std::string err = without_cr(r.err);
    const std::string told = "tolvanic check: could not check: the policy's deny list \"" +
                             missing + "\" (denylist=) cannot be used: ";
    EXPECT_EQ(err.rfind(told, 0), 0u) << err;
    EXPECT_EQ(err.find(told, 1), std::string::npos) << err;  // once
    EXPECT_EQ(err.find("mV4&Lp9!Qz"), std::string::npos) << err;

    ToolRun nul = run_tool({"check", "--defaults"}, scratch.folder(),
                           std::string("a#1Bacc\nx\0y\n", 12));
    EXPECT_EQ(nul.exit_code, 3);
    EXPECT_EQ(without_cr(nul.out), "OK\ncheck failed\n");
    EXPECT_NE(nul.err.find("could not check password 2: its line holds a NUL byte"),
              std::string::npos)
        << nul.err;
}
