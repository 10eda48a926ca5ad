#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/filter.h"
#include "tests/tools/run_tool.h"

#ifdef _WIN32
#include <thread>

#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

namespace {

namespace fs = std::filesystem;

// Runs the built tool with its standard input given; its output read back as text.
class FilterCommand : public ::testing::Test {
protected:
    ScratchFolder scratch{"filter-cmd"};
    std::string out, err;

    std::string path(const char *name) const { return scratch.path(name); }

    // Feeds input to the tool and keeps its two outputs in out and err, so checks on them must
    // come before the next run. Carriage returns are taken out so that the expected texts hold on
    // Windows too.
    int run(const std::vector<std::string> &arguments, const std::string &input) {
        ToolRun r = run_tool(arguments, scratch.folder(), input);
        out = without_cr(r.out);
        err = without_cr(r.err);
        return r.exit_code;
    }
};

// --from FILE reads the lines from a file, "-" from standard input; the filter is the same.
TEST_F(FilterCommand, LinesFromAFile) {
    const std::string list = scratch.write("list.txt", "hunter2\nletmein\n");
    ASSERT_EQ(run({"filter", "build", "--from", list, path("a.tvk")}, ""), 0) << err;
    ASSERT_EQ(run({"filter", "build", "--from", "-", path("b.tvk")}, "hunter2\nletmein\n"), 0) << err;
    EXPECT_EQ(scratch.read("a.tvk"), scratch.read("b.tvk"));
    const std::string asked = scratch.write("asked.txt", "letmein\nsomething else\n");
    EXPECT_EQ(run({"filter", "lookup", "--from", asked, path("a.tvk")}, "ignored\n"), 1) << err;
    EXPECT_EQ(out, "found\nnot found\n");
    // A file that is not there: nothing is written, the old filter stays.
    EXPECT_EQ(run({"filter", "build", "--from", path("missing.txt"), path("a.tvk")}, ""), 2);
    EXPECT_NE(err.find("cannot open " + path("missing.txt")), std::string::npos) << err;
    EXPECT_EQ(scratch.read("a.tvk"), scratch.read("b.tvk"));
    EXPECT_EQ(run({"filter", "lookup", "--from", path("missing.txt"), path("a.tvk")}, ""), 2);
}

// Takes one filter from build to lookup. The repeated line is stored once, so three lines give two
// entries.
TEST_F(FilterCommand, BuildThenLookUpPasswords) {
    ASSERT_EQ(run({"filter", "build", path("f.tvk")}, "hunter2\ncorrect horse\nhunter2\n"), 0)
        << err;
    EXPECT_NE(out.find("entries stored: 2"), std::string::npos) << out;
    EXPECT_NE(out.find("fill: "), std::string::npos);
    // The length is 64 + 4 x capacity, as the info test spells out: 80 bytes leave 16 after the
    // first 64, a capacity of 4.
    EXPECT_NE(out.find("file size: 80 bytes"), std::string::npos);
    EXPECT_NE(out.find("expected false-positive rate: "), std::string::npos);
    EXPECT_EQ(err, "") << "no progress bar when standard error is not a terminal";

    // Exit code 1 means that at least one line was found, 0 that none was. Answers come in the
    // order of the input lines.
    EXPECT_EQ(run({"filter", "lookup", path("f.tvk")}, "hunter2\nsomething else\ncorrect horse\n"),
              1);
    EXPECT_EQ(out, "found\nnot found\nfound\n");
    EXPECT_EQ(run({"filter", "lookup", path("f.tvk")}, "nothing\n"), 0);
    EXPECT_EQ(out, "not found\n");

    // Standard error is no terminal here either, so --progress is what brings the bar out.
    ASSERT_EQ(run({"filter", "build", "--progress", path("g.tvk")}, "a\nb\n"), 0);
    EXPECT_NE(err.find("100%"), std::string::npos) << err;
}

TEST_F(FilterCommand, DigestsAuditedWithoutPlaintext) {
    // The NT hash of "password", as breach lists give it.
    const std::string nt = "8846F7EAEE8FB117AD06BDD830B7586C:3730471\n";
    // The line has upper-case digits and a count after a colon. The lookup of the plain password
    // below shows that the count does not become part of the entry.
    ASSERT_EQ(run({"filter", "build", "--input", "nt", path("nt.tvk")}, nt), 0) << err;
    EXPECT_EQ(run({"filter", "lookup", path("nt.tvk")}, "password\nPassword\n"), 1);
    EXPECT_EQ(out, "found\nnot found\n");
    // The same digest in lower case is found, so the case of the digits does not matter. The
    // second digest was not stored.
    EXPECT_EQ(run({"filter", "lookup", "--input", "nt", path("nt.tvk")},
                  "8846f7eaee8fb117ad06bdd830b7586c\n31d6cfe0d16ae931b73c59d7e0c089c0\n"),
              1);
    EXPECT_EQ(out, "found\nnot found\n");
    // MD4 digests need a filter of hash type 1.
    EXPECT_EQ(run({"filter", "lookup", "--input", "md4", path("nt.tvk")},
                  "8846f7eaee8fb117ad06bdd830b7586c\n"),
              2);
    EXPECT_NE(err.find("hash type 2"), std::string::npos) << err;
    // The opposite mismatch is refused at build time, and before a file appears under the target
    // name.
    EXPECT_EQ(run({"filter", "build", "--input", "nt", "--hash-type", "1", path("x.tvk")}, nt), 2);
    EXPECT_FALSE(fs::exists(path("x.tvk")));
}

// The first line is good and the second is one digit short, 31 instead of 32. One bad line fails
// the whole build, so no filter with part of the input is left behind.
TEST_F(FilterCommand, BadHexLineWritesNothing) {
    EXPECT_EQ(run({"filter", "build", "--input", "md4", path("bad.tvk")},
                  "8846f7eaee8fb117ad06bdd830b7586c\n8846f7eaee8fb117ad06bdd830b7586\n"),
              2);
    EXPECT_NE(err.find("line 2: 31 hexadecimal digits"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(path("bad.tvk")));
}

TEST_F(FilterCommand, InfoAndBrokenFiles) {
    ASSERT_EQ(run({"filter", "build", "--bucket-capacity", "3", "--threshold", "2", "--hash-type", "1",
                   path("i.tvk")},
                  "alpha\nbeta\ngamma\n"),
              0);
    EXPECT_EQ(run({"filter", "info", "--scan", path("i.tvk")}, ""), 0);
    for (const char *field : {"magic: TVK0", "full_threshold: 2", "bucket_capacity: 3", "hash_type: 1",
                              "counters: 0 removed, 3 added", "entries: 3", "entries counted: 3",
                              "fill: ", "valid: yes"})
        EXPECT_NE(out.find(field), std::string::npos) << field << " in\n" << out;

    {
        std::ofstream grow(path("i.tvk"), std::ios::binary | std::ios::app);
        grow << 'x';
    }
    EXPECT_EQ(run({"filter", "info", path("i.tvk")}, ""), 1);
    EXPECT_NE(out.find("valid: no: the file's length is not 64 + 4 x capacity"), std::string::npos)
        << out;
    EXPECT_NE(out.find("length: 97 bytes (not 64 + 4 x capacity)"), std::string::npos) << out;
    EXPECT_EQ(run({"filter", "lookup", path("i.tvk")}, "alpha\nbeta\n"), 3);
    EXPECT_EQ(out, "check failed\ncheck failed\n");
    EXPECT_NE(err.find("the filter " + path("i.tvk") +
                       " cannot be used: the file's length is not 64 + 4 x capacity"),
              std::string::npos)
        << err;
    EXPECT_EQ(out.find("alpha"), std::string::npos);

    EXPECT_EQ(run({"filter", "info", path("none.tvk")}, ""), 1);
    EXPECT_NE(out.find("valid: no: the file cannot be opened"), std::string::npos) << out;
    EXPECT_EQ(run({"filter", "info"}, ""), 2);
}

}  // namespace

// The quality check refuses what a policy's filter holds, and refuses everything, as "check
// failed", while the filter cannot be used.
TEST_F(FilterCommand, CheckUsesThePolicysFilter) {
    ASSERT_EQ(run({"filter", "build", path("breached.tvk")}, "a#1Bacc\n"), 0) << err;
    scratch.write("policy.conf", "filter=" + path("breached.tvk") + "\n");
    const std::vector<std::string> check = {"check", "--policy", path("policy.conf")};
    EXPECT_EQ(run(check, "a#1Bacc\nq%7Zmmtt\n"), 1) << err;
    EXPECT_EQ(out, "appears to be in a database\nOK\n");
    {
        std::ofstream grow(path("breached.tvk"), std::ios::binary | std::ios::app);
        grow << '\0';
    }
    EXPECT_EQ(run(check, "a#1Bacc\nq%7Zmmtt\n"), 3) << err;  // could not check
    EXPECT_EQ(out, "check failed\ncheck failed\n");
}

// Input that would be stored as less than it holds is refused with its line number; the
// encodings Windows tools write are read (a UTF-8 byte-order mark is no part of the first
// password) or refused; an empty input gives an empty filter and says so.
TEST_F(FilterCommand, InputByTheLineRule) {
    const std::string file = path("f.tvk");
    const struct {
        std::string input;
        const char *error;  // nullptr: built
    } refused[] = {
        {"Password1\rWelcome@123\r", "line 1: Line holds a carriage return that does not end it"},
        {"ok\nPass\rword\n", "line 2: Line holds a carriage return that does not end it"},
        {std::string("ok\nPass\0word\n", 14), "line 2: Line holds a NUL byte"},
        {std::string("\xFF\xFEP\0a\0\n\0", 8), "line 1: The text is UTF-16"},
        {std::string("\xFE\xFF\0P\0a\0\n", 8), "line 1: The text is UTF-16"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(run({"filter", "build", file}, c.input), 2);
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(file));
    }
    ASSERT_EQ(run({"filter", "build", file}, "\xEF\xBB\xBFPassword1\r\nWelcome@123\r\r\n"), 0) << err;
    EXPECT_NE(out.find("entries stored: 2"), std::string::npos) << out;
    EXPECT_EQ(check_filter(file.c_str(), "Password1"), 1);
    EXPECT_EQ(check_filter(file.c_str(), "Welcome@123"), 1);
    EXPECT_EQ(err, "");
    ASSERT_EQ(run({"filter", "build", "--input", "nt", file},
                  "\xEF\xBB\xBF" "8846f7eaee8fb117ad06bdd830b7586c\r\n"),
              0)
        << err;
    EXPECT_EQ(check_filter(file.c_str(), "password"), 1);
    // Lookups read their lines by the same rule: "Password1" is in the filter, the line is not.
    ASSERT_EQ(run({"filter", "build", file}, "Password1\n"), 0) << err;
    EXPECT_EQ(run({"filter", "lookup", file}, "\xEF\xBB\xBFPassword1\r\nnew\r\r\n"), 1) << err;
    EXPECT_EQ(out, "found\nnot found\n");
    for (const std::string &bad : {std::string("Password1\rWelcome@123\n"), std::string("x\nPassword1\0z\n", 13)}) {
        EXPECT_EQ(run({"filter", "lookup", file}, bad), 2);
        EXPECT_TRUE(out.empty() || out == "not found\n") << out;  // only the good line before it
        EXPECT_NE(err.find(": Line holds a"), std::string::npos) << err;
    }
    EXPECT_EQ(run({"filter", "lookup", file}, std::string("\xFF\xFEP\0a\0\n\0", 8)), 2);
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("line 1: The text is UTF-16"), std::string::npos) << err;
    for (const std::string &empty : {std::string(), std::string("\n\r\n\n"), std::string("\xEF\xBB\xBF")}) {
        ASSERT_EQ(run({"filter", "build", file}, empty), 0) << err;
        EXPECT_NE(out.find("entries stored: 0"), std::string::npos) << out;
        EXPECT_NE(err.find("warning: the input held no entries"), std::string::npos) << err;
    }
}

