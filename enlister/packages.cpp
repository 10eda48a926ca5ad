#include "enlister/packages.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t name_length = package_entry_size - 1;

// End of the text that starts at `start`: the offset of its NUL, or `length` if it has none.
std::size_t text_end(const unsigned char *value, std::size_t start, std::size_t length) {
    const void *nul = std::memchr(value + start, 0, length - start);
    return nul != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char *>(nul) - value)
                          : length;
}

}  // namespace

std::optional<std::size_t> find_package(const unsigned char *value, std::size_t length) {
    for (std::size_t start = 0; start < length;) {
        const std::size_t end = text_end(value, start, length);
        if (end - start == name_length && std::memcmp(value + start, package_name, name_length) == 0)
            return start;
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::size_t> add_package(unsigned char *buffer, std::size_t capacity,
                                       std::size_t length) {
    if (find_package(buffer, length))
        return std::nullopt;
    // The bytes of the value that stay in front of the entry, and whether its last text still
    // needs the NUL that ends it.
    std::size_t keep = length;
    bool terminate = false;
    if (length > 0) {
        if (buffer[length - 1] != 0)
            terminate = true;
        else if (length == 1 || buffer[length - 2] == 0)
            keep = length - 1;  // the closing NUL, which the entry replaces
    }
    const std::size_t new_length = keep + (terminate ? 1 : 0) + package_entry_size + 1;
    if (new_length > capacity)
        return std::nullopt;
    std::size_t at = keep;
    if (terminate)
        buffer[at++] = 0;
    std::memcpy(buffer + at, package_name, package_entry_size);
    buffer[at + package_entry_size] = 0;
    return new_length;
}

std::optional<std::size_t> remove_package(unsigned char *buffer, std::size_t length) {
    const std::optional<std::size_t> start = find_package(buffer, length);
    if (!start)
        return std::nullopt;
    // The entry and its NUL; a last text without a NUL ends at the end of the value.
    const std::size_t end = std::min(*start + package_entry_size, length);
    std::memmove(buffer + *start, buffer + end, length - end);
    return length - (end - *start);
}
