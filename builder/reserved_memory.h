// A large block of address space that takes memory only as far as it is used: a build may
// hold half of the machine's memory for its runs without taking any of it before its input
// needs it (on Windows without charging it to the system's commit limit either).
#pragma once

#include <cstddef>

class ReservedMemory {
public:
    ReservedMemory() = default;
    ~ReservedMemory() { release(); }
    ReservedMemory(const ReservedMemory &) = delete;
    ReservedMemory &operator=(const ReservedMemory &) = delete;

    // Reserves `bytes`; false when the address space is lacking.
    bool reserve(std::size_t bytes);
    // Makes [offset, offset + bytes) of the reservation usable; false when memory is lacking.
    bool commit(std::size_t offset, std::size_t bytes);
    void release();
    // Takes over `other`'s reservation, in place of its own (released); `other` is left empty.
    void take(ReservedMemory &other) {
        release();
        data_ = other.data_;
        size_ = other.size_;
        other.data_ = nullptr;
        other.size_ = 0;
    }
    void *data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    void *data_ = nullptr;
    std::size_t size_ = 0;
};
