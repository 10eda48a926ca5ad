// A table that grows at its end without moving what it holds: address space is reserved for
// the elements expected and memory is taken only as they come, so a table of millions is
// neither copied nor touched twice as a doubling buffer is (the audit holds every account's
// hash, line and name in such tables). More elements than reserved move it once to twice the
// room. What it held is wiped when it is released.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "builder/reserved_memory.h"
#include "engine/wipe.h"

template <typename T>
class GrowingArray {
    static_assert(std::is_trivially_copyable<T>::value, "elements are copied as bytes");

public:
    GrowingArray() = default;
    ~GrowingArray() { release(); }
    GrowingArray(const GrowingArray &) = delete;
    GrowingArray &operator=(const GrowingArray &) = delete;

    // Reserves room for about `count` elements (less where the address space is lacking);
    // false when not even a small table can be had.
    bool reserve(std::size_t count) {
        release();
        for (std::size_t room = count < minimum ? minimum : count;; room /= 2) {
            if (room <= max_count() && memory_.reserve(room * sizeof(T))) {
                capacity_ = room;
                return true;
            }
            if (room <= minimum)
                return false;
        }
    }
    // False, with the table as it was, when memory is lacking.
    bool push_back(const T &item) { return append(&item, 1); }
    bool append(const T *items, std::size_t count) {
        if (count > capacity_ - size_ && !move_to(size_ + count))
            return false;
        const std::size_t used = (size_ + count) * sizeof(T);
        if (used > committed_) {
            // Committed a step ahead (Windows): a commit per element would cost a system call.
            std::size_t want = used + step < memory_.size() ? used + step : memory_.size();
            if (!memory_.commit(committed_, want - committed_))
                return false;
            committed_ = want;
        }
        std::memcpy(data() + size_, items, count * sizeof(T));
        size_ += count;
        return true;
    }
    void release() {
        if (memory_.data() != nullptr)
            secure_wipe(memory_.data(), size_ * sizeof(T));
        memory_.release();
        size_ = capacity_ = committed_ = 0;
    }

    T *data() { return static_cast<T *>(memory_.data()); }
    const T *data() const { return static_cast<const T *>(memory_.data()); }
    std::size_t size() const { return size_; }
    T &operator[](std::size_t i) { return data()[i]; }
    const T &operator[](std::size_t i) const { return data()[i]; }

private:
    static constexpr std::size_t minimum = 4096;
    static constexpr std::size_t step = std::size_t(1) << 20;
    static constexpr std::size_t max_count() { return static_cast<std::size_t>(-1) / 2 / sizeof(T); }

    // Room for at least `count` elements: a new reservation of twice the room, what is held
    // copied into it and wiped where it was.
    bool move_to(std::size_t count) {
        if (capacity_ == 0)
            return reserve(count) && count <= capacity_;
        std::size_t room = capacity_;
        while (room < count) {
            if (room > max_count() / 2)
                return false;
            room *= 2;
        }
        ReservedMemory grown;
        const std::size_t used = size_ * sizeof(T);
        if (!grown.reserve(room * sizeof(T)) || !grown.commit(0, used))
            return false;
        std::memcpy(grown.data(), memory_.data(), used);
        secure_wipe(memory_.data(), used);
        memory_.release();
        memory_.take(grown);
        capacity_ = room;
        committed_ = used;
        return true;
    }

    ReservedMemory memory_;
    std::size_t size_ = 0, capacity_ = 0, committed_ = 0;  // committed_: bytes
};
