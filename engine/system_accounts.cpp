#include "engine/system_accounts.h"

#include "engine/ascii_case.h"

namespace {

// The `length` units of `name` are `word` (lower case ASCII), without regard to case.
template <typename Unit>
bool is_word(const Unit *name, std::size_t length, const char *word) {
    std::size_t i = 0;
    for (; word[i] != '\0'; ++i)
        if (i == length || ascii_lower(name[i]) != static_cast<Unit>(word[i]))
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

// A computer account's default password: the name before its '$' (or its first 14 characters),
// in any case.
template <typename Unit>
bool is_default_computer_password(const Unit *name, std::size_t length, const Unit *password,
                                  std::size_t password_length) {
    if (name == nullptr || password == nullptr || length < 2 || name[length - 1] != '$')
        return false;
    const std::size_t base = length - 1;
    constexpr std::size_t shortened = 14;
    if (password_length != base && !(base > shortened && password_length == shortened))
        return false;
    for (std::size_t i = 0; i < password_length; ++i)
        if (ascii_lower(password[i]) != ascii_lower(name[i]))
            return false;
    return true;
}

}  // namespace

bool is_system_password(const char16_t *name, std::size_t length, const char16_t *password,
                        std::size_t password_length) noexcept {
    return is_system(name, length, password_length) ||
           is_default_computer_password(name, length, password, password_length);
}

bool is_system_password(const char *name, std::size_t length, const char *password,
                        std::size_t password_length) noexcept {
    return is_system(name, length, utf16_units(password, password_length)) ||
           is_default_computer_password(name, length, password, password_length);
}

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
