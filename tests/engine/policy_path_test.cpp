/*
 * Checks how policy_path_in joins a directory and the file name, what it refuses, and how exactly
 * it counts the capacity.
 */
#include "engine/policy_path.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

TEST(PolicyPath, JoinsTheSystemDirectoryAndTheFileName) {
    // The last two rows sit on either side of the limit: the path has 24 characters, so with its
    // NUL it fits in 25 bytes but not in 24.
    struct Case {
        const char *directory;
        std::size_t capacity;
        const char *path;  // nullptr: no path
    } cases[] = {
        {"C:\\Windows\\system32", 388, "C:\\Windows\\system32\\tolvanic.conf"},
        {"C:\\", 388, "C:\\tolvanic.conf"},
        {"", 388, nullptr},
        {"C:\\Windows", 25, "C:\\Windows\\tolvanic.conf"},
        {"C:\\Windows", 24, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.directory);
        char path[388] = "stale";
        const bool made = policy_path_in(c.directory, path, c.capacity);
        EXPECT_EQ(made, c.path != nullptr);
        if (c.path != nullptr) {
            EXPECT_STREQ(path, c.path);
        }
    }
}

}  // namespace