#ifndef _WIN32
// What stands at OUT decides before any input is read: the input here has a bad line, so a
// build that read first would name that line instead.
TEST_F(FilterCommand, SpecialFilesAtOutAreRefusedBeforeTheInputIsRead) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    fs::create_directory(path("folder"));
    std::vector<std::pair<std::string, fs::file_type>> specials = {
        {path("fifo"), fs::file_type::fifo}, {path("folder"), fs::file_type::directory}};
    // A device node of the test's own (the device that discards writes), never the system's.
    if (mknod(path("device").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0)
        specials.push_back({path("device"), fs::file_type::character});
    fs::create_symlink(path("fifo"), path("fifo-link"));
    specials.push_back({path("fifo-link"), fs::file_type::fifo});
    for (const auto &[out_path, type] : specials) {
        SCOPED_TRACE(out_path);
        EXPECT_EQ(run({"filter", "build", "--input", "nt", out_path}, "not a digest\n"), 2);
        EXPECT_NE(err.find("Not a regular file"), std::string::npos) << err;
        EXPECT_EQ(err.find("line 1"), std::string::npos) << err;
        EXPECT_EQ(fs::status(out_path).type(), type);
    }
}

TEST_F(FilterCommand, ARebuiltFilterKeepsItsModeAndItsLink) {
    fs::create_directory(path("private"));
    const std::string real = path("private/breached.tvk");
    ASSERT_EQ(run({"filter", "build", real}, "old\n"), 0) << err;
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(real, path("current.tvk"));
    ASSERT_EQ(run({"filter", "build", path("current.tvk")}, "new\n"), 0) << err;
    EXPECT_TRUE(fs::is_symlink(path("current.tvk")));
    EXPECT_EQ(check_filter(real.c_str(), "new"), 1);
    EXPECT_EQ(check_filter(real.c_str(), "old"), 0);
    EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    fs::create_symlink(path("nowhere/x.tvk"), path("dangling.tvk"));
    EXPECT_EQ(run({"filter", "build", path("dangling.tvk")}, "new\n"), 2);
    EXPECT_NE(err.find("symbolic link that leads to no file"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(path("nowhere")));
}
#endif

#ifdef _WIN32
// Readers hold a filter open for a moment now and then (the filter package opens it for every
// password): a build waits a little for them to let go before it replaces the file, and says
// in the system's words why when one holds on.
TEST_F(FilterCommand, ReplacingAFileThatIsBeingRead) {
    const std::string file = path("held.tvk");
    ASSERT_EQ(run({"filter", "build", file}, "old\n"), 0) << err;
    auto open_reader = [&](DWORD sharing) {
        return CreateFileA(file.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    // Readers as the engine opens the file, and as a program that shares less does, that let
    // go soon.
    const std::pair<DWORD, const char *> readers[] = {
        {FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, "new"},
        {FILE_SHARE_READ | FILE_SHARE_WRITE, "newer"}};
    for (const auto &[sharing, password] : readers) {
        HANDLE brief = open_reader(sharing);
        ASSERT_NE(brief, INVALID_HANDLE_VALUE);
        std::thread release([brief] {
            Sleep(300);
            CloseHandle(brief);
        });
        EXPECT_EQ(run({"filter", "build", file}, std::string(password) + "\n"), 0) << err;
        release.join();
        EXPECT_EQ(check_filter(file.c_str(), password), 1);
    }

    // One that holds on.
    HANDLE held = open_reader(FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(run({"filter", "build", file}, "newest\n"), 2);
    CloseHandle(held);
    EXPECT_NE(err.find("cannot replace " + file + ": "), std::string::npos) << err;
    EXPECT_EQ(err.find("Success"), std::string::npos) << err;
    EXPECT_EQ(check_filter(file.c_str(), "newer"), 1) << "the old file stays";
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(scratch.folder()))
        names.push_back(entry.path().filename().string());
    for (const std::string &name : names)
        EXPECT_TRUE(name == "held.tvk" || name.rfind("tool.", 0) == 0) << name;
}
#endif
