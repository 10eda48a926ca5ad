// Wiping of secrets: an overwrite with zeros that the compiler cannot drop as a dead store.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "engine/alloc.h"

void secure_wipe(void *buffer, std::size_t length);

// Overwrites the stack just below the caller's frame, where the calls it has finished may have
// left copies of a secret (arguments passed by value, spilled registers). Callers run it after
// a call that worked on a secret deep inside, before they return.
void wipe_stack_below();

// Wipes the whole allocation that `text` was given by malloc (engine_alloc, strdup, ...), not
// just the bytes up to its terminator, and frees it; nullptr is ignored.
void wipe_and_free(void *text);

// The one buffer for a secret (a password in any encoding, its working copies, random draws,
// digests): zeroed when made and wiped in full when it is released, replaced or goes out of
// scope. WipedBuffer<T, N> holds N elements in place; WipedBuffer<T> holds as many as
// allocate() asks for, on the heap through engine_alloc, so that a failed allocation is a
// result and never an exception.
template <typename T, std::size_t N = 0>
class WipedBuffer {
  public:
    WipedBuffer() { secure_wipe(data_, sizeof data_); }
    ~WipedBuffer() { secure_wipe(data_, sizeof data_); }
    WipedBuffer(const WipedBuffer &) = delete;
    WipedBuffer &operator=(const WipedBuffer &) = delete;

    T *data() { return data_; }
    const T *data() const { return data_; }
    static constexpr std::size_t size() { return N; }
    static constexpr std::size_t bytes() { return sizeof(T) * N; }
    T &operator[](std::size_t i) { return data_[i]; }
    const T &operator[](std::size_t i) const { return data_[i]; }
    char *text() { return reinterpret_cast<char *>(data_); }
    const char *text() const { return reinterpret_cast<const char *>(data_); }

  private:
    T data_[N];
};

template <typename T>
class WipedBuffer<T, 0> {
  public:
    WipedBuffer() = default;
    ~WipedBuffer() { release(); }
    WipedBuffer(const WipedBuffer &) = delete;
    WipedBuffer &operator=(const WipedBuffer &) = delete;

    // Room for `count` elements, all zero, in place of what the buffer held (wiped). False,
    // with an empty buffer, when memory is lacking or the size cannot be counted.
    bool allocate(std::size_t count) {
        release();
        if (count == 0 || count > static_cast<std::size_t>(-1) / sizeof(T))
            return false;
        data_ = static_cast<T *>(engine_alloc(count * sizeof(T)));
        if (data_ == nullptr)
            return false;
        secure_wipe(data_, count * sizeof(T));
        size_ = count;
        return true;
    }
    // Room for `count` elements (more than it holds), keeping the ones it holds; the old
    // allocation is wiped. False, with the buffer unchanged, when memory is lacking.
    bool grow(std::size_t count) {
        if (count <= size_ || count > static_cast<std::size_t>(-1) / sizeof(T))
            return false;
        T *grown = static_cast<T *>(engine_alloc(count * sizeof(T)));
        if (grown == nullptr)
            return false;
        secure_wipe(grown, count * sizeof(T));
        if (data_ != nullptr)
            std::memcpy(grown, data_, size_ * sizeof(T));
        release();
        data_ = grown;
        size_ = count;
        return true;
    }
    // Takes over a buffer of `count` elements allocated with malloc (engine_alloc); nullptr
    // leaves the buffer empty.
    void adopt(T *buffer, std::size_t count) {
        release();
        data_ = buffer;
        size_ = buffer != nullptr ? count : 0;
    }
    void release() {
        if (data_ != nullptr) {
            secure_wipe(data_, size_ * sizeof(T));
            std::free(data_);
        }
        data_ = nullptr;
        size_ = 0;
    }

    explicit operator bool() const { return data_ != nullptr; }
    T *data() { return data_; }
    const T *data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t bytes() const { return size_ * sizeof(T); }
    T &operator[](std::size_t i) { return data_[i]; }
    const T &operator[](std::size_t i) const { return data_[i]; }
    char *text() { return reinterpret_cast<char *>(data_); }
    const char *text() const { return reinterpret_cast<const char *>(data_); }

  private:
    T *data_ = nullptr;
    std::size_t size_ = 0;
};
