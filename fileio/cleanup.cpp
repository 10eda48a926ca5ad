#include "fileio/cleanup.h"

#include <atomic>
#include <cstring>

#include "fileio/replace_platform.h"

namespace fileio {

namespace {

// Fixed storage: a signal handler can read it without allocating or locking.
constexpr int slots = 16;
constexpr std::size_t longest = 4096;
char names[slots][longest];
std::atomic<bool> claimed[slots];  // the slot belongs to a caller
std::atomic<bool> ready[slots];    // and holds a whole name

}  // namespace

int remember_temporary(const char *path) {
    const std::size_t length = std::strlen(path);
    if (length >= longest)
        return -1;
    for (int slot = 0; slot < slots; ++slot) {
        bool expected = false;
        if (!claimed[slot].compare_exchange_strong(expected, true))
            continue;
        // Filled before it is marked ready: the handler never reads half a name.
        std::memcpy(names[slot], path, length + 1);
        ready[slot].store(true);
        return slot;
    }
    return -1;
}

void forget_temporary(int slot) {
    if (slot < 0 || slot >= slots)
        return;
    ready[slot].store(false);
    claimed[slot].store(false);
}

void remove_temporaries() {
    for (int slot = 0; slot < slots; ++slot)
        if (ready[slot].load())
            remove_name(names[slot]);
}

}  // namespace fileio
