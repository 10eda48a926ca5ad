// tolvanic generate, run as a user runs it.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/run_tool.h"

namespace {

// The scratch folder belongs to the fixture, so the runs of one test share it and a policy file
// written there can be named to the tool.
class GenerateCommand : public testing::Test {
protected:
    // Returns the whole result instead of keeping it in the fixture, so a test can hold several
    // runs side by side.
    ToolRun run(const std::vector<std::string> &arguments) const {
        return run_tool(arguments, scratch.folder());
    }

    ScratchFolder scratch{"generate"};
};

// Splits text at line feeds. A final line feed adds no empty line and empty text gives no lines,
// so the size is the number of lines printed: "a\nb\n" gives 2.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')  // standard output in text mode on Windows
            line.pop_back();
        result.push_back(line);
    }
    return result;
}

// Counts unbroken runs of letters, so digits and punctuation part words but a capital does not:
// "Abc-deF" has 2.
int words_in(const std::string &passphrase) {
    int words = 0;
    bool in_word = false;
    for (char c : passphrase) {
        // The cast is needed because isalpha is undefined for negative values, which a plain char
        // can hold.
        bool letter = std::isalpha(static_cast<unsigned char>(c)) != 0;
        words += letter && !in_word ? 1 : 0;
        in_word = letter;
    }
    return words;
}

TEST_F(GenerateCommand, PrintsPassphrasesOfThePolicyOrTheGivenBits) {
    ToolRun one = run({"generate", "--defaults"});
    ASSERT_EQ(one.exit_code, 0) << one.err;
    // Stops the test here when no line was printed, since the next check reads the first one.
    ASSERT_EQ(lines(one.out).size(), 1u);
    EXPECT_EQ(words_in(lines(one.out)[0]), 5);  // 81 bits

    ToolRun many = run({"generate", "--defaults", "-n", "5", "--bits", "24"});
    ASSERT_EQ(many.exit_code, 0) << many.err;
    std::vector<std::string> printed = lines(many.out);
    ASSERT_EQ(printed.size(), 5u);
    for (const std::string &p : printed) {
        EXPECT_EQ(words_in(p), 2) << p;
        EXPECT_NE(p.find('-'), std::string::npos) << p;
        // Two words and what joins them take 13 characters at most; the test with max=12 relies on
        // the same length.
        EXPECT_LE(p.size(), 13u) << p;
    }

    ToolRun decimal = run({"generate", "--defaults", "-n", "010"});  // ten, not eight
    EXPECT_EQ(lines(decimal.out).size(), 10u) << decimal.err;

    ToolRun widest = run({"generate", "--defaults", "--count", "3", "--bits", "136"});
    ASSERT_EQ(widest.exit_code, 0) << widest.err;
    for (const std::string &p : lines(widest.out))
        EXPECT_EQ(words_in(p), 8) << p;
}

TEST_F(GenerateCommand, RefusesWhatCannotBeMade) {
    // The bounds themselves are taken...
    EXPECT_EQ(run({"generate", "--defaults", "-n", "1", "--bits", "24"}).exit_code, 0);
    // 24 and 136 are the lowest and highest bits taken; the list below tries 23 and 137.
    EXPECT_EQ(run({"generate", "--defaults", "-n", "2", "--bits", "136"}).exit_code, 0);
    // ...and nothing past them, nor numbers in other forms than decimal.
    const std::vector<std::vector<std::string>> refused = {
        {"generate", "--defaults", "--bits", "23"}, {"generate", "--defaults", "--bits", "137"},
        {"generate", "--defaults", "-n", "0"}, {"generate", "--defaults", "-n", "x"},
        {"generate", "--defaults", "-n", "0x10"}, {"generate", "--defaults", "-n", "00"},
        {"generate", "--defaults", "--bits", "0x20"}, {"generate", "--defaults", "-n", "+3"}};
    // A refusal is exit code 2 with a reason on standard error and nothing on standard output, so
    // a script cannot take a message for a passphrase. "00" is refused for its value: a leading
    // zero alone is fine, as "010" shows.
    for (const std::vector<std::string> &arguments : refused) {
        const std::string said = testing::PrintToString(arguments);
        ToolRun r = run(arguments);
        EXPECT_EQ(r.exit_code, 2) << said;
        EXPECT_TRUE(r.out.empty()) << said;
        EXPECT_FALSE(r.err.empty()) << said;
    }
}

// With max=12 neither the policy's own bits nor the lowest number of bits can work, so both runs
// must fail, each with its own reason.
TEST_F(GenerateCommand, APolicyWhoseMaxIsTooShortSaysWhy) {
    const std::string policy = scratch.write("policy.conf", "max=12\n");
    ToolRun r = run({"generate", "--policy", policy});
    ToolRun fits = run({"generate", "--policy", policy, "--bits", "24"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("max of 12"), std::string::npos) << r.err;
    // 24 bits can be 13 characters long, still more than 12.
    EXPECT_EQ(fits.exit_code, 2);
    EXPECT_NE(fits.err.find("13 characters"), std::string::npos) << fits.err;
}

}  // namespace
