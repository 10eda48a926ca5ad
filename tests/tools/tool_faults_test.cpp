// What the tool does when things around it go wrong: output that cannot be written, arguments
// in the wrong place or form, files with hostile contents.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/engine/filter_files.h"
#include "tests/tools/run_tool.h"

namespace {

namespace fs = std::filesystem;

class ToolFaults : public ::testing::Test {
protected:
    ScratchFolder scratch{"tool-faults"};

    ToolRun run(const std::vector<std::string> &arguments, const std::string &input = "") {
        return run_tool(arguments, scratch.folder(), input);
    }
    std::string path(const char *name) const { return scratch.path(name); }
};

// A device where every write fails for want of space, as a full disk does.
fs::path full_device() {
#ifdef _WIN32
    return windows_path("/dev/full");
#else
    return "/dev/full";
#endif
}

// Every command notices output that was lost, and says so with exit code 2, never 0 or 1.
TEST_F(ToolFaults, LostOutputIsAFailure) {
    ASSERT_EQ(run({"filter", "build", path("f.tvk")}, "hunter2\n").exit_code, 0);
    const std::string export_lines = "alice:500:aad3b435b51404eeaad3b435b51404ee:"
                                     "8846f7eaee8fb117ad06bdd830b7586c:::\n";
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
    };
    std::string many_passwords;
    for (int i = 0; i < 20000; ++i)
        many_passwords += "a#1Bacc\n";
    const Case cases[] = {
        {{"policy", "--defaults"}, ""},
        {{"check", "--defaults"}, many_passwords},  // more than one buffer of answers
        {{"check", "--defaults"}, "a#1Bacc\n"},     // lost only at the final flush
        {{"generate", "--defaults", "-n", "3"}, ""},
        {{"filter", "build", path("g.tvk")}, "hunter2\n"},
        {{"filter", "lookup", path("f.tvk")}, "hunter2\nother\n"},
        {{"filter", "info", path("f.tvk")}, ""},
        {{"audit", "--filter", path("f.tvk")}, export_lines},
        {{"--help"}, ""},
    };
    for (const Case &c : cases) {
        const std::string said = testing::PrintToString(c.arguments);
        ToolRun r = run_tool_writing_to(c.arguments, scratch.folder(), c.input, full_device());
        EXPECT_EQ(r.exit_code, 2) << said << "\n" << r.err;
        EXPECT_NE(r.err.find("writing standard output failed"), std::string::npos) << said << "\n" << r.err;
#ifndef _WIN32
        // The system's own reason, also where a flush in the middle of the run failed first.
        EXPECT_NE(r.err.find(std::strerror(ENOSPC)), std::string::npos) << said << "\n" << r.err;
#endif
    }
}

TEST_F(ToolFaults, NumbersOnlyInDecimalAndInputsOnlyByName) {
    const std::vector<std::vector<std::string>> refused = {
        {"filter", "build", "--input", "1", path("x.tvk")},
        {"filter", "build", "--input", "0", path("x.tvk")},
        {"filter", "lookup", "--input", "2", path("x.tvk")},
        {"filter", "build", "--hash-type", "0x2", path("x.tvk")},
        {"filter", "build", "--bucket-capacity", "0x4", path("x.tvk")},
        {"filter", "build", "--threads", "0x4", path("x.tvk")},
        {"filter", "build", "--threads", "0", path("x.tvk")},
        {"filter", "build", "--memory", "512X", path("x.tvk")},
        {"filter", "build", "--memory", "1M", path("x.tvk")},  // below the least a build needs
        {"filter", "build", "--memory", "-5M", path("x.tvk")},
    };
    for (const auto &arguments : refused) {
        ToolRun r = run(arguments, "hunter2\n");
        EXPECT_EQ(r.exit_code, 2) << testing::PrintToString(arguments);
        EXPECT_FALSE(fs::exists(path("x.tvk"))) << testing::PrintToString(arguments);
    }
    // What is taken: names in any case, sizes with their units.
    EXPECT_EQ(run({"filter", "build", "--input", "NT", "--memory", "64M", "--threads", "2",
                   path("x.tvk")},
                  "8846f7eaee8fb117ad06bdd830b7586c\n")
                  .exit_code,
              0);
    EXPECT_EQ(run({"filter", "build", "--memory", "1g", path("y.tvk")}, "a\n").exit_code, 0);
}

