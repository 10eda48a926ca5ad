/*
 * Runs the tool's policy command on files written for each test and checks its output, messages
 * and exit codes. Where fixed text would not do, the result is compared with the engine's own: the
 * policy file and the printed policy are both loaded in this process and their records compared,
 * and the fingerprint is computed again from the printed text. A policy that cannot be loaded or
 * printed gives exit code 2 and leaves standard output empty.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/load.h"
#include "engine/sha256.h"
#include "tests/engine/policy_files.h"
#include "tests/engine/policy_testing.h"
#include "tests/tools/run_tool.h"
#include "tools/policy_source.h"

namespace {

class PolicyCommand : public PolicyFiles {
  protected:
    ToolRun run(const std::vector<std::string> &args) { return run_tool(args, folder_); }

    // Loads `path` over the defaults into `policy`; the reason on failure.
    std::string load(const std::string &path, Policy &policy) {
        // An empty string stands for success, so comparing the result with "" makes a failing test
        // print the reason.
        Reason reason;
        return load_params(policy.get(), reason.out(), path.c_str()) == 0 ? "" : reason.str();
    }
};

TEST_F(PolicyCommand, PrintsTheDefaults) {
    // The whole text is compared, so a changed default, a new setting or another order of lines
    // has to be carried over here.
    ToolRun r = run({"policy", "--defaults"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(without_cr(r.out),
              "min=disabled,24,11,8,7\nmax=127\npassphrase=3\nmatch=4\nsimilar=deny\nrandom=81\n"
              "wordlist=\ndenylist=\nfilter=\nenforce=everyone\nretry=3\n");
    EXPECT_EQ(r.err, "");
}

// What the tool prints, saved as a file, loads back to the same record.
TEST_F(PolicyCommand, ItsOutputLoadsBackToTheSameRecord) {
    std::string inner = write("inner.conf", "check_oldauthtok\nuse_first_pass\nfilter=/f # x\n");
    // Each entry leans on something that printing could lose: fields left empty or disabled, flags
    // without a value, blanks and a hash inside a path, bytes outside ASCII, the largest 32-bit
    // int, settings taken from a second file, and a last line of great length.
    const std::vector<std::string> policies = {
        "random=24,only\n",
        "min=,,,,\nrandom=0,only\nenforce=none\n",
        "min=disabled,disabled,disabled,disabled,5\nrandom=136,only\n",
        "non-unix\nask_oldauthtok=update\nuse_authtok\nnoaudit\nretry=0\nenforce=users\n",
        "max=2147483647\nmatch=\npassphrase= +12\nsimilar=permit\n",
        "wordlist=  two  blanks # and a hash\ndenylist=\xe9t\xe9\r\n",
        "max=20\nconfig=" + inner + "\nmatch=9\n",
        "passphrase=5\nwordlist=" + std::string(8181, 'w'),
    };
    for (const std::string &contents : policies) {
        SCOPED_TRACE(contents.substr(0, 80));
        std::string file = write("policy.conf", contents);
        ToolRun r = run({"policy", "--policy", file});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        Policy original;
        // Each load goes into a Policy of its own, so nothing from the first can hide a setting
        // that the printed text left out.
        ASSERT_EQ(load(file, original), "");
        Policy printed;
        // The output is saved just as the tool wrote it, carriage returns included, since that is
        // what a user who redirects it to a file gets.
        ASSERT_EQ(load(write("printed.conf", r.out), printed), "");
        // Compares the loaded records and not the texts, as the printed file may word the same
        // policy differently.
        EXPECT_EQ(describe(printed.params), describe(original.params)) << r.out.substr(0, 400);
    }
}

TEST_F(PolicyCommand, APolicyThatNoFileCanHoldIsNotPrinted) {
    // Both settings make lines of 8190 characters, 7 + 8183 and 9 + 8181. Two files can hold them
    // because each file has its own last line; a single printed file has just one, so the tool
    // must refuse and not print half a policy.
    std::string inner = write("inner.conf", "filter=" + std::string(8183, 'f'));
    std::string outer = write("outer.conf", "config=" + inner + "\nwordlist=" + std::string(8181, 'w'));
    ToolRun r = run({"policy", "--policy", outer});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(without_cr(r.err),
              "tolvanic: the policy cannot be printed as a policy file: the word list path and the "
              "filter path are each as long as only a file's last line may be; nothing was "
              "printed\n");
}

TEST_F(PolicyCommand, AFailedLoadGivesTheReason) {
    std::string bad = write("bad.conf", "# limits\nmax=7\n");
    ToolRun r = run({"policy", "--policy", bad});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(without_cr(r.err), "tolvanic: Error loading \"" + bad +
                                     "\" at line 2: Error parsing parameter \"max=7\": Invalid "
                                     "parameter value\n");

    std::string missing = path("missing.conf");
    r = run({"policy", "--policy", missing});
    EXPECT_EQ(r.exit_code, 2);
    // Only the beginning is compared, with rfind at position 0, because the system's own words for
    // the error follow and differ between platforms.
    EXPECT_EQ(without_cr(r.err).rfind("tolvanic: Error opening \"" + missing + "\": ", 0), 0u) << r.err;

    // An empty path is a path too, not a request for the system's file.
    r = run({"policy", "--policy", ""});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(without_cr(r.err).rfind("tolvanic: Error opening \"\": ", 0), 0u) << r.err;
}

// --sources: the files read, outermost first, in the order read, a file read twice listed twice.
TEST_F(PolicyCommand, SourcesListsTheFilesRead) {
    std::string shared = write("shared.conf", "max=30\n");
    std::string lists = write("lists.conf", "config=" + shared + "\n");
    std::string outer = write("outer.conf", "config=" + lists + "\nmatch=6\nconfig=" + shared + "\n");
    ToolRun r = run({"policy", "--sources", "--policy", outer});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The shared file comes once through lists.conf and once from outer.conf itself, which gives
    // four lines for three files. The files named by lists.conf come before outer.conf's next one.
    EXPECT_EQ(without_cr(r.out), outer + "\n" + lists + "\n" + shared + "\n" + shared + "\n");
    EXPECT_EQ(r.err, "");

    // The built-in policy reads no file, so an empty list is a success here.
    r = run({"policy", "--defaults", "--sources"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");

    // A policy that does not load lists nothing: the reason says which file failed.
    std::string bad = write("bad.conf", "config=" + shared + "\nmax=7\n");
    r = run({"policy", "--sources", "--policy", bad});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(without_cr(r.err), "tolvanic: Error loading \"" + bad +
                                     "\" at line 2: Error parsing parameter \"max=7\": Invalid "
                                     "parameter value\n");
}

TEST_F(PolicyCommand, AMissingSystemFileNamesTheWaysOut) {
    // The message can be seen only where the system's policy file is absent, so the test is
    // skipped elsewhere and leaves that file alone.
    if (std::filesystem::exists(system_policy_path()))
        GTEST_SKIP() << "this machine has a policy file at " << system_policy_path();
    ToolRun r = run({"policy"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(without_cr(r.err), "tolvanic: no policy file at " + system_policy_path() +
                                     "; name one with --policy FILE, or use --defaults for the "
                                     "built-in policy\n");
}

TEST_F(PolicyCommand, UsageErrorsAndHelp) {
    // Naming both sources, an unknown option, an option without its value and no command at all
    // are usage errors, exit code 2, while asking for help is a success.
    EXPECT_EQ(run({"policy", "--policy", "x", "--defaults"}).exit_code, 2);
    EXPECT_EQ(run({"policy", "--bogus"}).exit_code, 2);
    EXPECT_EQ(run({"policy", "--policy"}).exit_code, 2);
    EXPECT_EQ(run({}).exit_code, 2);

    ToolRun help = run({"policy", "--help"});
    EXPECT_EQ(help.exit_code, 0);
    for (const char *text : {"--policy FILE", "--defaults", "--sources", "--help", "Exit codes"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text << " in\n" << help.out;
    ToolRun top = run({"--help"});
    EXPECT_EQ(top.exit_code, 0);
    EXPECT_NE(top.out.find("policy"), std::string::npos) << top.out;
}

// The fingerprint is the SHA-256 of the text that the command prints otherwise, so that
// files written differently but meaning the same policy have the same one.
TEST_F(PolicyCommand, FingerprintIsTheDigestOfThePrintedPolicy) {
    // The two files set the same values but differ in order, blanks, line ends and a comment. Each
    // source is run twice, printed and as a fingerprint, with the same arguments added to both
    // commands.
    for (const std::vector<std::string> &source :
         {std::vector<std::string>{"--defaults"},
          std::vector<std::string>{"--policy", write("a.conf", "match=5\r\n  max=40\n")},
          std::vector<std::string>{"--policy", write("b.conf", "max=40\n# same\nmatch=5\n")}}) {
        std::vector<std::string> printing = {"policy"}, fingerprinting = {"policy", "--fingerprint"};
        printing.insert(printing.end(), source.begin(), source.end());
        fingerprinting.insert(fingerprinting.end(), source.begin(), source.end());
        ToolRun printed = run(printing);
        ToolRun fingerprint = run(fingerprinting);
        ASSERT_EQ(fingerprint.exit_code, 0) << fingerprint.err;
        // Of the text with its line ends as the policy's text has them, on Windows too.
        const std::string text = without_cr(printed.out);
        char hex[Sha256::hex_size];
        sha256_hex(text.data(), text.size(), hex);
        // The string is built up to the terminating null, so hex_size has to count that null
        // besides the digits.
        EXPECT_EQ(without_cr(fingerprint.out), std::string(hex) + "\n");
    }
    // Compares two fingerprints with each other, where the loop compared each with its own text.
    // The files have different names, so it does not matter which side is evaluated first.
    EXPECT_EQ(run({"policy", "--fingerprint", "--policy", write("a.conf", "match=5\nmax=40\n")}).out,
              run({"policy", "--fingerprint", "--policy", write("b.conf", "max=40\nmatch=5\n")}).out);
    // A policy that does not load has no fingerprint, and nothing is printed that could be
    // mistaken for one.
    ToolRun broken = run({"policy", "--fingerprint", "--policy", write("c.conf", "max=7\n")});
    EXPECT_EQ(broken.exit_code, 2);
    EXPECT_EQ(broken.out, "");
}

}  // namespace
