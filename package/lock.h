// The package's one lock: a slim reader/writer lock on Windows, which needs no runtime of its
// own (the C++ library's std::mutex there comes with a threads runtime that installs
// thread-local storage callbacks in the security authority's process); a std::mutex
// elsewhere, for the native tests.
#pragma once

#ifndef _WIN32
#include <mutex>
#endif

namespace package {

class Lock {
  public:
    Lock() = default;
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
    void lock() noexcept;
    bool try_lock() noexcept;
    void unlock() noexcept;

  private:
#ifdef _WIN32
    void *state_ = nullptr;  // an SRWLOCK: one pointer, zero when free
#else
    std::mutex mutex_;
#endif
};

class LockHolder {
  public:
    explicit LockHolder(Lock &lock) noexcept : lock_(lock) { lock_.lock(); }
    ~LockHolder() { lock_.unlock(); }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;

  private:
    Lock &lock_;
};

}  // namespace package
