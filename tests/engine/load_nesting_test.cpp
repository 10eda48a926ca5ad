#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <stdio.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "engine/load.h"
#include "tests/engine/policy_files.h"
#include "tests/engine/policy_testing.h"

namespace {

class NestedLoad : public PolicyFiles {
  protected:
    int load(const std::string &path) { return load_params(policy.get(), reason.out(), path.c_str()); }

    // The wrapping a failing "config=" word on `line` of `outer` puts in front of the inner reason.
    static std::string wrap(const std::string &outer, unsigned int line, const std::string &inner) {
        return "Error loading \"" + outer + "\" at line " + std::to_string(line) +
               ": Error parsing parameter \"config=" + inner + "\": ";
    }

    Policy policy;
    Reason reason;
};

TEST_F(NestedLoad, ReadsANestedFileAtItsPlace) {
    std::string inner = write("inner.conf", "max=30\nmatch=6\n");
    std::string outer = write("outer.conf", "max=20\nconfig=" + inner + "\npassphrase=9\n");
    ASSERT_EQ(load(outer), 0) << reason.str();
    EXPECT_EQ(policy->quality.max, 30);
    EXPECT_EQ(policy->quality.match_length, 6);
    EXPECT_EQ(policy->quality.passphrase_words, 9);
}

TEST_F(NestedLoad, TheSameFileMayFollowItself) {
    std::string inner = write("inner.conf", "noaudit\nmax=30\n");
    std::string outer = write("outer.conf", "config=" + inner + "\nconfig=" + inner + "\n");
    ASSERT_EQ(load(outer), 0) << reason.str();
    EXPECT_EQ(policy->quality.max, 30);
    // Nothing of either load is left in the chain: the inner file loads on its own too.
    ASSERT_EQ(load(inner), 0) << reason.str();
}

TEST_F(NestedLoad, AFileNamingItselfIsALoop) {
    std::string self = path("self.conf");
    write("self.conf", "max=20\nconfig=" + self + "\n");
    EXPECT_EQ(load(self), -1);
    EXPECT_EQ(reason.str(), wrap(self, 2, self) + "Error opening \"" + self + "\": Loop detected");
    EXPECT_EQ(describe(policy.params), describe_defaults());
}

// The loop is found by the open file's identity, whatever path names it.
TEST_F(NestedLoad, ALoopThroughAnotherFileAndAnotherSpelling) {
    std::filesystem::create_directories(folder_ / "sub");
    std::string a = path("a.conf");
    std::string b = path("b.conf");
    std::string a_again = (folder_ / "sub" / ".." / "." / "a.conf").string();
    write("a.conf", "config=" + b + "\n");
    write("b.conf", "\nconfig=" + a_again + "\n");
    EXPECT_EQ(load(a), -1);
    EXPECT_EQ(reason.str(), wrap(a, 1, b) + wrap(b, 2, a_again) + "Error opening \"" + a_again +
                                "\": Loop detected");
    // A failed load leaves the chain empty.
    ASSERT_EQ(load(b), -1);
    EXPECT_EQ(reason.str(), wrap(b, 2, a_again) + wrap(a_again, 1, b) + "Error opening \"" + b +
                                "\": Loop detected");
}

TEST_F(NestedLoad, AMissingNestedFile) {
    std::string missing = path("missing.conf");
    std::string outer = write("outer.conf", "# top\nmax=20\nconfig=" + missing + "\n");
    EXPECT_EQ(load(outer), -1);
    EXPECT_EQ(reason.str(), wrap(outer, 3, missing) + "Error opening \"" + missing + "\": " +
                                std::strerror(ENOENT));
    EXPECT_EQ(describe(policy.params), describe_defaults());
}

TEST_F(NestedLoad, AFailingWordInsideIsWrappedOncePerLevel) {
    std::string inner = write("inner.conf", "max=30\n\nmax=7\nmax=40\n");
    std::string middle = write("middle.conf", "config=" + inner + "\n");
    std::string outer = write("outer.conf", "wordlist=/w\nconfig=" + middle + "\nmax=50\n");
    EXPECT_EQ(load(outer), -1);
    EXPECT_EQ(reason.str(), wrap(outer, 2, middle) + wrap(middle, 1, inner) + "Error loading \"" +
                                inner + "\" at line 3: Error parsing parameter \"max=7\": Invalid "
                                        "parameter value (max= takes one whole number, 8 or "
                                        "more)");
    EXPECT_EQ(describe(policy.params), describe_defaults());
}

TEST_F(NestedLoad, ARelativePathIsTakenFromTheCurrentFolder) {
    std::filesystem::create_directories(folder_ / "files");
    std::filesystem::create_directories(folder_ / "cwd");
    write("files/inner.conf", "max=20\n");
    write("cwd/inner.conf", "max=30\n");
    std::string outer = write("files/outer.conf", "config=inner.conf\n");
    std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(folder_ / "cwd");
    int result = load(outer);
    std::filesystem::current_path(before);
    ASSERT_EQ(result, 0) << reason.str();
    EXPECT_EQ(policy->quality.max, 30);
}

// One load opens at most load_file_limit policy files, nested ones included, wherever they
// stand: the same file named again counts again.
TEST_F(NestedLoad, OneLoadOpensAtMost64PolicyFiles) {
    static_assert(load_file_limit == 64);
    std::string inner = write("inner.conf", "match=6\n");
    std::string too_many = "Too many policy files in one load (at most 64)";
    struct LimitCase {
        const char *name;
        int names;  // "config=" lines in the outer file, each naming the inner one
    };
    for (const LimitCase &c : {LimitCase{"64 files", 63}, LimitCase{"65 files", 64}}) {
        SCOPED_TRACE(c.name);
        policy.reset();
        std::string lines = "max=20\n";
        for (int i = 0; i < c.names; ++i)
            lines += "config=" + inner + "\n";
        std::string outer = write("outer.conf", lines);
        int result = load(outer);
        if (c.names < 64) {
            EXPECT_EQ(result, 0) << reason.str();
            EXPECT_EQ(policy->quality.match_length, 6);
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(reason.str(), wrap(outer, 65, inner) + "Error opening \"" + inner + "\": " +
                                        too_many);
            EXPECT_EQ(describe(policy.params), describe_defaults());
        }
    }
}

// Files that each name the next one twice would make 2^40 loads; the limit ends the load at
// its 65th file, wherever in the nesting that stands.
TEST_F(NestedLoad, FilesNamingTheNextTwiceEndAtTheLimit) {
    constexpr int depth = 40;
    for (int i = 0; i < depth; ++i) {
        std::string next = path("d" + std::to_string(i + 1));
        write("d" + std::to_string(i), "config=" + next + "\nconfig=" + next + "\n");
    }
    write("d" + std::to_string(depth), "max=20\n");
    LoadResult result;
    ASSERT_EQ(load_params_with(policy.get(), reason.out(), path("d0").c_str(), nullptr, &result), -1);
    EXPECT_EQ(result.failure, LoadFailure::too_many_files);
    const std::string text = reason.str();
    const std::string end = "\": Too many policy files in one load (at most 64)";
    EXPECT_EQ(text.rfind(wrap(path("d0"), 1, path("d1")), 0), 0u) << text.substr(0, 300);
    ASSERT_GE(text.size(), end.size());
    EXPECT_EQ(text.substr(text.size() - end.size()), end) << text.substr(text.size() - 300);
    EXPECT_EQ(describe(policy.params), describe_defaults());
}

// Chains of 2000 files, with the limit raised to let them through: every level wraps the next
// one's reason, down to the file that could not be opened, and no level keeps its line buffer
// on the stack.
class LongChain : public NestedLoad {
  protected:
    static constexpr int depth = 2000;
    void SetUp() override {
        for (int i = 0; i < depth; ++i) {
            std::string next = i + 1 < depth ? "config=" + path("f" + std::to_string(i + 1)) : "max=20";
            write("f" + std::to_string(i), next + "\n");
        }
    }
    int load_chain() {
        LoadOptions options;
        options.file_limit = depth;
        return load_params_with(policy.get(), reason.out(), path("f0").c_str(), &options, nullptr);
    }
};

// A chain as deep as the open-file limit ends in the loader's own reason, never a crash. The
// C runtime of Windows opens at most 512 streams; elsewhere the test lowers its own limit.
TEST_F(LongChain, EndsAtTheOpenFileLimit) {
#ifndef _WIN32
    rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit lowered = before;
    if (lowered.rlim_cur > 512)
        lowered.rlim_cur = 512;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
#endif
    int result = load_chain();
#ifndef _WIN32
    setrlimit(RLIMIT_NOFILE, &before);
#endif
    ASSERT_EQ(result, -1);
    std::string text = reason.str();
    std::size_t opening = text.rfind("Error opening \"");
    ASSERT_NE(opening, std::string::npos) << text.substr(0, 400);
    std::string failed = text.substr(opening + 15, text.find('"', opening + 15) - opening - 15);
    std::string name = std::filesystem::path(failed).filename().string();
    int level = std::stoi(name.substr(1));
    ASSERT_GT(level, 100);
    ASSERT_LT(level, depth);
    std::string expected;
    for (int i = 0; i < level; ++i)
        expected += wrap(path("f" + std::to_string(i)), 1, path("f" + std::to_string(i + 1)));
    expected += "Error opening \"" + failed + "\": " + std::strerror(EMFILE);
    EXPECT_TRUE(text == expected) << "reason ends: " << text.substr(text.size() - 300)
                                  << "\nexpected ends: " << expected.substr(expected.size() - 300);
    EXPECT_EQ(describe(policy.params), describe_defaults());
}

#ifndef _WIN32
TEST_F(LongChain, LoadsWithinTheOpenFileLimit) {
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 2100)
        GTEST_SKIP() << "the open-file limit is " << limit.rlim_cur;
    ASSERT_EQ(load_chain(), 0) << reason.str().substr(0, 400);
    EXPECT_EQ(policy->quality.max, 20);
}
#endif

}  // namespace
