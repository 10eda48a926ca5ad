/*
 * Copies text up to its terminator or the buffer's limit; appending first finds the old
 * terminator, then hands the remaining space to the copy.
 */
#include "shell/text.h"

#include <cstring>

std::size_t bounded_copy(char *destination, const char *source, std::size_t capacity) {
    if (capacity == 0) return 0;
    std::size_t n = 0;
    while (n + 1 < capacity && source[n] != '\0') {
        destination[n] = source[n];
        ++n;
    }
    destination[n] = '\0';
    return n;
}

std::size_t bounded_append(char *destination, const char *source, std::size_t capacity) {
    const void *end = std::memchr(destination, '\0', capacity);
    if (end == nullptr) return capacity;
    std::size_t used = static_cast<std::size_t>(static_cast<const char *>(end) - destination);
    // Holding "abc" in 8 bytes, used is 3 and the copy gets 5: four characters and the terminator.
    return used + bounded_copy(destination + used, source, capacity - used);
}
