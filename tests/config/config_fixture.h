// Files and records for the tests of Configuration: a fresh folder per test, policy records
// built from option words, and reading files back.
#pragma once

#include "engine/load.h"
#include "engine/params.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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
    void SetUp() override {
        static std::atomic<unsigned> counter{0};
        folder = std::filesystem::temp_directory_path() /
                 ("tolvanic-config-" + std::to_string(counter++) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        remove_folder();  // a run that stopped half-way may have left it
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { remove_folder(); }

    // Removes the folder, read-only files in it included.
    void remove_folder() const {
        std::error_code ignored;
        for (auto &entry : std::filesystem::recursive_directory_iterator(folder, ignored))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(folder, ignored);
    }

    std::string path(const std::string &name) const { return (folder / name).string(); }

    // Writes the bytes unchanged.
    static void write_bytes(const std::string &file, const std::string &bytes) {
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // The file's bytes, or "<missing>".
    static std::string bytes_of(const std::string &file) {
        std::ifstream in(file, std::ios::binary);
        if (!in) return "<missing>";
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The file's text as text mode reads it (one "\n" per line end), or "<missing>".
    static std::string text_of(const std::string &file) {
        std::FILE *f = std::fopen(file.c_str(), "r");
        if (f == nullptr) return "<missing>";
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

    std::filesystem::path folder;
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
