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

    // Room for `size` more bytes at the end; returns where they go. Safe from any thread.
    std::uint64_t reserve(std::uint64_t size) { return end_.fetch_add(size); }
    // Positional writes and reads, safe from several threads at once.
    bool write_at(std::uint64_t offset, const void *data, std::size_t size, std::string &error);
    bool read_at(std::uint64_t offset, void *data, std::size_t size, std::string &error);

private:
    static constexpr std::intptr_t invalid = -1;
    std::intptr_t handle_ = invalid;
    std::atomic<std::uint64_t> end_{0};
};

}  // namespace fileio
