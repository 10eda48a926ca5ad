#include "enlister/packages.h"

#include <algorithm>
#include <array>
#include <string>

namespace {

using Traits = std::char_traits<char16_t>;

constexpr std::size_t name_length = package_entry_units - 1;

// End of the text that starts at `start`: the offset of its NUL, or `length` if it has none.
std::size_t text_end(const char16_t *value, std::size_t start, std::size_t length) {
    const char16_t *nul = Traits::find(value + start, length - start, u'\0');
    return nul != nullptr ? static_cast<std::size_t>(nul - value) : length;
}

// The value's whole code units, decoded from its bytes whatever their alignment.
std::size_t decode(const unsigned char *bytes, std::size_t length,
                   std::array<char16_t, value_buffer_units> &units) {
    const std::size_t count = std::min(length / 2, units.size());
    for (std::size_t i = 0; i < count; ++i)
        units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return count;
}

// The security authority finds a package by its name whatever the case of its letters: a
// text is the package's when its units are the name's, an ASCII letter in either case. (A unit
// outside ASCII is never one of the name's, however it looks.)
bool names_package(const char16_t *text, std::size_t length) {
    if (length != name_length)
        return false;
    for (std::size_t i = 0; i < name_length; ++i) {
        const char16_t unit = text[i];
        const char16_t lower = unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + (u'a' - u'A')) : unit;
        if (lower != package_name[i])
            return false;
    }
    return true;
}

}  // namespace

std::optional<std::size_t> find_package(const char16_t *value, std::size_t length) {
    for (std::size_t start = 0; start < length;) {
        const std::size_t end = text_end(value, start, length);
        if (names_package(value + start, end - start))
            return start;
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::size_t> add_package(char16_t *buffer, std::size_t capacity, std::size_t length) {
    if (find_package(buffer, length))
        return std::nullopt;
    // The units of the value that stay in front of the entry, and whether its last text still
    // needs the NUL that ends it.
    std::size_t keep = length;
    bool terminate = false;
    if (length > 0) {
        if (buffer[length - 1] != u'\0')
            terminate = true;
        else if (length == 1 || buffer[length - 2] == u'\0')
            keep = length - 1;  // the closing NUL, which the entry replaces
    }
    const std::size_t new_length = keep + (terminate ? 1 : 0) + package_entry_units + 1;
    if (new_length > capacity)
        return std::nullopt;
    std::size_t at = keep;
    if (terminate)
        buffer[at++] = u'\0';
    Traits::copy(buffer + at, package_name, package_entry_units);
    buffer[at + package_entry_units] = u'\0';
    return new_length;
}

std::optional<std::size_t> remove_package(char16_t *buffer, std::size_t length) {
    if (!find_package(buffer, length))
        return std::nullopt;
    // Every entry goes: one left behind keeps the package registered.
    while (const std::optional<std::size_t> start = find_package(buffer, length)) {
        // The entry and its NUL; a last text without a NUL ends at the end of the value.
        const std::size_t end = std::min(*start + package_entry_units, length);
        Traits::move(buffer + *start, buffer + end, length - end);
        length -= end - *start;
    }
    return length;
}

std::optional<std::size_t> edit_value(unsigned char *bytes, std::size_t capacity,
                                      std::size_t length, Edit edit) {
    if (length > capacity)
        return std::nullopt;
    const bool odd = length % 2 != 0;
    std::array<char16_t, value_buffer_units> units{};
    const std::size_t count = decode(bytes, length, units);
    const std::size_t room = std::min((capacity - (odd ? 1 : 0)) / 2, units.size());
    const std::optional<std::size_t> changed =
        edit == Edit::add ? add_package(units.data(), room, count) : remove_package(units.data(), count);
    if (!changed)
        return std::nullopt;
    const unsigned char last = odd ? bytes[length - 1] : 0;
    for (std::size_t i = 0; i < *changed; ++i) {
        bytes[2 * i] = static_cast<unsigned char>(units[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<unsigned char>(units[i] >> 8);
    }
    std::size_t new_length = *changed * 2;
    if (odd)
        bytes[new_length++] = last;
    return new_length;
}

bool value_names_package(const unsigned char *bytes, std::size_t length) {
    std::u16string units(length / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return find_package(units.data(), units.size()).has_value();
}
