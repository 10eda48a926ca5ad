/*
 * Runs the built tool's policy command as a separate program and compares its output, messages and
 * exit codes with what the engine gives for the same policy file. A test writes its files into the
 * fixture's folder, passes their paths to the tool, and where a record is compared also loads the
 * same file in-process through the engine. The tool prints a policy as it is enforced, so an
 * in-process record has to go through normalize_params before it is compared. Exit codes carry
 * much of the meaning: 0 for a usable policy, 2 for bad usage or a policy that cannot be loaded or
 * printed, 3 for one that names files a check cannot use.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/load.h"
#include "engine/policy_bounds.h"
#include "engine/policy_text.h"
#include "engine/sha256.h"
#include "tests/engine/policy_files.h"
#include "tests/engine/policy_testing.h"
#include "tests/engine/policy_words.h"
#include "tests/tools/run_tool.h"
#include "tools/policy_source.h"

namespace {

// Adds the tool to the policy file helpers: run() goes through the built program and load()
// through the engine, so that a test can hold one against the other.
class PolicyCommand : public PolicyFiles {
  protected:
    // Gives the tool no input; a test whose command reads passwords calls run_tool itself with a
    // third argument.
    ToolRun run(const std::vector<std::string> &args) { return run_tool(args, folder_); }

    // Loads `path` over the defaults into `policy`; the reason on failure.
    std::string load(const std::string &path, Policy &policy) {
        Reason reason;
        // Success is the empty string, so a caller can write ASSERT_EQ(load(...), "") and see the
        // engine's reason when the assertion fails.
        return load_params(policy.get(), reason.out(), path.c_str()) == 0 ? "" : reason.str();
    }
};

// Generated policies through the tool: it prints exactly the engine's complete text of the
// policy held to the ranges the controllers enforce; 3 when the policy names files (never there).
class PolicyCommandSweep : public PolicyCommand, protected PolicyWords {};

// Builds each policy from words the engine has already accepted, so every generated file has to
// load, and then uses the engine's own text as the expected output.
TEST_F(PolicyCommandSweep, PrintsGeneratedPoliciesAsTheEngineWritesThem) {
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::string> words;
        // The number picked is of candidates, not of lines: a rejected word is dropped without a
        // replacement, so a round may end with fewer words, or with none and an empty file.
        for (int i = pick(0, 16); i > 0; --i) {
            std::string candidate = word();
            // A fresh record for each candidate: the words accepted so far are parsed into it
            // again, in order, before the candidate. It is thus judged in the place it would have
            // in the file, and a rejected candidate leaves nothing behind for the next one.
            Policy check;
            Reason reason;
            bool fits = true;
            for (const std::string &w : words)
                fits = fits && parse_params(check.get(), reason.out(), w.c_str()) == 0;
            if (fits && parse_params(check.get(), reason.out(), candidate.c_str()) == 0)
                words.push_back(candidate);
        }
        const std::string file = write("policy.conf", lines(words));
        Policy loaded;
        ASSERT_EQ(load(file, loaded), "");
        // The tool prints values after they are held to their ranges, so without this step a
        // generated value outside its range would make the two texts differ.
        normalize_params(loaded.get());
        // Stays null if policy_text fails for lack of memory, which is how the assertion below
        // tells that from a policy that cannot be written.
        char *problem = nullptr;
        char *text = policy_text(&loaded.params, PolicyTextForm::complete, &problem);
        ASSERT_NE(text, nullptr) << (problem != nullptr ? problem : "out of memory");
        // Copied before the buffer is freed; policy_text hands over memory that the caller
        // releases with std::free.
        const std::string expected = text;
        std::free(text);
        const ToolRun r = run({"policy", "--policy", file});
        const QualityParams &quality = loaded.params.quality;
        // Exit code 3 is about the named files only; the text is still printed, so the comparison
        // of the output holds in both cases.
        const bool names_files = quality.wordlist != nullptr || quality.denylist != nullptr ||
                                 quality.filter != nullptr;
        EXPECT_EQ(r.exit_code, names_files ? 3 : 0) << r.err;
        EXPECT_EQ(without_cr(r.out), expected);
    }
}

// Pins the complete text, order of lines included. An empty list or filter path is printed as a
// line with nothing after the equals sign, not left out.
TEST_F(PolicyCommand, PrintsTheDefaults) {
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
    // The cases cover switched-off limits, empty values, blanks and a hash inside a path, a byte
    // outside ASCII with a CRLF line end, and an included file. The last has no line end and is 9
    // + 8181 = 8190 characters long, a length that only the last line of a file may have.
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
        // Cut to 80 characters because the last case runs to more than 8000.
        SCOPED_TRACE(contents.substr(0, 80));
        std::string file = write("policy.conf", contents);
        ToolRun r = run({"policy", "--policy", file});
        Policy original;
        ASSERT_EQ(load(file, original), "");
        // 3: the files these policies name are not there (told apart below).
        const bool names_files = original.params.quality.wordlist != nullptr ||
                                 original.params.quality.denylist != nullptr ||
                                 original.params.quality.filter != nullptr;
        ASSERT_EQ(r.exit_code, names_files ? 3 : 0) << r.err;
        // What is printed is the policy as the controllers enforce it.
        normalize_params(original.get());
        Policy printed;
        // The output is saved just as it was captured, without without_cr, so the loader also has
        // to accept the line ends the tool writes on this platform.
        ASSERT_EQ(load(write("printed.conf", r.out), printed), "");
        // Compares the records and not the texts, so a value that was printed but read back
        // differently would show here.
        EXPECT_EQ(describe(printed.params), describe(original.params)) << r.out.substr(0, 400);
    }
}

// The policy printed and judged is the one the filter package enforces; each value held to
// its range is named on standard error.
TEST_F(PolicyCommand, PrintsThePolicyAsEnforcedAndSaysWhatWasClamped) {
    // Three values lie outside their ranges: the last min of 0 becomes 1, max=1000 becomes 127 and
    // random=0 becomes 24. The first four min values are in range and stay as written.
    const std::string clamped = write("clamped.conf", "max=1000\nmin=5,5,3,3,0\nrandom=0\n");
    ToolRun r = run({"policy", "--policy", clamped});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(without_cr(r.out),
              "min=5,5,3,3,1\nmax=127\npassphrase=3\nmatch=4\nsimilar=deny\nrandom=24\n"
              "wordlist=\ndenylist=\nfilter=\nenforce=everyone\nretry=3\n");
    for (const char *told : {"min=5,5,3,3,0 is enforced as min=5,5,3,3,1",
                             "max=1000 is enforced as max=127,",
                             "random=0 is enforced as random=24,"})
        EXPECT_NE(r.err.find(told), std::string::npos) << told << " in\n" << r.err;
    EXPECT_EQ(r.err.find("match="), std::string::npos) << r.err;  // not moved, not named

    // check judges by it: 128 characters are too long for the enforced max of 127.
    ToolRun check = run_tool({"check", "--policy", clamped}, folder_,
                             std::string(120, 'x') + "Ab1#cdE!\n");
    EXPECT_EQ(check.exit_code, 1) << check.err;
    EXPECT_EQ(without_cr(check.out), "too long\n");
    EXPECT_NE(check.err.find("max=1000 is enforced as max=127"), std::string::npos) << check.err;
    // A value inside its range gives no message at all.
    ToolRun plain = run({"policy", "--policy", write("plain.conf", "max=40\n")});
    EXPECT_EQ(plain.err, "");
}

// Every file the policy names that a check could not use is named, with exit code 3.
TEST_F(PolicyCommand, NamesEveryFileThePolicyCannotUse) {
    // One usable file among two unusable ones, so that the test also shows that a readable list is
    // not reported.
    const std::string words = write("words.txt", "zorblat\n");
    const std::string not_filter = write("not-a-filter.tvk", "no header here\n");
    const std::string policy =
        write("files.conf", "wordlist=" + words + "\ndenylist=" + path("missing.txt") +
                                "\nfilter=" + not_filter + "\n");
    // Printing the text and printing the fingerprint must report the same files with the same exit
    // code.
    for (const std::vector<std::string> &arguments :
         {std::vector<std::string>{"policy", "--policy", policy},
          std::vector<std::string>{"policy", "--fingerprint", "--policy", policy}}) {
        ToolRun r = run(arguments);
        EXPECT_EQ(r.exit_code, 3) << r.err;
        EXPECT_FALSE(r.out.empty());  // the policy is printed all the same
        const std::string err = without_cr(r.err);
        EXPECT_NE(err.find("the policy's deny list \"" + path("missing.txt") +
                           "\" (denylist=) cannot be used: "),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("the policy's filter \"" + not_filter +
                           "\" (filter=) cannot be used: not a filter file"),
                  std::string::npos)
            << err;
        EXPECT_EQ(err.find(words), std::string::npos) << err;  // readable: not named
    }
    // A path that exists but is a folder counts as unusable too, with a reason of its own.
    ToolRun folder = run({"policy", "--policy", write("dir.conf", "wordlist=" + folder_.string() + "\n")});
    EXPECT_EQ(folder.exit_code, 3);
    EXPECT_NE(folder.err.find("Not a regular file"), std::string::npos) << folder.err;
}

TEST_F(PolicyCommand, JsonGivesTheValuesTextFingerprintSourcesAndUnusableFiles) {
    // The missing deny list makes the exit code 3 and fills unusable_files, while max=40 shows a
    // value that differs from the default.
    const std::string file = write("j.conf", "max=40\ndenylist=" + path("gone.txt") + "\n");
    ToolRun r = run({"policy", "--json", "--policy", file});
    EXPECT_EQ(r.exit_code, 3) << r.err;
    ToolRun text = run({"policy", "--policy", file});
    ToolRun fingerprint = run({"policy", "--fingerprint", "--policy", file});
    const std::string out = without_cr(r.out);
    // rfind with position 0 matches only at the very start, so this fixes the beginning of the
    // object. A switched-off minimum is the string "disabled" among numbers, and an unset path is
    // null, not an empty string.
    EXPECT_EQ(out.rfind("{\"policy\": {\"min\": [\"disabled\", 24, 11, 8, 7], \"max\": 40, "
                        "\"passphrase\": 3, \"match\": 4, \"similar\": \"deny\", \"random\": 81, "
                        "\"wordlist\": null, \"denylist\": \"" + json_text(path("gone.txt")) + "\"",
                        0),
              0u)
        << out;
    EXPECT_NE(out.find(", \"predictable\": 0, \"mode\": \"enforce\", \"retry\": 3}"), std::string::npos)
        << out;
    const std::string piloted = write("p.conf", "mode=pilot\npredictable=48\n");
    EXPECT_NE(without_cr(run({"policy", "--json", "--policy", piloted}).out)
                  .find(", \"predictable\": 48, \"mode\": \"pilot\", \"retry\": 3}"),
              std::string::npos);
    // A SHA-256 digest is 64 hexadecimal digits; taking the first 64 characters drops the line end
    // that --fingerprint prints after them.
    EXPECT_NE(out.find("\"fingerprint\": \"" + without_cr(fingerprint.out).substr(0, 64) + "\""),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\"text\": \"min=disabled,24,11,8,7\\u000amax=40\\u000a"), std::string::npos)
        << out;
    EXPECT_NE(out.find("\"sources\": [\"" + json_text(file) + "\"]"), std::string::npos) << out;
    // The match stops where the reason's text begins, so its wording is left open.
    EXPECT_NE(out.find("\"unusable_files\": [{\"option\": \"denylist\", \"path\": \"" +
                       json_text(path("gone.txt")) + "\", \"reason\": \""),
              std::string::npos)
        << out;
    EXPECT_EQ(run({"policy", "--json", "--sources"}).exit_code, 2);
    EXPECT_FALSE(text.out.empty());
}

TEST_F(PolicyCommand, APolicyThatNoFileCanHoldIsNotPrinted) {
    // 7 + 8183 = 8190 characters here and 9 + 8181 = 8190 in the outer file. Each is the last line
    // of its own file, so both load, but in one printed file only one of them could come last.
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
                                     "parameter value (max= takes one whole number, 8 or "
                                     "more)\n");

    std::string missing = path("missing.conf");
    r = run({"policy", "--policy", missing});
    EXPECT_EQ(r.exit_code, 2);
    // Only the beginning is compared; what follows the colon is the reason why the file could not
    // be opened.
    EXPECT_EQ(without_cr(r.err).rfind("tolvanic: Error opening \"" + missing + "\": ", 0), 0u) << r.err;

    // An empty path is a path too, not a request for the system's file.
    r = run({"policy", "--policy", ""});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(without_cr(r.err).rfind("tolvanic: Error opening \"\": ", 0), 0u) << r.err;
}

// The filter package's mode: the line mode=pilot and a word on standard error; a pilot read
// before a failure is named with the reason; an enforcing policy has no line for it.
TEST_F(PolicyCommand, ShowsThePilotMode) {
    ToolRun r = run({"policy", "--policy", write("pilot.conf", "mode=pilot\nmax=20\n")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The line end on both sides makes this match a whole line, not part of another.
    EXPECT_NE(without_cr(r.out).find("\nmode=pilot\n"), std::string::npos) << r.out;
    EXPECT_EQ(without_cr(r.err),
              "tolvanic policy: mode=pilot: the filter package judges every password by this "
              "policy and logs what it would refuse, but refuses none\n");

    // The later line wins: the policy ends up enforcing, so neither the mode line nor the pilot
    // message appears.
    r = run({"policy", "--policy", write("enforce.conf", "mode=pilot\nmode=enforce\n")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(without_cr(r.out).find("mode="), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");

    const std::string broken = write("broken.conf", "mode=pilot\nfuture_word=1\n");
    r = run({"policy", "--policy", broken});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(without_cr(r.err), "tolvanic: Error loading \"" + broken +
                                     "\" at line 2: Error parsing parameter \"future_word=1\": "
                                     "Invalid parameter (not an option word) (mode=pilot was read "
                                     "before the failure: "
                                     "the filter package accepts every password and logs it as "
                                     "refused, not enforced, until the policy loads)\n");
}

// --sources: the files read, outermost first, in the order read, a file read twice listed twice.
TEST_F(PolicyCommand, SourcesListsTheFilesRead) {
    std::string shared = write("shared.conf", "max=30\n");
    std::string lists = write("lists.conf", "config=" + shared + "\n");
    // Reading goes depth first: outer, then lists, then shared through lists, and after match=6
    // shared once more, which gives four lines of output for three files.
    std::string outer = write("outer.conf", "config=" + lists + "\nmatch=6\nconfig=" + shared + "\n");
    ToolRun r = run({"policy", "--sources", "--policy", outer});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(without_cr(r.out), outer + "\n" + lists + "\n" + shared + "\n" + shared + "\n");
    EXPECT_EQ(r.err, "");

    // The built-in policy reads no file, so the list is empty and this is still a success.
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
                                     "parameter value (max= takes one whole number, 8 or "
                                     "more)\n");
}

TEST_F(PolicyCommand, AMissingSystemFileNamesTheWaysOut) {
    // With no source named the tool reads the system's policy file, so on a machine that has one
    // the result would depend on its contents.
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
    // In turn: two sources at once, an unknown option, an option without its value, and no command
    // at all.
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
    // The two files set the same values but differ in order, indentation, line ends and a comment.
    for (const std::vector<std::string> &source :
         {std::vector<std::string>{"--defaults"},
          std::vector<std::string>{"--policy", write("a.conf", "match=5\r\n  max=40\n")},
          std::vector<std::string>{"--policy", write("b.conf", "max=40\n# same\nmatch=5\n")}}) {
        std::vector<std::string> printing = {"policy"}, fingerprinting = {"policy", "--fingerprint"};
        // Both commands get the same source arguments, so the digest and the text it is checked
        // against come from one policy.
        printing.insert(printing.end(), source.begin(), source.end());
        fingerprinting.insert(fingerprinting.end(), source.begin(), source.end());
        ToolRun printed = run(printing);
        ToolRun fingerprint = run(fingerprinting);
        ASSERT_EQ(fingerprint.exit_code, 0) << fingerprint.err;
        // Of the text with its line ends as the policy's text has them, on Windows too.
        const std::string text = without_cr(printed.out);
        // Must also hold the terminating NUL, since the digest is turned into a string below
        // without a length.
        char hex[Sha256::hex_size];
        sha256_hex(text.data(), text.size(), hex);
        EXPECT_EQ(without_cr(fingerprint.out), std::string(hex) + "\n");
    }
    // The loop checks each digest against its own text; this compares two files with each other,
    // their lines in opposite order.
    EXPECT_EQ(run({"policy", "--fingerprint", "--policy", write("a.conf", "match=5\nmax=40\n")}).out,
              run({"policy", "--fingerprint", "--policy", write("b.conf", "max=40\nmatch=5\n")}).out);
    // A policy that does not load gives no digest, so a script reading standard output gets
    // nothing to mistake for one.
    ToolRun broken = run({"policy", "--fingerprint", "--policy", write("c.conf", "max=7\n")});
    EXPECT_EQ(broken.exit_code, 2);
    EXPECT_EQ(broken.out, "");
}

}  // namespace
