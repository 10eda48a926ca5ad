// Which file a save replaces, on real files: the policy file, or the file that a policy file
// holding nothing but one "config=" line points to.
#include "config/writer.h"

#include "config_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each test writes its files afresh and asks for the target by path, so no expectation depends on
// what another test left behind.
class PolicyTargetTest : public ConfigFiles {
protected:
    // The placeholder makes a call that reports success without setting the target fail the
    // caller's comparison. The check is an EXPECT because a gtest ASSERT cannot stand in a
    // function that returns a value.
    std::string target_of(const std::string &file) {
        std::string target = "<unset>";
        EXPECT_TRUE(config::policy_target(file.c_str(), target)) << file;
        return target;
    }
};

TEST_F(PolicyTargetTest, APointingFileNamesTheFileThatHoldsThePolicy) {
    const std::string main = path("tolvanic.conf"), shared = path("shared.conf");
    write_bytes(shared, "min=disabled,24,11,8,7\n");
    struct Case {
        const char *what;
        std::string content;
        std::string target;
    };
    // Rows that expect the shared file hold one pointer and otherwise only comments and blanks.
    // Rows that expect main are taken as policies of their own: even a comment decides it when it
    // is too long, as the 9000 characters show.
    const Case cases[] = {
        {"one line", "config=" + shared + "\n", shared},
        {"comments, blank lines, CR LF, blanks around",
         "# the domain's policy\r\n\r\n   \t\r\n  config=" + shared + " \t\r\n# end\r\n", shared},
        {"no line end", "config=" + shared, shared},
        {"a comment naming another file", "#config=" + main + "\nconfig=" + shared + "\n", shared},
        {"a policy of its own", "min=disabled,24,11,8,7\nmax=40\n", main},
        {"an option beside the pointer", "config=" + shared + "\nmax=40\n", main},
        {"an option before it", "retry=3\nconfig=" + shared + "\n", main},
        {"two pointers", "config=" + shared + "\nconfig=" + shared + "\n", main},
        {"nothing", "", main},
        {"only comments", "# nothing here\n", main},
        {"a line too long", "config=" + shared + "\n#" + std::string(9000, 'x') + "\n", main},
        {"a stray carriage return", "config=" + shared + "\rx\n", main},
        {"a NUL byte", "config=" + shared + std::string(1, '\0') + "x\n", main},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The same path is rewritten for each case, so only the content differs between rows.
        write_bytes(main, c.content);
        EXPECT_EQ(target_of(main), c.target);
    }
}

TEST_F(PolicyTargetTest, PointersAreFollowedToTheEndButNotRoundInACircle) {
    const std::string a = path("a.conf"), b = path("b.conf"), c = path("c.conf");
    write_bytes(a, "config=" + b + "\n");
    write_bytes(b, "# next\nconfig=" + c + "\n");
    write_bytes(c, "max=40\n");
    EXPECT_EQ(target_of(a), c);

    write_bytes(c, "config=" + a + "\n");  // a circle
    std::string target;
    EXPECT_FALSE(config::policy_target(a.c_str(), target));
    write_bytes(a, "config=" + a + "\n");  // onto itself
    EXPECT_FALSE(config::policy_target(a.c_str(), target));
    // The same file under another name is the same file: a circle all the same, as the loader
    // sees it.
    const std::string alias = (folder / "." / std::filesystem::path(a).filename()).string();
    write_bytes(a, "config=" + alias + "\n");
    EXPECT_FALSE(config::policy_target(a.c_str(), target));

    // A chain longer than the pointers allowed.
    for (int i = 0; i <= config::max_pointing_files; ++i)
        write_bytes(path("p" + std::to_string(i)), "config=" + path("p" + std::to_string(i + 1)) + "\n");
    write_bytes(path("p" + std::to_string(config::max_pointing_files + 1)), "max=40\n");
    EXPECT_FALSE(config::policy_target(path("p0").c_str(), target));
    EXPECT_EQ(target_of(path("p1")), path("p" + std::to_string(config::max_pointing_files + 1)));
}

TEST_F(PolicyTargetTest, AFileThatCannotBeReadIsItsOwnTarget) {
    // Failing to read is not an error here: the call still returns true and gives back the path it
    // was asked about.
    const std::string missing = path("missing.conf");
    EXPECT_EQ(target_of(missing), missing);
    // A pointer to a file that is not there names it: the save then fails on it, creating
    // nothing.
    const std::string main = path("tolvanic.conf");
    write_bytes(main, "config=" + missing + "\n");
    EXPECT_EQ(target_of(main), missing);
    // A folder is no policy file.
    std::filesystem::create_directories(folder / "dir");
    EXPECT_EQ(target_of((folder / "dir").string()), (folder / "dir").string());
}

}  // namespace
