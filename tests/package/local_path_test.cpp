/*
 * Runs package::not_local_reason over a table of path spellings and compares the answer with the
 * expected refusal, or with null for a path that is allowed. A fake set of drives takes the place
 * of the real machine and answers from fixed tables what kind a drive letter is, what it is
 * substituted onto and where a symbolic link leads. The function under test asks the fake as it
 * goes, so paths through substituted drives and links come out right only if those are followed.
 * The fake keeps no state that a case could change, so the order of the cases does not matter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "package/local_path.h"

using package::DriveKind;

namespace {

// C: and D: fixed, N: a network drive, E: removable, R: optical, M: a RAM disk, X: not there,
// S: substituted onto a folder of C:, T: onto a network share, U: onto S:, V: onto a share
// named with \\?\UNC\, W: onto itself.
class FakeDrives : public package::Drives {
  public:
    DriveKind kind(char letter) noexcept override {
        // Clearing bit 0x20 turns an ASCII lower case letter into its capital: d (0x64) becomes D
        // (0x44), so both spellings get one answer.
        switch (letter & ~0x20) {
        case 'C': case 'D': return DriveKind::fixed;
        case 'N': return DriveKind::network;
        case 'E': return DriveKind::removable;
        case 'R': return DriveKind::optical;
        case 'M': return DriveKind::ram_disk;
        case 'X': return DriveKind::missing;
        // The substituted letters S to W land here as well as Q, so S:\words.txt can be allowed
        // only by way of its target on C:, while Q: has no target and stays refused.
        default: return DriveKind::unknown;
        }
    }
    bool substituted(char letter, char *target, std::size_t size) noexcept override {
        // U: takes two steps, to S:\inner and on to C:\policies\inner, while W: leads back to
        // itself without end, so following has to stop at some depth.
        static const std::map<char, std::string> folders = {
            {'S', "C:\\policies"}, {'T', "UNC\\server\\share\\policies"}, {'U', "S:\\inner"},
            {'V', "unc\\server\\share"}, {'W', "W:\\again"}};
        auto found = folders.find(static_cast<char>(letter & ~0x20));
        if (found == folders.end())
            return false;
        std::snprintf(target, size, "%s", found->second.c_str());
        return true;
    }
    // C:\share and C:\lists\far lead to a network share, C:\lists\near to D:\lists,
    // C:\lists\up to ..\other (relative), C:\loop to itself, S:\inner\out (through the
    // substituted drive) to a share, C:\words.lnk to C:\lists\far\words.txt.
    bool symbolic_link(const char *path, char *target, std::size_t size,
                       bool *relative) noexcept override {
        static const std::map<std::string, std::pair<std::string, bool>> links = {
            {"C:\\share", {"UNC\\server\\share", false}},
            {"C:\\lists\\far", {"\\\\server\\share\\lists", false}},
            {"C:\\lists\\near", {"D:\\lists", false}},
            {"C:\\lists\\up", {"..\\other", true}},
            {"C:\\loop", {"C:\\loop", false}},
            {"S:\\inner\\out", {"UNC\\server\\x", false}},
            {"C:\\words.lnk", {"C:\\lists\\far\\words.txt", false}},
        };
        auto found = links.find(path);
        if (found == links.end())
            return false;
        std::snprintf(target, size, "%s", found->second.first.c_str());
        *relative = found->second.second;
        return true;
    }
};

TEST(LocalPathRule, OnlyLocalFixedDisksAreAllowed) {
    struct Case {
        const char *path;
        const char *kind;  // nullptr: allowed
    };
    const Case cases[] = {
        {"C:\\Windows\\System32\\tolvanic.conf", nullptr},
        {"d:/lists/words.txt", nullptr},
        {"\\\\?\\C:\\Windows\\tolvanic.conf", nullptr},
        {"\\\\.\\D:\\lists\\words.txt", nullptr},
        {"S:\\words.txt", nullptr},
        {"U:\\words.txt", nullptr},
        {"\\\\server\\share\\words.txt", "a network path"},
        {"//server/share/words.txt", "a network path"},
        {"\\/server/share/words.txt", "a network path"},
        {"\\\\?\\UNC\\server\\share\\words.txt", "a network path"},
        {"\\\\?\\unc/server/share/words.txt", "a network path"},
        {"\\\\.\\pipe\\words", "a device or volume path"},
        {"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\words.txt", "a device or volume path"},
        {"\\\\?\\GLOBALROOT\\Device\\Mup\\server\\share", "a device or volume path"},
        {"N:\\words.txt", "a network drive"},
        {"E:\\words.txt", "a removable drive"},
        {"R:\\words.txt", "a CD or DVD drive"},
        {"M:\\words.txt", "a RAM disk"},
        {"X:\\words.txt", "a drive that is not there"},
        {"Q:\\words.txt", "a drive of unknown kind"},
        {"T:\\words.txt", "a drive substituted onto a network path"},
        {"V:\\words.txt", "a drive substituted onto a network path"},
        {"W:\\words.txt", "links and substituted drives too deep to follow"},
        {"C:\\lists\\near\\words.txt", nullptr},
        {"C:\\lists\\up\\words.txt", nullptr},
        {"C:\\lists\\nearly\\words.txt", nullptr},
        {"C:\\share\\words.txt", "a symbolic link onto a network path"},
        {"C:\\share", "a symbolic link onto a network path"},
        {"C:\\lists\\far\\words.txt", "a symbolic link onto a network path"},
        {"C:\\words.lnk", "a symbolic link onto a network path"},
        {"S:\\inner\\out\\words.txt", "a symbolic link onto a network path"},
        {"\\\\?\\C:\\share\\words.txt", "a symbolic link onto a network path"},
        {"C:\\loop\\words.txt", "links and substituted drives too deep to follow"},
        {"words.txt", "no drive letter"},
        {"", "no drive letter"},
    };
    FakeDrives drives;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const char *reason = package::not_local_reason(c.path, drives);
        if (c.kind == nullptr) {
            EXPECT_EQ(reason, nullptr) << reason;
            continue;
        }
        // ASSERT, since building a std::string from null below would be undefined. A failure here
        // ends the test, so the rest of the table is not run.
        ASSERT_NE(reason, nullptr);
        EXPECT_EQ(std::string(reason), std::string("not on a local fixed disk (") + c.kind +
                                           "); the password filter reads its policy, lists and "
                                           "filter only from this computer's fixed disks");
    }
}

}  // namespace
