// A fresh folder of its own for test files, removed with everything in it when it goes.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>

// What read_file gives for a file that cannot be opened.
inline const std::string missing_file = "<missing>";

// Writes the bytes unchanged (no line-end translation).
inline void write_file(const std::string &file, const std::string &bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The file's bytes, or missing_file.
inline std::string read_file(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return missing_file;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ScratchFolder {
public:
    // `label` names the folder, so that one left behind by a killed run says whose it was.
    explicit ScratchFolder(const std::string &label = "scratch") {
        static std::atomic<unsigned> counter{0};
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        // Test programs run side by side: a name is taken only by the one that creates it.
        for (;;) {
            auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
            folder_ = base / ("tolvanic-" + label + "-" + std::to_string(std::random_device{}()) +
                              "-" + std::to_string(stamp) + "-" + std::to_string(counter++));
            if (std::filesystem::create_directory(folder_)) break;
        }
    }
    ~ScratchFolder() {
        // Read-only files are made writable first: Windows refuses to delete them.
        std::error_code ignored;
        for (auto &entry : std::filesystem::recursive_directory_iterator(folder_, ignored))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(folder_, ignored);
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    const std::filesystem::path &folder() const { return folder_; }
    std::string path(const std::string &name) const { return (folder_ / name).string(); }
    // Writes `bytes` exactly as they are and returns the file's path.
    std::string write(const std::string &name, const std::string &bytes) const {
        write_file(path(name), bytes);
        return path(name);
    }
    // The bytes of `name`, or missing_file.
    std::string read(const std::string &name) const { return read_file(path(name)); }

private:
    std::filesystem::path folder_;
};
