// The engine's substring search against the step-by-step reference, on random policies and
// texts drawn from small alphabets so that matches are frequent. TOLVANIC_LONG=1 runs millions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "engine/alloc.h"
#include "engine/normalize.h"
#include "engine/params.h"
#include "engine/substring_search.h"
#include "tests/engine/reference_based_on.h"

namespace {

// Unset, empty and exactly "0" all mean the short run; another value such as "no" or "00" turns
// the long one on.
bool long_mode() {
    const char *value = std::getenv("TOLVANIC_LONG");
    return value != nullptr && *value != 0 && std::string(value) != "0";
}

// The random test picks with below(9) and the long-input test with below(3), so a new entry needs
// the first bound raised and a change of order changes what the second test draws. The accented
// letter is split from "a1" because a hex escape would otherwise swallow the following hex digits.
// Text is drawn byte by byte, so the two bytes of that letter also turn up alone or in the wrong
// order.
const char *const alphabets[] = {
    "ab", "aA1#", "a4@A", "ab1 ", "xyzXYZ09!", "lL1|iI!", "oO0sS5$", ("\xC3\xA9" "a1"),
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#@ ",
};

// One engine feeds every draw, so adding, removing or moving a call changes all the inputs that
// come after it for the same seed.
class Generator {
public:
    explicit Generator(unsigned seed) : random_(seed) {}

    // Gives 0 to n - 1. n must be at least 1, since the distribution is undefined when its upper
    // bound is below its lower one.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    // The length runs from 0 to max_length inclusive, so empty texts and passwords are part of the
    // test.
    std::string text(const std::string &alphabet, int max_length) {
        std::string out(static_cast<std::size_t>(below(max_length + 1)), ' ');
        for (char &c : out)
            c = alphabet[static_cast<std::size_t>(below(static_cast<int>(alphabet.size())))];
        return out;
    }

    QualityParams policy() {
        PolicyParams p;
        reset_params(&p);
        QualityParams q = p.quality;
        // Repeats are weights: 4 fills three of the twelve places and comes up a quarter of the
        // time, while -1 and 0 come up once in twelve each. The bound 12 below must follow the
        // size of this list.
        const int lengths[] = {-1, 0, 1, 1, 2, 3, 3, 4, 4, 4, 5, 6};
        q.match_length = lengths[below(12)];
        for (int &m : q.min) {
            // Each minimum is drawn on its own: one in ten disabled, one in ten 0, the rest 0 to
            // 13. Nothing keeps the five in order, so policies whose minimums rise and fall are
            // compared too.
            const int pick = below(10);
            m = pick == 0 ? disabled_length : pick == 1 ? 0 : below(14);
        }
        q.passphrase_words = below(5);
        q.max = below(4) == 0 ? 8 : 127;
        return q;
    }

private:
    std::mt19937 random_;
};

std::string normalized(const std::string &text) {
    // The copy is normalised in place, source and destination being the same buffer, and keeps the
    // size of the input.
    std::string out = text;
    normalize_text(out.data(), out.c_str());
    return out;
}

}  // namespace

TEST(IsBasedOnDifferential, MatchesTheReferenceOnRandomInputs) {
    const long rounds = long_mode() ? 2'000'000 : 60'000;
    Generator g(20261222);
    long compared = 0, based = 0;
    for (long round = 0; round < rounds; ++round) {
        const QualityParams params = g.policy();
        const std::string alphabet = alphabets[g.below(9)];
        const std::string password = g.text(alphabet, 14);
        std::string text;
        switch (g.below(3)) {
        case 0:
            text = g.text(alphabet, 10);
            break;
        case 1: {  // a piece of the password, disguised and wrapped, to hit long matches
            // The start may equal the size, which yields an empty piece; the + 1 also keeps
            // below() from getting 0 when the password is empty.
            std::string piece = password.substr(
                static_cast<std::size_t>(g.below(static_cast<int>(password.size()) + 1)));
            piece = piece.substr(0, static_cast<std::size_t>(g.below(9)));
            if (g.below(2) == 0)
                piece.assign(piece.rbegin(), piece.rend());
            text = g.text(alphabet, 3) + piece + g.text(alphabet, 3);
            break;
        }
        default:
            text = g.text(alphabet, 30);
        }
        const std::string t = normalized(text);
        const std::string w = normalized(password);
        const std::string r(w.rbegin(), w.rend());
        // In about one round in sixteen the first engine allocation fails. The failure is armed
        // again before each of the two searches, so that both meet it at the same point.
        const bool starve = g.below(16) == 0;
        for (SearchMode mode : {SearchMode::remove_and_judge, SearchMode::word, SearchMode::sequence})
            for (bool reversed : {false, true}) {
                const std::string &searched = reversed ? r : w;
                if (starve)
                    set_alloc_failure(0);
                const int expected = reference_based_on(&params, t.c_str(), searched.c_str(),
                                                        password.c_str(), mode, reversed);
                if (starve)
                    set_alloc_failure(0);
                const int actual = is_based_on(&params, t.c_str(), searched.c_str(),
                                               password.c_str(), mode, reversed);
                set_alloc_failure(-1);
                ++compared;
                based += actual;
                // The first difference ends the test, with the policy and both strings printed,
                // and the balance checks at the end are then skipped.
                if (expected != actual) {
                    ADD_FAILURE() << "mode " << static_cast<int>(mode) << " reversed " << reversed
                                  << " m " << params.match_length << " min " << params.min[0]
                                  << "," << params.min[1] << "," << params.min[2] << ","
                                  << params.min[3] << "," << params.min[4] << " words "
                                  << params.passphrase_words << " text \"" << text
                                  << "\" password \"" << password << "\": reference "
                                  << expected << ", engine " << actual;
                    return;
                }
            }
    }
    // Both answers must be well represented for the comparison to mean anything.
    EXPECT_GT(based, compared / 20);
    // With 60,000 rounds there are 360,000 comparisons, six a round, so the matches must number
    // more than 18,000 and fewer than 342,000.
    EXPECT_LT(based, compared - compared / 20);
}

// Long texts and passwords, where the windows grow far: the engine must agree and stay quick.
TEST(IsBasedOnDifferential, LongRepetitiveInputs) {
    Generator g(7);
    for (int round = 0; round < (long_mode() ? 2000 : 200); ++round) {
        const QualityParams params = g.policy();
        const std::string alphabet = alphabets[g.below(3)];
        const std::string password = g.text(alphabet, 60);
        const std::string text = g.text(alphabet, 60);
        const std::string t = normalized(text);
        const std::string w = normalized(password);
        const std::string r(w.rbegin(), w.rend());
        for (SearchMode mode : {SearchMode::remove_and_judge, SearchMode::word, SearchMode::sequence})
            for (bool reversed : {false, true}) {
                const std::string &searched = reversed ? r : w;
                ASSERT_EQ(is_based_on(&params, t.c_str(), searched.c_str(), password.c_str(), mode,
                                      reversed),
                          reference_based_on(&params, t.c_str(), searched.c_str(),
                                             password.c_str(), mode, reversed))
                    << "text \"" << text << "\" password \"" << password << "\"";
            }
    }
}
