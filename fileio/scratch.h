// A file for data that only one run of a program needs (the sorted runs of a large filter
// build): it has no name, or loses it as soon as it is made (Windows: it is deleted when it
// is closed), so that it goes away however the program ends.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace fileio {

class ScratchFile {
public:
    ScratchFile() = default;
    ~ScratchFile() { close(); }
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;

    // Makes the file in `folder` (with its separator; empty: the current folder).
    bool create(const std::string &folder, std::string &error);
    void close();
    bool is_open() const { return handle_ != invalid; }

    // Room for `size` more bytes at the end; returns where they go, a multiple of
    // write_alignment. Safe from any thread.
    std::uint64_t reserve(std::uint64_t size) {
        return end_.fetch_add((size + write_alignment - 1) / write_alignment * write_alignment);
    }
    // Positional writes and reads, safe from several threads at once. On Linux a write goes
    // past the system's cache as far as its start and length are multiples of write_alignment
    // (the data's address too) and the file system takes that: the build's spilled runs are
    // read back once, and a cache page for each 4 KiB of them only costs time (a build of
    // 100,000,000 entries within 512 MB on 15 threads: 3.5 s instead of 4.5 s,
    // bench/filter_scale.sh; see NewFile::write_uncached).
    static constexpr std::size_t write_alignment = 4096;
    bool write_at(std::uint64_t offset, const void *data, std::size_t size, std::string &error);
    bool read_at(std::uint64_t offset, void *data, std::size_t size, std::string &error);

private:
    bool create_file(const std::string &folder, std::string &error);

    static constexpr std::intptr_t invalid = -1;
    std::intptr_t handle_ = invalid;
    std::intptr_t uncached_ = invalid;  // the same file opened past the cache, where it can be
    std::atomic<std::uint64_t> end_{0};
};

}  // namespace fileio
