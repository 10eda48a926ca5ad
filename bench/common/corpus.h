// A reproducible corpus of the kinds of passwords people type, for the benchmarks: words with
// capitals and digits, look-alike substitutions, years, keyboard walks, random strings of 8 to
// 20 characters and multi-word passphrases. The same seed gives the same corpus on every
// platform (own generator, no library distributions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench_corpus {

constexpr std::uint64_t default_seed = 20261222;

enum class Kind { word_with_digits, look_alike, year, keyboard_walk, random_string, passphrase };
constexpr int kind_count = 6;

// One password of the given kind.
std::string make_password(Kind kind, std::uint64_t &state);

// `count` passwords, the kinds in turn.
std::vector<std::string> passwords(std::size_t count, std::uint64_t seed = default_seed);

}  // namespace bench_corpus
