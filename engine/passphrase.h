// The random passphrase generator.
#pragma once

#include <cstddef>

#include "engine/params.h"

// Fills the buffer with random bytes; false when no random bytes could be had.
using RandomSource = bool (*)(unsigned char *buffer, std::size_t length);

// The platform's cryptographic random source.
bool system_random(unsigned char *buffer, std::size_t length);

// A new passphrase (std::free, wipe first), or nullptr.
char *generate_passphrase(const QualityParams *params, RandomSource random = system_random);

// The most characters a passphrase of `random_bits` bits can have, or -1 when the number of
// bits is outside 24 to 136. The generator makes none when this exceeds the policy's max.
int passphrase_longest(int random_bits);
