// Files for the tests of Configuration: a fresh folder per test, reading files back, and loading
// them as policies.
#pragma once

#include "engine/load.h"
#include "engine/params.h"
#include "tests/common/scratch_folder.h"
#include "tests/engine/policy_testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

class ConfigFiles : public ::testing::Test {
protected:
    std::string path(const std::string &name) const { return scratch.path(name); }

    static void write_bytes(const std::string &file, const std::string &bytes) {
        write_file(file, bytes);
    }
    // The file's bytes, or "<missing>".
    static std::string bytes_of(const std::string &file) { return read_file(file); }
    // The file's text as text mode reads it (one "\n" per line end), or "<missing>".
    static std::string text_of(const std::string &file) {
        std::FILE *f = std::fopen(file.c_str(), "r");
        if (f == nullptr) return missing_file;
        std::string text;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
        std::fclose(f);
        return text;
    }
    static bool exists(const std::string &file) { return std::filesystem::exists(file); }

    static void make_read_only(const std::string &file) {
        std::filesystem::permissions(file,
                                     std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_write |
                                         std::filesystem::perms::others_write,
                                     std::filesystem::perm_options::remove);
    }

    ScratchFolder scratch{"config"};
    const std::filesystem::path &folder = scratch.folder();
};

// Loads a policy file over the defaults; the loader's reason on failure.
inline ::testing::AssertionResult load_into(PolicyParams &params, const std::string &file) {
    char *reason = nullptr;
    int result = load_params(&params, &reason, file.c_str());
    std::string text = reason != nullptr ? reason : "";
    std::free(reason);
    if (result == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << text;
}
