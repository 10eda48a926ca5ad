// --recommended: the commands on the recommended policy, with the list where the tool's
// installation keeps it (the System directory on Windows, the data folder beside the tool
// elsewhere, which the build tree mirrors).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "engine/load.h"
#include "engine/recommended.h"
#include "tests/engine/policy_testing.h"
#include "tests/tools/run_tool.h"
#include "tools/policy_source.h"

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// The list where the Windows tool looks for it; the tests put it there and take it away again.
const std::string installed_list = common_list_path();
#else
const std::string installed_list = TOLVANIC_BUILD_COMMON_LIST;
#endif

class RecommendedSource : public testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        // As the installer does: the list beside the system's policy file.
        std::error_code error;
        fs::copy_file(windows_path(TOLVANIC_COMMON_LIST), installed_list,
                      fs::copy_options::overwrite_existing, error);
        ASSERT_FALSE(error) << installed_list << ": " << error.message();
#endif
    }
    void TearDown() override {
#ifdef _WIN32
        std::error_code ignored;
        fs::remove(installed_list, ignored);
#endif
    }
    ToolRun run(const std::vector<std::string> &args,
                const std::optional<std::string> &input = std::nullopt) {
        return run_tool(args, scratch.folder(), input);
    }

    ScratchFolder scratch{"recommended"};
};

