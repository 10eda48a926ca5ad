// Accounts whose passwords the system itself makes and changes, which a password policy never
// judges: a refusal breaks them, and their passwords, random bits rather than text, would not
// convert to a code page.
//
// - `krbtgt`, the domain's Kerberos account; `krbtgt_<number>`, the one each read-only domain
//   controller has of its own; `krbtgt_AzureAD`, the key that a cloud Kerberos trust rotates.
//   Their passwords are never set by a person.
// - A name ending in '$' with a password of at least system_password_units UTF-16 code units:
//   computer and trust accounts, whose passwords the computers and the controllers make at
//   random at that length. A person may name an account "svc$", and what is set on it by hand
//   is of a person's length and is judged; nothing in a password filter's call tells the kinds
//   of account apart, and asking the directory from inside the call is not safe (the caller
//   holds its locks), so the length of the password decides.
// - A name ending in '$' whose password is the name before the '$' (its first 14 characters
//   too): the password the administrators' tools give a computer account they create in
//   advance or reset, which the computer replaces with a random one when it joins. Refusing it
//   would make resetting a computer's account fail.
//
// Portable and self-contained, so that every program that judges a domain's passwords (the
// filter package, the tool as a domain controller's check script) skips the same accounts.
#pragma once

#include <cstddef>

// The domain's Kerberos account.
inline constexpr char krbtgt_account[] = "krbtgt";

// The shortest password that the system makes for a computer or trust account: a Windows
// computer's is 120 UTF-16 characters, and so are those of the other systems that join a
// domain; a controller's for a trust is no shorter.
inline constexpr std::size_t system_password_units = 120;

// True when an account of name `name` (UTF-16 code units, or UTF-8 bytes), given a password of
// `password_units` UTF-16 code units, is one of those accounts. Names are compared without
// regard to case, as the system compares account names: for the names matched here (ASCII
// letters, digits, '_' and '$', none of them a letter that a character outside ASCII folds to)
// that is the same as folding ASCII letters alone.
bool is_system_account(const char16_t *name, std::size_t length,
                       std::size_t password_units) noexcept;
bool is_system_account(const char *name, std::size_t length, std::size_t password_units) noexcept;

// True when setting `password` on the account `name` is the system's own doing, as above:
// is_system_account by the password's length, or a computer account given its default password.
// The name and the password in the same form: UTF-16 (the filter package) or UTF-8.
bool is_system_password(const char16_t *name, std::size_t length, const char16_t *password,
                        std::size_t password_length) noexcept;
bool is_system_password(const char *name, std::size_t length, const char *password,
                        std::size_t password_length) noexcept;

// The UTF-16 code units of a UTF-8 text: a character beyond U+FFFF takes two; the bytes that
// continue a character add none.
std::size_t utf16_units(const char *text, std::size_t length) noexcept;