TEST_F(ToolFaults, HelpShowsNamesNotInternalValues) {
    ToolRun help = run({"filter", "build", "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("plain|nt|md4"), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("->"), std::string::npos) << help.out;
    for (const char *option : {"--memory", "--threads", "--progress"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

// A password typed on the command line by mistake is named as a mistake, never repeated.
TEST_F(ToolFaults, UnexpectedArgumentsAreNotEchoed) {
    ToolRun r = run({"check", "--defaults", "Secret#Pass1", "more"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err.find("Secret#Pass1"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("more"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("arguments 3, 4 of the command line were not expected"), std::string::npos)
        << r.err;
    ToolRun option = run({"policy", "--no-such-option"});
    EXPECT_EQ(option.exit_code, 2);
    EXPECT_NE(option.err.find("argument 2 of the command line was not expected"), std::string::npos)
        << option.err;
}

TEST_F(ToolFaults, VersionAndUnknownCommands) {
    ToolRun version = run({"--version"});
    EXPECT_EQ(version.exit_code, 0) << version.err;
    EXPECT_EQ(without_cr(version.out), std::string("tolvanic ") + TOLVANIC_VERSION_TEXT + "\n");

    struct Case {
        std::vector<std::string> arguments;
        std::string told;
    };
    const Case slips[] = {
        {{"chek"}, "\"chek\" is not a command of tolvanic; did you mean \"check\"?"},
        {{"polciy", "--defaults"}, "\"polciy\" is not a command of tolvanic; did you mean \"policy\"?"},
        {{"filter", "bild", "x.tvk"},
         "\"bild\" is not a command of tolvanic filter; did you mean \"build\"?"},
    };
    for (const Case &c : slips) {
        ToolRun r = run(c.arguments);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.err.find(c.told), std::string::npos) << r.err;
    }
    // A word far from every command may be a password: told by its position only.
    ToolRun distant = run({"filter", "Tr0ub4dor&3"});
    EXPECT_EQ(distant.exit_code, 2);
    EXPECT_EQ(distant.err.find("Tr0ub4dor"), std::string::npos) << distant.err;
    EXPECT_NE(distant.err.find("argument 2 of the command line is not a command of tolvanic filter"),
              std::string::npos)
        << distant.err;
}

// The loader's reason quotes the policy file; its control characters reach the terminal
// escaped.
TEST_F(ToolFaults, LoaderReasonsShowControlCharactersEscaped) {
    const std::string policy = scratch.write("bad.conf", "max=7\x1b]0;owned\x07\x1b[2J\n");
    ToolRun r = run({"policy", "--policy", policy});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x07'), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\\x1b]0;owned\\x07\\x1b[2J"), std::string::npos) << r.err;
}

// A file whose header promises entries that its buckets do not hold is not valid.
TEST_F(ToolFaults, ScanComparesTheEntriesWithTheHeader) {
    // Entries in the first and last 16 buckets only: what opening the file looks at holds.
    filter_test::FilterBytes sparse(1000);
    sparse.set_u64(40, 3000);  // the count of entries added
    for (std::uint64_t k = 0; k < 1000; k = k == 15 ? 1000 - 16 : k + 1)
        sparse.set_bucket(k, 1, 0x123456789ull);
    const std::string file = path("sparse.tvk");
    sparse.write(file);
    ToolRun plain = run({"filter", "info", file});
    EXPECT_EQ(plain.exit_code, 0) << "without --scan only the header and the first and last buckets are read";
    ToolRun scan = run({"filter", "info", "--scan", file});
    EXPECT_EQ(scan.exit_code, 1);
    EXPECT_NE(without_cr(scan.out).find("valid: no: the buckets hold 32 entries, the header says 3000\n"),
              std::string::npos)
        << scan.out;
    // Nothing written after the header: not valid without --scan either.
    filter_test::FilterBytes empty(1000);
    empty.set_u64(40, 3000);
    const std::string zeros = path("empty.tvk");
    empty.write(zeros);
    ToolRun unwritten = run({"filter", "info", zeros});
    EXPECT_EQ(unwritten.exit_code, 1);
    EXPECT_NE(without_cr(unwritten.out).find("valid: no: the buckets at the start or the end of the file are empty"),
              std::string::npos)
        << unwritten.out;
}

}  // namespace
