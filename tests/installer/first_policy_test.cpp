/*
 * Checks the policy texts that an installation can start from: one that only points to a shared
 * file, and the recommended one. Generated text is inspected as a string, then written to a
 * scratch folder and read back with load_params, so that writer and loader are held to the same
 * format. Two tables cover the neighbouring checks: which files count as pointing to a given
 * shared policy, and which paths may be named in one. Parameters are reset before each load and
 * freed after their values are compared.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/load.h"
#include "engine/params.h"
#include "engine/recommended.h"
#include "installer/first_policy.h"
#include "tests/common/scratch_folder.h"

using namespace std::string_literals;

namespace {

std::string owned(char *text) {
    const std::string copy = text != nullptr ? text : "<none>";
    std::free(text);
    return copy;
}

// The pointing file holds comments and one config= line, and loads what it names.
TEST(PointingPolicy, NamesTheSharedFileOnItsOneLine) {
    const std::string text = owned(pointing_policy_file("C:\\Windows\\SYSVOL\\domain\\Tolvanic\\tolvanic.conf"));
    EXPECT_TRUE(text.ends_with("\nconfig=C:\\Windows\\SYSVOL\\domain\\Tolvanic\\tolvanic.conf\n")) << text;
    // Counts the lines that are neither empty nor comments: "# a\nconfig=x\n" gives 1. A second
    // setting beside config= would make it 2.
    std::size_t words = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        if (!line.empty() && line[0] != '#')
            ++words;
        start = end + 1;
    }
    EXPECT_EQ(words, 1u);
    // The generator and the recogniser must agree, or a file written by one would not be known to
    // the other.
    EXPECT_TRUE(names_shared_policy(text.data(), text.size(), "C:\\Windows\\SYSVOL\\domain\\Tolvanic\\tolvanic.conf"));

    ScratchFolder folder("first-policy");
    const std::string shared = folder.path("shared.conf");
    const std::string local = folder.path("tolvanic.conf");
    write_file(shared, "min=disabled,24,13,10,9\n");
    write_file(local, owned(pointing_policy_file(shared.c_str())));
    PolicyParams params;
    reset_params(&params);
    char *reason = nullptr;
    ASSERT_EQ(load_params(&params, &reason, local.c_str()), 0) << owned(reason);
    // The list's first field, disabled, is min[0], so 24 from the shared file lands in min[1].
    EXPECT_EQ(params.quality.min[1], 24);
    free_params(&params);
}

TEST(PointingPolicy, RecognisesOnlyAFileThatNamesTheSameFileAlone) {
    const char *shared = "C:\\Sysvol\\Tolvanic\\tolvanic.conf";
    struct Case {
        const char *what;
        std::string text;
        bool names;
    };
    // Blanks, comments, CRLF line ends and letter case do not matter, but any other setting does,
    // before or after the line, and so does naming the file twice. An overlong line spoils the
    // match even when it is a comment.
    const Case cases[] = {
        {"the line alone", "config=C:\\Sysvol\\Tolvanic\\tolvanic.conf", true},
        {"comments and blanks around it", "# shared\r\n\r\n  config=C:\\Sysvol\\Tolvanic\\tolvanic.conf  \r\n# end\r\n", true},
        {"another letter case", "config=c:\\SYSVOL\\tolvanic\\TOLVANIC.CONF\n", true},
        {"another file", "config=C:\\Sysvol\\Tolvanic\\other.conf\n", false},
        {"a longer path", "config=C:\\Sysvol\\Tolvanic\\tolvanic.conf.old\n", false},
        {"a word beside it", "config=C:\\Sysvol\\Tolvanic\\tolvanic.conf\nmax=40\n", false},
        {"a word before it", "max=40\nconfig=C:\\Sysvol\\Tolvanic\\tolvanic.conf\n", false},
        {"named twice", "config=C:\\Sysvol\\Tolvanic\\tolvanic.conf\nconfig=C:\\Sysvol\\Tolvanic\\tolvanic.conf\n", false},
        {"a policy of its own", "min=disabled,20,12,9,9\nmax=64\n", false},
        {"comments alone", "# nothing\n", false},
        {"empty", "", false},
        {"a NUL in the line", "config=C:\\Sysvol\\Tolvanic\\tolvanic.conf\0x\n"s, false},
        {"a line too long", "# " + std::string(9000, 'x') + "\nconfig=C:\\Sysvol\\Tolvanic\\tolvanic.conf\n", false},
    };
    // Data and size are passed separately so that the bytes after an embedded NUL are seen too.
    // The s suffix on that case keeps them in the string.
    for (const Case &c : cases)
        EXPECT_EQ(names_shared_policy(c.text.data(), c.text.size(), shared), c.names) << c.what;
}

TEST(SharedPolicyPath, TakesFullLocalPathsThatAPolicyLineKeeps) {
    // Null means that the path is accepted; otherwise the result is a message.
    for (const char *good : {"C:\\Windows\\SYSVOL\\domain\\Tolvanic\\tolvanic.conf", "d:\\p.conf",
                             "C:\\Program Files\\Tolvanic policy\\domain.conf", "C:\\x\\a.b.conf"})
        EXPECT_EQ(shared_policy_path_problem(good), nullptr) << good;
    struct Case {
        std::string path;
        const char *said;
    };
    // A path must survive being written as one line of a policy file. A line break inside it would
    // start a new line, here max=999.conf, and "C:tolvanic.conf" depends on the current folder of
    // drive C.
    const Case cases[] = {
        {"", "No shared policy"},
        {"\\\\server\\SYSVOL\\domain\\tolvanic.conf", "local disk"},
        {"\\\\?\\C:\\Windows\\tolvanic.conf", "local disk"},
        {"Tolvanic\\tolvanic.conf", "local disk"},
        {"C:tolvanic.conf", "local disk"},
        {"C:/Windows/tolvanic.conf", "local disk"},
        {"1:\\tolvanic.conf", "local disk"},
        {"C:\\Windows\\", "file name"},
        {"C:\\Windows\\tolvanic.conf ", "file name"},
        {"C:\\Windows\\tolvanic.conf.", "file name"},
        {"C:\\Windows\\\\tolvanic.conf", "empty folder name"},
        {"C:\\Windows\\tolvanic\r\nmax=999.conf", "control character"},
        {"C:\\Windows\\tol\tvanic.conf", "control character"},
        {"C:\\Windows\\tolvanic?.conf", "cannot hold"},
        {"C:\\Windows\\a:b.conf", "cannot hold"},
        {"C:\\" + std::string(257, 'p'), "longer than 259"},
    };
    for (const Case &c : cases) {
        const char *problem = shared_policy_path_problem(c.path.c_str());
        // Must stop the test on null, because strstr may not be given a null pointer.
        ASSERT_NE(problem, nullptr) << c.path;
        EXPECT_NE(std::strstr(problem, c.said), nullptr) << c.path << ": " << problem;
    }
    // The longest path accepted: 3 characters of "C:\" and 256 more make 259. The table's last
    // case has one more and is refused.
    EXPECT_EQ(shared_policy_path_problem(("C:\\" + std::string(256, 'p')).c_str()), nullptr);
}

// The recommended policy loads back over the defaults.
TEST(RecommendedPolicy, LoadsAsItIsWritten) {
    char *problem = nullptr;
    const std::string text = owned(recommended_policy_file("C:\\Windows\\System32", &problem));
    EXPECT_EQ(problem, nullptr);
    ScratchFolder folder("first-policy");
    const std::string file = folder.path("tolvanic.conf");
    write_file(file, text);
    PolicyParams params;
    // Starts from the defaults, so settings that the file leaves out keep them.
    reset_params(&params);
    char *reason = nullptr;
    // A failed load does not end the test here, so free_params is still reached.
    EXPECT_EQ(load_params(&params, &reason, file.c_str()), 0) << owned(reason);
    // With the recommended match length and the predictable-parts rule, as the tool's.
    EXPECT_EQ(params.quality.match_length, recommended_match_length);
    EXPECT_EQ(params.quality.predictable_bits, recommended_predictable_bits);
    // The leading newline ties the match to the start of a line, so a commented-out setting would
    // not pass.
    EXPECT_NE(text.find("\npredictable=50\n"), std::string::npos) << text;
    free_params(&params);
    // An empty directory is refused: the result is null and problem receives a message, which
    // owned frees.
    EXPECT_EQ(recommended_policy_file("", &problem), nullptr);
    EXPECT_NE(owned(problem), "<none>");
}

}  // namespace