TEST_F(RecommendedSource, PolicyPrintsTheDefaultsWithTheInstalledListMatchThreeAndPredictable) {
    ToolRun r = run({"policy", "--recommended"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(without_cr(r.out),
              "min=disabled,24,11,8,7\nmax=127\npassphrase=3\nmatch=3\nsimilar=deny\nrandom=81\n"
              "predictable=50\nwordlist=" + installed_list + "\ndenylist=\nfilter=\nenforce=everyone\nretry=3\n");

    // Saved as a policy file, it loads to the engine's recommended record.
    Policy printed;
    Reason reason;
    const std::string file = scratch.write("printed.conf", r.out);
    ASSERT_EQ(load_params(printed.get(), reason.out(), file.c_str()), 0) << reason.str();
    Policy expected;
    ASSERT_EQ(recommended_params(expected.get(), reason.out(), installed_list.c_str()), 0);
    EXPECT_EQ(describe(printed.params), describe(expected.params));
}

TEST_F(RecommendedSource, CheckAndGenerateUseIt) {
    ToolRun check = run({"check", "--recommended"}, "Welcome@123\nLiverpool1!\nQp7#vK2m!xW9zR\n");
    EXPECT_EQ(check.exit_code, 1) << check.err;
    EXPECT_EQ(without_cr(check.out),
              "based on a word list entry\nbased on a word list entry\nOK\n");
    ToolRun defaults = run({"check", "--defaults"}, "Welcome@123\nLiverpool1!\n");
    EXPECT_EQ(without_cr(defaults.out), "OK\nOK\n");

    ToolRun generate = run({"generate", "--recommended", "-n", "3"});
    EXPECT_EQ(generate.exit_code, 0) << generate.err;
    ToolRun judged = run({"check", "--recommended"}, generate.out);
    EXPECT_EQ(judged.exit_code, 0) << judged.out;
}

TEST_F(RecommendedSource, ExcludesTheOtherSources) {
    const std::string file = scratch.write("policy.conf", "max=20\n");
    for (const char *command : {"policy", "check", "generate"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(run({command, "--recommended", "--defaults"}, "").exit_code, 2);
        ToolRun both = run({command, "--recommended", "--policy", file}, "");
        EXPECT_EQ(both.exit_code, 2);
        EXPECT_NE(both.err.find("excludes"), std::string::npos) << both.err;
        EXPECT_EQ(both.out, "");
    }
    ToolRun help = run({"check", "--help"});
    EXPECT_NE(help.out.find("--recommended"), std::string::npos) << help.out;
    // The help names what the recommended policy sets beyond the defaults.
    for (const std::string &word :
         {"match=" + std::to_string(recommended_match_length),
          "predictable=" + std::to_string(recommended_predictable_bits)})
        EXPECT_NE(help.out.find(word), std::string::npos) << word << "\n" << help.out;
}

// Without its list the recommended policy would refuse every password with "check failed";
// the tool says instead where the list should be.
TEST_F(RecommendedSource, AMissingListIsNamed) {
#ifdef _WIN32
    TearDown();
    const std::string tool = tool_path();
    const std::string list = installed_list;
#else
    // A copy of the tool installed in a tree of its own, without the data folder at first.
    const fs::path bin = scratch.folder() / "prefix" / "bin";
    fs::create_directories(bin);
    const std::string tool = (bin / "tolvanic").string();
    fs::copy_file(tool_path(), tool);
    const fs::path data = scratch.folder() / "prefix" / "share" / "tolvanic";
    const std::string list = fs::weakly_canonical(data / common_list_name).string();
#endif
    for (const char *command : {"policy", "check"}) {
        ToolRun r = run_tool({command, "--recommended"}, scratch.folder(), "Qp7#vK2m!xW9zR\n", tool);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(without_cr(r.err).rfind("tolvanic: the recommended policy's list of common "
                                          "passwords cannot be read: " + list + ": ", 0), 0u)
            << r.err;
    }
#ifndef _WIN32
    // A folder in its place is refused as the check would refuse it, without reading it.
    fs::create_directories(list);
    ToolRun folder = run_tool({"check", "--recommended"}, scratch.folder(), "x\n", tool);
    EXPECT_EQ(folder.exit_code, 2);
    EXPECT_EQ(folder.err, "tolvanic: the recommended policy's list of common passwords cannot be "
                          "read: " + list + ": Not a regular file; install it there again, or "
                          "name a policy with --policy FILE\n");
    fs::remove(list);

    // Installed beside it, the list is found there, wherever the tree is.
    fs::copy_file(TOLVANIC_COMMON_LIST, list);
    ToolRun r = run_tool({"policy", "--recommended"}, scratch.folder(), std::nullopt, tool);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("\nwordlist=" + list + "\n"), std::string::npos) << r.out;
#endif
}

// The shipped list emptied, NUL-filled, with CR-only line ends, in UTF-16 or cut to one line
// would give the defaults' answers: the recommended policy fails closed, naming the list and
// what the build shipped, and a policy file that names the list gets "check failed".
TEST_F(RecommendedSource, AnAlteredListFailsClosed) {
#ifdef _WIN32
    const std::string tool = tool_path();
    const std::string list = installed_list;
#else
    const fs::path bin = scratch.folder() / "prefix" / "bin";
    fs::create_directories(bin);
    const std::string tool = (bin / "tolvanic").string();
    fs::copy_file(tool_path(), tool);
    const fs::path data = scratch.folder() / "prefix" / "share" / "tolvanic";
    fs::create_directories(data);
    const std::string list = fs::weakly_canonical(data / common_list_name).string();
#endif
#ifdef _WIN32
    const std::string shipped = read_file(windows_path(TOLVANIC_COMMON_LIST));
#else
    const std::string shipped = read_file(TOLVANIC_COMMON_LIST);
#endif
    ASSERT_GT(shipped.size(), 1000u);
    std::string cr_only = shipped, utf16 = "\xFF\xFE";
    for (char &c : cr_only)
        if (c == '\n') c = '\r';
    for (char c : shipped)
        utf16 += std::string{c, '\0'};
    std::string one_more = shipped;
    one_more[one_more.size() / 2] ^= 1;  // one byte other
    const struct {
        const char *what;
        std::string bytes;
    } altered[] = {
        {"emptied", ""},
        {"NUL-filled", std::string(shipped.size(), '\0')},
        {"CR-only line ends", cr_only},
        {"UTF-16", utf16},
        {"cut to one line", shipped.substr(0, shipped.find('\n') + 1)},
        {"one byte other", one_more},
    };
    const std::string policy = scratch.write("names-the-list.conf", "wordlist=" + list + "\n");
    for (const auto &a : altered) {
        SCOPED_TRACE(a.what);
        write_file(list, a.bytes);
        for (const char *command : {"policy", "check"}) {
            ToolRun r = run_tool({command, "--recommended"}, scratch.folder(), "Welcome@123\n", tool);
            EXPECT_EQ(r.exit_code, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_NE(without_cr(r.err).find("list of common passwords " + list +
                                             " is not the one this build shipped (" +
                                             std::to_string(shipped.size()) + " bytes, SHA-256 "),
                      std::string::npos)
                << r.err;
        }
        ToolRun named = run_tool({"check", "--policy", policy}, scratch.folder(), "Welcome@123\n", tool);
        EXPECT_EQ(named.exit_code, 3) << named.err;
        EXPECT_EQ(without_cr(named.out), "check failed\n");
        EXPECT_NE(named.err.find("not the list of common passwords that this build shipped"),
                  std::string::npos)
            << named.err;
    }
    write_file(list, shipped);
    ToolRun r = run_tool({"check", "--recommended"}, scratch.folder(), "Welcome@123\n", tool);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(without_cr(r.out), "based on a word list entry\n");
}

}  // namespace
