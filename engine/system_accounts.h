// Accounts whose passwords the system itself makes and changes. A password policy never
// judges them: a refusal breaks them (Kerberos for the domain's krbtgt account and the
// krbtgt_<number> account of each read-only domain controller; domain membership and trusts
// for computer and trust accounts, whose names end in '$'), and their passwords, random bits
// rather than text, would not convert to a code page.
//
// Portable and self-contained, so that every program that judges a domain's passwords
// (the filter package, the tool as a domain controller's check script) skips the same names.
#pragma once

#include <cstddef>

// The domain's Kerberos account.
inline constexpr char krbtgt_account[] = "krbtgt";

// True when `name` (UTF-16 code units, or UTF-8 bytes) is one of those accounts. Names are
// compared without regard to case, as the system compares account names: for the names
// matched here (ASCII letters, digits, '_' and '$', none of them a letter that a character
// outside ASCII folds to) that is the same as folding ASCII letters alone.
bool is_system_account(const char16_t *name, std::size_t length) noexcept;
bool is_system_account(const char *name, std::size_t length) noexcept;
