// The counted texts that the security authority hands over (UNICODE_STRING): a buffer of
// UTF-16 code units, not NUL-terminated, with two byte counts, Length (the text) and
// MaximumLength (the buffer). Neither is trusted beyond the other.
#pragma once

#include <cstddef>
#include <cstdint>

#include "package/seams.h"

namespace package {

// The text to judge: at most the smaller of the two counts is read, an odd last byte is no
// character, and a missing buffer is an empty text whatever the counts say.
inline WideText counted_text(std::uint16_t length, std::uint16_t maximum_length,
                             const void *buffer) noexcept {
    if (buffer == nullptr)
        return {nullptr, 0};
    const std::size_t bytes = length < maximum_length ? length : maximum_length;
    return {static_cast<const char16_t *>(buffer), bytes / sizeof(char16_t)};
}

// The same for anything shaped like a UNICODE_STRING; nullptr is an empty text.
template <typename Counted>
WideText counted_text(const Counted *text) noexcept {
    if (text == nullptr)
        return {nullptr, 0};
    return counted_text(text->Length, text->MaximumLength, text->Buffer);
}

}  // namespace package
