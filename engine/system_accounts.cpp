#include "engine/system_accounts.h"

namespace {

template <typename Unit>
Unit folded(Unit c) {
    return c >= 'A' && c <= 'Z' ? static_cast<Unit>(c - 'A' + 'a') : c;
}

// The first `length` units of `name` are `word` (lower case ASCII), without regard to case.
template <typename Unit>
bool starts_with(const Unit *name, std::size_t length, const char *word) {
    std::size_t i = 0;
    for (; word[i] != '\0'; ++i)
        if (i == length || folded(name[i]) != static_cast<Unit>(word[i]))
            return false;
    return true;
}

template <typename Unit>
bool is_system(const Unit *name, std::size_t length) {
    if (name == nullptr || length == 0)
        return false;
    if (name[length - 1] == '$')
        return true;
    const std::size_t krbtgt_length = sizeof krbtgt_account - 1;
    if (!starts_with(name, length, krbtgt_account))
        return false;
    if (length == krbtgt_length)
        return true;
    // A read-only controller's own: "krbtgt_" and its number.
    if (length < krbtgt_length + 2 || name[krbtgt_length] != '_')
        return false;
    for (std::size_t i = krbtgt_length + 1; i < length; ++i)
        if (name[i] < '0' || name[i] > '9')
            return false;
    return true;
}

}  // namespace

bool is_system_account(const char16_t *name, std::size_t length) noexcept {
    return is_system(name, length);
}

bool is_system_account(const char *name, std::size_t length) noexcept {
    return is_system(name, length);
}
