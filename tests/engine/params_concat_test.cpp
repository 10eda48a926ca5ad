/*
 * Checks concat_strings on its joined text, on a failed allocation and on a total length it
 * refuses, with the allocation counter telling a refusal (0) from a failed attempt (1).
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/alloc.h"
#include "engine/params.h"
#include "tests/engine/policy_testing.h"

namespace {

// Copies before freeing, and turns nullptr into "(none)" so that a failed call cannot pass for an
// empty result.
std::string take(char *text) {
    std::string copy = text != nullptr ? text : "(none)";
    std::free(text);
    return copy;
}

TEST(ConcatStrings, JoinsThePiecesInOrder) {
    // The expected literal is split because "\xffd" would be read as one hex escape.
    EXPECT_EQ(take(concat_strings("a", "", "bc", "\xff", "d", nullptr)), "abc\xff" "d");
    EXPECT_EQ(take(concat_strings("alone", nullptr)), "alone");
    EXPECT_EQ(take(concat_strings("", nullptr)), "");
    EXPECT_EQ(take(concat_strings(nullptr)), "");
}

TEST(ConcatStrings, NoMemoryGivesNone) {
    AllocFailureGuard guard;
    set_alloc_failure(0);
    EXPECT_EQ(concat_strings("a", "b", nullptr), nullptr);
    EXPECT_EQ(engine_alloc_count(), 1);
}

// A total of 2147483647 bytes or more is refused before anything is allocated.
TEST(ConcatStrings, RefusesATotalOfTwoGigabytes) {
    AllocFailureGuard guard;
    // 31 * 2^26 + (2^26 - 1) = 2147483647, the smallest total that is refused.
    constexpr std::size_t piece_length = std::size_t{1} << 26;  // 31 of these and one short
    std::string piece(piece_length, 'x');
    std::string last(piece_length - 1, 'x');
    const char *p = piece.c_str();
    set_alloc_failure(-1);
    char *text = concat_strings(p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p,
                                p, p, p, p, p, p, p, p, p, last.c_str(), nullptr);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(engine_alloc_count(), 0);
    std::free(text);
}

}  // namespace
