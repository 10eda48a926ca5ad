// Files and records for the tests of Configuration: a fresh folder per test, policy records
// built from option words, and reading files back.
#pragma once

#include "engine/load.h"
#include "engine/params.h"
#include "tests/common/scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>

// A record that releases its texts.
struct Policy {
    PolicyParams params;
    Policy() { reset_params(&params); }
    // The defaults with these option words applied in order.
    Policy(std::initializer_list<const char *> words) : Policy() {
        for (const char *word : words) {
            char *reason = nullptr;
            EXPECT_EQ(parse_params(&params, &reason, word), 0) << word;
            std::free(reason);
        }
    }
    ~Policy() { free_params(&params); }
    Policy(const Policy &) = delete;
    Policy &operator=(const Policy &) = delete;
    QualityParams &q() { return params.quality; }
    // Sets a path text as the dialog stores it (an owned copy; "" stays an empty text).
    static void set_path(char *&field, const std::string &text) {
        std::free(field);
        field = static_cast<char *>(std::malloc(text.size() + 1));
        std::memcpy(field, text.c_str(), text.size() + 1);
    }
};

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
