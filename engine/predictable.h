// The predictable-parts rule: a password read as the parts an attacker's rules put together (a
// word, two words joined, a word said twice, a year or a date, a digit run, symbols, a capital,
// look-alikes such as `3` for `e`) must still take enough guesses. It catches dressed-up words
// that no list holds (`Horoscop1997#@`, `L1v3rpool12!`, `MondayChiefs@`) by their shape: a run
// of letters counts as a word when it reads like one (its letter pairs are those of the built-in
// words and the shipped list's), whatever the word is.
#pragma once

#include "engine/params.h"

// What a password was found to be made of, for the reason it is refused with.
namespace predictable_part {
constexpr unsigned int word = 0x1;
constexpr unsigned int second_word = 0x2;  // two words or more
constexpr unsigned int repeat = 0x4;       // a part said again
constexpr unsigned int year = 0x8;
constexpr unsigned int date = 0x10;
constexpr unsigned int digits = 0x20;
constexpr unsigned int symbols = 0x40;
constexpr unsigned int look_alikes = 0x80;
constexpr unsigned int capitals = 0x100;
constexpr unsigned int walk = 0x200;       // letters along a keyboard row
}  // namespace predictable_part

// The estimate, in hundredths of a bit, of the guesses a password made of such parts takes, and
// in *parts what it was found to be made of. The reading stops once it reaches `enough`
// hundredths (then the figure is at least `enough`); pass a negative value for the whole figure.
int predictable_estimate(const char *password, unsigned int *parts, int enough = -1);

// nullptr when the password passes the policy's predictable_bits (always, when it is 0),
// otherwise a constant reason naming the parts ("based on a word and a year").
const char *check_predictable(const QualityParams *params, const char *password);

// Whether `reason` is one of the texts check_predictable gives.
bool is_predictable_reason(const char *reason);
