// Editing of the multi-string value that names the security authority's notification
// packages: NUL-terminated texts one after another, closed by one further NUL.
#pragma once

#include <cstddef>
#include <optional>

// The package's entry: its name and the NUL that ends it (13 bytes).
constexpr char package_name[] = "tolvanic_win";
constexpr std::size_t package_entry_size = sizeof(package_name);

// The value is read into a buffer of this size. Nothing written may exceed it either, so a
// value that enlister wrote can always be read back and changed again.
constexpr std::size_t value_buffer_size = 256;

// Offset of the first text of value[0, length) that equals the package name. A text ends at
// its NUL or, lacking one, at the end of the value; nothing at or past `length` is read.
std::optional<std::size_t> find_package(const unsigned char *value, std::size_t length);

// Adds the package entry to the value of `length` bytes in buffer[0, capacity): over the
// closing NUL, with a new closing NUL behind it. A value without its closing NUL, or whose last
// text lacks its NUL, keeps every byte it has; an empty value becomes the entry and the closing
// NUL. Returns the new length, or nullopt (buffer untouched) when the value names the package
// already or the result would not fit.
std::optional<std::size_t> add_package(unsigned char *buffer, std::size_t capacity,
                                       std::size_t length);

// Removes the first entry of the package, moving what follows it toward the start. Returns the
// new length, or nullopt (buffer untouched) when no text names the package.
std::optional<std::size_t> remove_package(unsigned char *buffer, std::size_t length);
