// Wiping of secrets: an overwrite with zeros that the compiler cannot drop as a dead store.
#pragma once

#include <cstddef>
#include <cstring>
#include <cstdlib>

void secure_wipe(void *buffer, std::size_t length);

// Overwrites the stack just below the caller's frame, where the calls it has finished may have
// left copies of a secret (arguments passed by value, spilled registers). Callers run it after
// a call that worked on a secret deep inside, before they return.
void wipe_stack_below();

// Wipes a NUL-terminated text over its length and frees it; nullptr is ignored.
inline void wipe_and_free(char *text) {
    if (text != nullptr) {
        secure_wipe(text, std::strlen(text));
        std::free(text);
    }
}

// A fixed buffer that is wiped when it goes out of scope.
template <std::size_t N>
struct WipedArray {
    unsigned char data[N];
    WipedArray() = default;
    WipedArray(const WipedArray &) = delete;
    WipedArray &operator=(const WipedArray &) = delete;
    ~WipedArray() { secure_wipe(data, N); }
    char *text() { return reinterpret_cast<char *>(data); }
    static constexpr std::size_t size() { return N; }
};
