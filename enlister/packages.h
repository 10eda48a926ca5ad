// Editing of the multi-string value that names the security authority's notification
// packages: NUL-terminated texts one after another, closed by one further NUL. The registry
// keeps the texts as UTF-16; they are edited as the code units that it holds, never converted,
// so that every other package's name keeps its exact bytes whatever its characters.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>

// The package's entry: its name and the NUL that ends it (13 code units).
constexpr char16_t package_name[] = u"tolvanic_win";
constexpr std::size_t package_entry_units = std::size(package_name);

// The value is read into a buffer of 256 code units (512 bytes): the 256 characters that an
// 8-bit reading of the list would hold. Nothing written may exceed it either, so a value that
// enlister wrote can always be read back and changed again.
constexpr std::size_t value_buffer_units = 256;
constexpr std::size_t value_buffer_size = value_buffer_units * sizeof(char16_t);

// Offset of the first text of value[0, length) that names the package: the package name in
// any case of its ASCII letters, as the security authority matches names. A text ends at its
// NUL or, lacking one, at the end of the value; nothing at or past `length` is read.
std::optional<std::size_t> find_package(const char16_t *value, std::size_t length);

// Adds the package entry to the value of `length` units in buffer[0, capacity): over the
// closing NUL, with a new closing NUL behind it. A value without its closing NUL, or whose last
// text lacks its NUL, keeps every unit it has; an empty value becomes the entry and the closing
// NUL. Returns the new length, or nullopt (buffer untouched) when the value names the package
// already (in any case: that entry is kept as it is) or the result would not fit.
std::optional<std::size_t> add_package(char16_t *buffer, std::size_t capacity, std::size_t length);

// Removes every entry of the package, in any case, moving what follows each toward the start.
// Returns the new length, or nullopt (buffer untouched) when no text names the package.
std::optional<std::size_t> remove_package(char16_t *buffer, std::size_t length);

// The same edits on the value's bytes as the registry gives them (little-endian code units).
// A value of an odd number of bytes ends in a byte that is no code unit: it is kept, after the
// edited units, as it was. Returns the new length in bytes, or nullopt (bytes untouched) when
// nothing changes, because the edit is not needed or its result would exceed `capacity` bytes.
enum class Edit { add, remove };
std::optional<std::size_t> edit_value(unsigned char *bytes, std::size_t capacity,
                                      std::size_t length, Edit edit);

// Whether the value of `length` bytes, of any length, names the package.
bool value_names_package(const unsigned char *bytes, std::size_t length);
