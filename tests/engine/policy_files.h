// A fresh temporary folder for the policy files of one test, removed at its end.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

class PolicyFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        static std::atomic<unsigned> counter{0};
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        folder_ = std::filesystem::temp_directory_path() /
                  ("tolvanic-test-" + std::to_string(stamp) + "-" + std::to_string(std::random_device{}()) +
                   "-" + std::to_string(counter++));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // The path of `name` in the folder, as the loader is given it.
    std::string path(const std::string &name) const { return (folder_ / name).string(); }

    // Writes `bytes` exactly as they are (no line-end translation) and returns the path.
    std::string write(const std::string &name, const std::string &bytes) const {
        std::ofstream out(folder_ / name, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path(name);
    }

    std::filesystem::path folder_;
};
