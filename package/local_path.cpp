/*
 * Decides whether a written-out path stays on local fixed disks, giving nullptr or a constant
 * reason. The path's form is judged first, then its drive, then each folder on the way for
 * symbolic links. A substituted drive or a link yields a new path that goes through the same steps
 * again, one level deeper, until a reason is found or nothing redirects any more. Nothing is kept
 * between calls; outside facts come through Drives.
 */
#include "package/local_path.h"

#include <cstring>

namespace package {

namespace {

// The pieces join at compile time, so `kind` must be a string literal.
#define TOLVANIC_NOT_LOCAL(kind)                                                                \
    "not on a local fixed disk (" kind "); the password filter reads its policy, lists and " \
    "filter only from this computer's fixed disks"

constexpr char network_path[] = TOLVANIC_NOT_LOCAL("a network path");
constexpr char device_path[] = TOLVANIC_NOT_LOCAL("a device or volume path");
constexpr char no_drive[] = TOLVANIC_NOT_LOCAL("no drive letter");
constexpr char network_drive[] = TOLVANIC_NOT_LOCAL("a network drive");
constexpr char removable_drive[] = TOLVANIC_NOT_LOCAL("a removable drive");
constexpr char optical_drive[] = TOLVANIC_NOT_LOCAL("a CD or DVD drive");
constexpr char ram_disk[] = TOLVANIC_NOT_LOCAL("a RAM disk");
constexpr char missing_drive[] = TOLVANIC_NOT_LOCAL("a drive that is not there");
constexpr char unknown_drive[] = TOLVANIC_NOT_LOCAL("a drive of unknown kind");
constexpr char substituted_network[] =
    TOLVANIC_NOT_LOCAL("a drive substituted onto a network path");
constexpr char linked_network[] = TOLVANIC_NOT_LOCAL("a symbolic link onto a network path");
constexpr char too_deep[] = TOLVANIC_NOT_LOCAL("links and substituted drives too deep to follow");

#undef TOLVANIC_NOT_LOCAL

// Substituted drives and symbolic links that lead to others: followed this deep.
constexpr int deepest_redirection = 8;
// Each level of classify_links holds about four times this on the stack, and levels nest, so
// raising it or the depth limit costs stack.
constexpr std::size_t longest_path = 4096;

bool separator(char c) { return c == '\\' || c == '/'; }

bool letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The tests stop at the first mismatch, so a text shorter than four characters is not read past
// its NUL.
bool starts_unc(const char *text) {
    return (text[0] == 'U' || text[0] == 'u') && (text[1] == 'N' || text[1] == 'n') &&
           (text[2] == 'C' || text[2] == 'c') && separator(text[3]);
}

const char *classify(const char *path, Drives &drives, int depth);

const char *classify_drive(char drive, Drives &drives, int depth) {
    char target[1024];
    if (drives.substituted(drive, target, sizeof target)) {
        target[sizeof target - 1] = '\0';
        if (starts_unc(target))
            return substituted_network;
        // Depths 0 to 7 may go one further and depth 8 may not, which also ends a cycle of drives
        // or links.
        return depth < deepest_redirection ? classify(target, drives, depth + 1) : too_deep;
    }
    switch (drives.kind(drive)) {
    case DriveKind::fixed: return nullptr;
    case DriveKind::network: return network_drive;
    case DriveKind::removable: return removable_drive;
    case DriveKind::optical: return optical_drive;
    case DriveKind::ram_disk: return ram_disk;
    case DriveKind::missing: return missing_drive;
    case DriveKind::unknown: return unknown_drive;
    }
    return unknown_drive;
}

// The path from its drive letter on, when the drive is a local fixed disk: each folder on the
// way and the file itself may be a symbolic link that leads elsewhere.
const char *classify_links(const char *path, Drives &drives, int depth) {
    const std::size_t length = std::strlen(path);
    if (length >= longest_path)
        return too_deep;
    char prefix[longest_path];
    char target[longest_path];
    char next[2 * longest_path + 2];
    // Shortest prefix first: for C:\a\b.txt, C:\a and then the whole path. A folder that leads to
    // the network is thus refused before anything below it is looked up.
    for (std::size_t end = 3; end <= length; ++end) {
        if (end < length && !separator(path[end]))
            continue;
        std::memcpy(prefix, path, end);
        prefix[end] = '\0';
        bool relative = false;
        if (!drives.symbolic_link(prefix, target, sizeof target, &relative))
            continue;
        target[sizeof target - 1] = '\0';
        if (depth >= deepest_redirection)
            return too_deep;
        const char *rest = path + end;
        // With C:\a\l a link to x, C:\a\l\f.txt becomes C:\a\x\f.txt.
        if (relative) {
            // From the folder that holds the link.
            std::size_t folder = end;
            while (folder > 0 && !separator(prefix[folder - 1]))
                --folder;
            std::memcpy(next, prefix, folder);
            next[folder] = '\0';
            std::strcat(next, target);
        } else {
            if (starts_unc(target) || (separator(target[0]) && separator(target[1])))
                return linked_network;
            std::strcpy(next, target);
        }
        std::strcat(next, rest);
        // Only the first link is replaced here; later ones are found when the new path is walked
        // from its start.
        return classify(next, drives, depth + 1);
    }
    return nullptr;
}

const char *classify(const char *path, Drives &drives, int depth) {
    if (separator(path[0]) && separator(path[1])) {
        // \\?\ and \\.\ name paths past the usual processing; only a drive letter stays local.
        if ((path[2] == '?' || path[2] == '.') && separator(path[3])) {
            const char *rest = path + 4;
            if (starts_unc(rest))
                return network_path;
            // The depth stays as it is: the rest starts with a letter, so this branch cannot be
            // entered twice in a row.
            if (letter(rest[0]) && rest[1] == ':' && (separator(rest[2]) || rest[2] == '\0'))
                return classify(rest, drives, depth);
            return device_path;
        }
        return network_path;
    }
    if (!letter(path[0]) || path[1] != ':')
        return no_drive;
    // The drive must pass before classify_links runs, so no link lookup touches a refused drive.
    // For a substituted drive this judges its target folder; links below that folder are found by
    // the walk that follows.
    if (const char *reason = classify_drive(path[0], drives, depth))
        return reason;
    return classify_links(path, drives, depth);
}

}  // namespace

const char *not_local_reason(const char *full_path, Drives &drives) noexcept {
    return classify(full_path, drives, 0);
}

}  // namespace package
