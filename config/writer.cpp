#include "config/writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/policy_text.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Writes the text and makes sure it reached the disk before anything replaces the old file.
bool write_durably(const char *path, const char *text) {
    std::FILE *file = std::fopen(path, "w");
    if (file == nullptr) return false;
    const std::size_t length = std::strlen(text);
    bool ok = std::fwrite(text, 1, length, file) == length;
    ok = std::fflush(file) == 0 && ok;
#ifdef _WIN32
    ok = ok && _commit(_fileno(file)) == 0;
#else
    ok = ok && fsync(fileno(file)) == 0;
#endif
    return std::fclose(file) == 0 && ok;
}

// The old policy file must be there and writable: a save never creates the policy where
// there was none, and never overrides a file made read-only on purpose.
bool policy_replaceable(const char *path) {
#ifdef _WIN32
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0;
#else
    struct stat status;
    return stat(path, &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & S_IWUSR) != 0;
#endif
}

// Puts the new file in the old one's place in one step, so that a failure leaves the old file.
// The filter package and the other programs read the policy file for a moment now and then,
// and an open reader denies the replacement: a sharing failure is tried again for about a
// second before the save gives up.
bool replace_file(const char *from, const char *to) {
#ifdef _WIN32
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
            return true;
        DWORD error = GetLastError();
        if (attempt == 20 || (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED))
            return false;
        Sleep(50);
    }
#else
    return std::rename(from, to) == 0;
#endif
}

}  // namespace

bool write_params(const char *policy_path, const char *temp_path, const PolicyParams *params) {
    if (policy_path == nullptr || temp_path == nullptr || params == nullptr) return false;
    std::unique_ptr<char, void (*)(void *)> text(
        policy_text(params, PolicyTextForm::saved, nullptr), std::free);
    if (!text || !write_durably(temp_path, text.get())) return false;
    if (!policy_replaceable(policy_path)) return false;
    return replace_file(temp_path, policy_path);
}
