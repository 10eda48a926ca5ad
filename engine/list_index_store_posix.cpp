#include "engine/list_index_store_platform.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/list_index_file.h"
#include "engine/list_index_layout.h"

namespace {

// Owned by the effective user, and no one else may write it.
bool own(const struct stat &status) {
    return status.st_uid == geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The folder, opened when it is a trusted folder (not through a symbolic link).
int open_folder(const char *folder) {
    const int descriptor = ::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return -1;
    struct stat status;
    if (::fstat(descriptor, &status) != 0 || !S_ISDIR(status.st_mode) || !own(status)) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

bool join(char *out, std::size_t size, const char *a, const char *b) {
    const std::size_t la = std::strlen(a), lb = std::strlen(b);
    if (la + lb + 1 > size)
        return false;
    std::memcpy(out, a, la);
    std::memcpy(out + la, b, lb + 1);
    return true;
}

// Makes `folder` when missing, and the one above it when that is missing too (~/.cache).
bool make_folder(const char *folder) {
    if (::mkdir(folder, 0700) == 0 || errno == EEXIST)
        return true;
    if (errno != ENOENT)
        return false;
    char parent[4096];
    if (!join(parent, sizeof parent, folder, ""))
        return false;
    char *slash = std::strrchr(parent, '/');
    if (slash == nullptr || slash == parent)
        return false;
    *slash = 0;
    if (::mkdir(parent, 0700) != 0 && errno != EEXIST)
        return false;
    return ::mkdir(folder, 0700) == 0 || errno == EEXIST;
}

// A folder that the environment names as the user's own, and is: root run with another
// user's HOME (su without "-", sudo -E) must neither leave its files in that user's folders
// (a ~/.cache of root's, which that user's programs then cannot write) nor follow the links
// that user put there.
bool users_own(const char *folder) {
    struct stat status;
    return folder != nullptr && folder[0] == '/' && ::stat(folder, &status) == 0 &&
           S_ISDIR(status.st_mode) && status.st_uid == geteuid();
}

}  // namespace

bool store_folder(char *folder, std::size_t size) {
    const char *chosen = std::getenv("TOLVANIC_CACHE_DIR");
    bool ok = false;
    if (chosen != nullptr && chosen[0] == '/') {
        ok = join(folder, size, chosen, "");
    } else if (const char *xdg = std::getenv("XDG_CACHE_HOME"); users_own(xdg)) {
        ok = join(folder, size, xdg, "/tolvanic");
    } else {
        const char *home = std::getenv("HOME");
        if (!users_own(home)) {
            const passwd *account = ::getpwuid(geteuid());
            home = account != nullptr ? account->pw_dir : nullptr;
        }
        ok = home != nullptr && home[0] == '/' && join(folder, size, home, "/.cache/tolvanic");
    }
    if (!ok) {
        folder[0] = 0;
        return false;
    }
    // Made when an index is first kept there, so that a process that keeps none leaves none.
    return true;
}

void *map_stored_index(const char *folder, const char *name, std::size_t limit,
                       std::size_t *size, IndexBlock *kind) {
    *size = 0;
    *kind = IndexBlock::mapped;
    const int directory = open_folder(folder);
    if (directory < 0)
        return nullptr;
    const int descriptor =
        ::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    ::close(directory);
    if (descriptor < 0)
        return nullptr;
    struct stat status;
    void *block = nullptr;
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1 &&
        own(status) && status.st_size > 0 && static_cast<std::uint64_t>(status.st_size) <= limit) {
        // Private: a change of the file after this (none of ours rewrites one in place) is
        // not seen through the mapping's pages already read. Files of ours are replaced by
        // renaming, never truncated, so the mapping's pages stay.
        block = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE,
                       descriptor, 0);
        if (block == MAP_FAILED)
            block = nullptr;
        else
            *size = static_cast<std::size_t>(status.st_size);
    }
    ::close(descriptor);
    return block;
}

void unmap_stored_index(void *block, std::size_t size) { ::munmap(block, size); }

namespace {

// A writer's own name for its file beside the index: "<index name>.<process>.<count>.new".
bool writer_name(const char *entry, long *process) {
    const char *dot = std::strstr(entry, ".index.");
    if (dot == nullptr || dot - entry != 40)
        return false;
    char *end = nullptr;
    const long number = std::strtol(dot + 7, &end, 10);
    if (end == dot + 7 || *end != '.' || number <= 0)
        return false;
    const char *count = end + 1;
    while (*count >= '0' && *count <= '9')
        ++count;
    if (count == end + 1 || std::strcmp(count, ".new") != 0)
        return false;
    *process = number;
    return true;
}

// Files of writers whose process has gone: one stopped by a signal while its file had a name
// would otherwise lie there for good, as large as the index.
void remove_leftovers(int directory) {
    const int listing = ::dup(directory);
    if (listing < 0)
        return;
    DIR *entries = ::fdopendir(listing);
    if (entries == nullptr) {
        ::close(listing);
        return;
    }
    while (const dirent *entry = ::readdir(entries)) {
        long process = 0;
        if (writer_name(entry->d_name, &process) &&
            ::kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH)
            ::unlinkat(directory, entry->d_name, 0);
    }
    ::closedir(entries);
}

// The new file: unnamed in the folder where the system can (nothing is left however the
// writer ends), else under `temporary`, which is then `*named`.
int create_index_file(int directory, const char *temporary, bool *named) {
    *named = false;
#ifdef O_TMPFILE
    const int unnamed = ::openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (unnamed >= 0)
        return unnamed;
#endif
    *named = true;
    return ::openat(directory, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
}

// Gives the unnamed file its name, once written in full.
bool name_index_file(int descriptor, int directory, const char *temporary) {
#ifdef AT_EMPTY_PATH
    if (::linkat(descriptor, "", directory, temporary, AT_EMPTY_PATH) == 0)
        return true;
#endif
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", descriptor);
    return ::linkat(AT_FDCWD, self, directory, temporary, AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

bool store_index(const char *folder, const char *name, const ListIndex *index) {
    if (index == nullptr || index->state != ListIndexState::ready || !index->complete ||
        !index->settled)
        return false;
    if (!make_folder(folder))
        return false;
    const int directory = open_folder(folder);
    if (directory < 0)
        return false;
    remove_leftovers(directory);
    // A name of its own beside the file, so that two writers never share one.
    char temporary[96];
    static std::atomic<unsigned> counter{0};
    std::snprintf(temporary, sizeof temporary, "%.47s.%ld.%u.new", name,
                  static_cast<long>(::getpid()), ++counter);
    bool named = false;
    const int descriptor = create_index_file(directory, temporary, &named);
    bool written = false;
    if (descriptor >= 0) {
        // Written through a stream of its own, so that the descriptor outlives it for the link.
        const int writing = ::dup(descriptor);
        std::FILE *file = writing >= 0 ? ::fdopen(writing, "wb") : nullptr;
        if (file != nullptr) {
            written = write_list_index_file(index, file);
            written = std::fclose(file) == 0 && written;
        } else if (writing >= 0) {
            ::close(writing);
        }
        if (written && !named) {
            named = name_index_file(descriptor, directory, temporary);
            written = named;
        }
        ::close(descriptor);
        written = written && ::renameat(directory, temporary, directory, name) == 0;
        if (!written && named)
            ::unlinkat(directory, temporary, 0);
    }
    ::close(directory);
    return written;
}
