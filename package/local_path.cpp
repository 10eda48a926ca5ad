#include "package/local_path.h"

#include <cstring>

namespace package {

namespace {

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

#undef TOLVANIC_NOT_LOCAL

// Drives substituted onto drives substituted onto ...: followed this deep.
constexpr int deepest_substitution = 4;

bool separator(char c) { return c == '\\' || c == '/'; }

bool letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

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
        return depth < deepest_substitution ? classify(target, drives, depth + 1) : unknown_drive;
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

const char *classify(const char *path, Drives &drives, int depth) {
    if (separator(path[0]) && separator(path[1])) {
        // \\?\ and \\.\ name paths past the usual processing; only a drive letter stays local.
        if ((path[2] == '?' || path[2] == '.') && separator(path[3])) {
            const char *rest = path + 4;
            if (starts_unc(rest))
                return network_path;
            if (letter(rest[0]) && rest[1] == ':' && (separator(rest[2]) || rest[2] == '\0'))
                return classify_drive(rest[0], drives, depth);
            return device_path;
        }
        return network_path;
    }
    if (letter(path[0]) && path[1] == ':')
        return classify_drive(path[0], drives, depth);
    return no_drive;
}

}  // namespace

const char *not_local_reason(const char *full_path, Drives &drives) noexcept {
    return classify(full_path, drives, 0);
}

}  // namespace package
