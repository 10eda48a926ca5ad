#include "engine/system_accounts.h"

namespace {

template <typename Unit>
Unit folded(Unit c) {
    return c >= 'A' && c <= 'Z' ? static_cast<Unit>(c - 'A' + 'a') : c;
}

// The `length` units of `name` are `word` (lower case ASCII), without regard to case.
template <typename Unit>
bool is_word(const Unit *name, std::size_t length, const char *word) {
    std::size_t i = 0;
    for (; word[i] != '\0'; ++i)
        if (i == length || folded(name[i]) != static_cast<Unit>(word[i]))
            return false;
    return i == length;
}

template <typename Unit>
bool is_system(const Unit *name, std::size_t length, std::size_t password_units) {
    if (name == nullptr || length == 0)
        return false;
    if (name[length - 1] == '$')
        return password_units >= system_password_units;
    const std::size_t krbtgt_length = sizeof krbtgt_account - 1;
    if (length < krbtgt_length || !is_word(name, krbtgt_length, krbtgt_account))
        return false;
    if (length == krbtgt_length)
        return true;
    if (name[krbtgt_length] != '_')
        return false;
    const Unit *suffix = name + krbtgt_length + 1;
    const std::size_t suffix_length = length - krbtgt_length - 1;
    if (is_word(suffix, suffix_length, "azuread"))
        return true;
    // A read-only controller's own: "krbtgt_" and its number.
    if (suffix_length == 0)
        return false;
    for (std::size_t i = 0; i < suffix_length; ++i)
        if (suffix[i] < '0' || suffix[i] > '9')
            return false;
    return true;
}

}  // namespace

bool is_system_account(const char16_t *name, std::size_t length,
                       std::size_t password_units) noexcept {
    return is_system(name, length, password_units);
}

bool is_system_account(const char *name, std::size_t length, std::size_t password_units) noexcept {
    return is_system(name, length, password_units);
}

std::size_t utf16_units(const char *text, std::size_t length) noexcept {
    std::size_t units = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) == 0x80)
            continue;  // a continuation byte: part of the character before
        units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}
