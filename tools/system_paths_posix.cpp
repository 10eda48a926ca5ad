/*
 * Gives a fixed path for the policy file, finds the password list relative to the running program,
 * and tells a missing file from other trouble by errno.
 */
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

#include "engine/recommended.h"
#include "tools/system_paths.h"

std::string system_policy_path() { return "/etc/tolvanic.conf"; }

std::string common_list_path() {
    std::error_code error;
    // Without an absolute link target from /proc, the folder fixed at build time is used.
    const std::filesystem::path tool = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !tool.is_absolute())
        return std::string(TOLVANIC_INSTALLED_DATA_DIR "/") + common_list_name;
    return (tool.parent_path() / TOLVANIC_DATA_FROM_BIN / common_list_name)
        .lexically_normal()
        .string();
}

bool file_is_missing(const std::string &path) {
    struct stat status;
    // ENOTDIR means that a parent in the path is not a folder. A dangling link counts as missing
    // too, since stat follows links.
    return stat(path.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR);
}
