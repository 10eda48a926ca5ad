// The recommended policy: the built-in defaults with the shipped list of common passwords as the
// word list and a shorter match length. Together they refuse common words dressed up with a
// capital and a suffix ("Summer2024!", "Welcome@123"), which the defaults mostly accept, and
// still accept random passwords and passphrases (README, "The recommended policy", has the
// measurements). The tool's --recommended and the installer's first policy file both come from
// here, so they cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "engine/params.h"
#include "engine/policy_path.h"
#include "engine/sha256.h"

// The shipped list's file name. On Windows it is installed in the System directory, beside
// tolvanic.conf; elsewhere in the tool's data folder.
inline constexpr char common_list_name[] = "tolvanic-common.txt";

// Room for the list's path in a System directory accepted under system_directory_capacity.
inline constexpr std::size_t common_list_path_capacity =
    system_directory_capacity + sizeof common_list_name;

// The list in `system_directory`, as path_in_directory builds it.
inline bool common_list_path_in(const char *system_directory, char *path, std::size_t capacity) {
    return path_in_directory(system_directory, common_list_name, path, capacity);
}

// The recommended match length: a common run of three characters (with a list line, a built-in
// word, a sequence, an account's text or the old password) already counts against a password.
inline constexpr int recommended_match_length = 3;

// The strength the recommended policy asks of a password made of predictable parts (a word
// with a year, digits, symbols, look-alikes; two words joined), in bits.
inline constexpr int recommended_predictable_bits = 50;

// Fills `params` (a fresh record, or one emptied with free_params) with the recommended policy,
// its word list being `common_list_path`, which must not be empty. Returns 0; on failure a
// negative value, the record at the defaults owning nothing, and *reason an owned text
// (std::free) or nullptr when memory ran out.
int recommended_params(PolicyParams *params, char **reason, const char *common_list_path);

// The shipped list as this build shipped it: its size and SHA-256, measured when the engine was
// built (cmake/shipped_list.cmake), never written by hand.
struct ShippedList {
    std::uint64_t size;
    char sha256[Sha256::hex_size];
};
extern const ShippedList shipped_common_list;

// Whether `path` names the shipped list: its file name is common_list_name (on Windows without
// regard to case), wherever it is, the recommended policy's own place or a copy.
bool names_common_list(const char *path);

// Whether the open file, named `path`, may be used as a list: true for any list but the
// shipped one, which must hold exactly what the build shipped. Reads the file from its start
// and puts it back there. A shipped list emptied, cut, filled with NULs or converted would
// refuse less without a sign (the recommended policy would give the defaults' answers), so it
// gives "check failed" instead.
bool common_list_intact(const char *path, std::FILE *file);

// What a reason says of a shipped list that is not the one the build shipped.
inline constexpr char common_list_altered_detail[] =
    "it is not the list of common passwords that this build shipped (its size or SHA-256 "
    "differs): install it again";
