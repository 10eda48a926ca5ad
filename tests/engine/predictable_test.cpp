// The predictable-parts rule: dressed-up words refused with what was predictable in them, strong
// passwords and passphrases kept, and nothing changed where a policy does not ask for it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "engine/check.h"
#include "engine/letter_pairs.h"
#include "engine/passphrase.h"
#include "engine/predictable.h"
#include "engine/recommended.h"
#include "engine/wipe.h"
#include "engine/word_table.h"
#include "tests/engine/policy_testing.h"

namespace {

std::string answer(const Policy &policy, const char *password) {
    const char *text = check_quality(&policy.params.quality, password, nullptr, nullptr);
    return text != nullptr ? text : "OK";
}

// Words that neither the built-in table nor the shipped list holds, dressed as users dress them.
TEST(PredictableParts, RefusesDressedUpWordsAndSaysWhatWasPredictable) {
    const Policy rule{"predictable=50"};
    const Policy defaults;
    struct Case {
        const char *password;
        const char *reason;
    };
    const Case cases[] = {
        {"Horoscop1997#@", "based on a word, a year, symbols and capitals"},
        {"horoscop#1997", "based on a word, a year and symbols"},
        {"Ang3l1t0$2009#", "based on a word, a year, digits, symbols, look-alikes and capitals"},
        {"@Dodgers123!", "based on a word, digits, symbols and capitals"},
        {"MondayChiefs@", "based on two words, symbols and capitals"},
        {"BayernJuly0#", "based on two words, digits, symbols and capitals"},
        {"L1v3rpool12!", "based on a word, digits, symbols, look-alikes and capitals"},
        {"Employee@2921", "based on a word, digits, symbols and capitals"},
        {"Gardenia3105!", "based on a word, a date, symbols and capitals"},
        {"Marmot!Marmot!", "based on a repeated word, symbols and capitals"},
        {"Asdfgh2024!", "based on a keyboard walk, a year and symbols"},
        {"zxcvbnm,Dragon", "based on a word, a keyboard walk, symbols and capitals"},
        // Look-alikes at a word's edge, a symbol in front, a walk beside a word, two words.
        {"7urkey!2006@", "based on a word, a year, digits and symbols"},
        {"Di5ab13?1983!", "based on a word, a year, digits, symbols, look-alikes and capitals"},
        {"p0dru9@?1975*", "based on a word, a year, digits, symbols and look-alikes"},
        {"Sp@rr0w!2019#", "based on a word, a year, symbols, look-alikes and capitals"},
        {"M0ng00se#12", "based on a word, digits, symbols, look-alikes and capitals"},
        {"#Walrus1984!", "based on a word, a year, symbols and capitals"},
        {"!Marmalade77$", "based on a word, digits, symbols and capitals"},
        {"$Gizmo2020$", "based on a word, a year, symbols and capitals"},
        {"qwertyMarmot!", "based on a word, a keyboard walk, symbols and capitals"},
        {"asdfPelican12!", "based on a word, a keyboard walk, digits, symbols and capitals"},
        {"TulipHarbor!", "based on two words, symbols and capitals"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.password);
        EXPECT_EQ(answer(defaults, c.password), "OK");
        EXPECT_EQ(answer(rule, c.password), c.reason);
        EXPECT_TRUE(is_predictable_reason(c.reason));
    }
    for (const char *other : {"based on a word", "based on a word and", "based on a word, digits",
                              "based on a word and digits and symbols", "check failed", ""})
        EXPECT_EQ(is_predictable_reason(other), std::string(other) == "based on a word") << other;
}

TEST(PredictableParts, KeepsRandomPasswordsAndPassphrases) {
    const Policy rule{"predictable=50"};
    for (const char *password :
         {"Kw7#rQ2xZm!v", "Qp7#vK2m!xW9zR", "t4%Lq9@Wz&e2", "j8$Rt2!vNq5w", "xT4&mP9#kL2@",
          "Kw7#rQ2xZm", "p9$Lx2!rVq", "T8%mW3@kZn", "vR5^bN2&cX", "oak fig vast bloom",
          "correct horse battery staple", "plank drove mutual oxide",
          "Seed3forbid3Petty!actual+retry",
          "Oscar+creed3laud!toy3bark", "full!feel!paste4pushy!dwelt",
          // Generated ones whose separators once read as look-alikes joining short words.
          "trim$eye7Urge3Got3has", "undue_prose7him!Mystic3ill", "first7rag!Anyway-rubber5sir",
          "Lip+tact4noodle7Act5acute", "ham!any+Won9letup2afar"}) {
        SCOPED_TRACE(password);
        EXPECT_EQ(answer(rule, password), "OK");
    }
    // Generated passphrases, whose separators are digits and symbols that look like letters,
    // are never read as one long word.
    Policy generating{"predictable=50"};
    for (int i = 0; i < 300; ++i) {
        char *passphrase = generate_passphrase(&generating.q());
        ASSERT_NE(passphrase, nullptr);
        EXPECT_EQ(check_quality(&generating.q(), passphrase, nullptr, nullptr), nullptr)
            << passphrase;
        wipe_and_free(passphrase);
    }
}

// The rule comes after the lists and the built-in words, which keep their reasons; without it
// (the defaults, predictable=0) no answer changes.
TEST(PredictableParts, ComesAfterTheOtherStepsAndIsOffByDefault) {
    const Policy rule{"predictable=50", "match=3"};
    EXPECT_EQ(answer(rule, "Password1!"), "based on a dictionary word and not a passphrase");
    EXPECT_EQ(answer(rule, "aaaaaaaaaaaaaaaa"),
              "not enough different characters or classes for this length");
    EXPECT_EQ(Policy().q().predictable_bits, 0);
    const Policy off{"predictable=50", "predictable=0"};
    EXPECT_EQ(answer(off, "Horoscop1997#@"), "OK");
    // A higher strength refuses more of the same shape, a lower one less.
    EXPECT_EQ(answer(Policy{"predictable=20"}, "Horoscop1997#@"), "OK");
    EXPECT_EQ(answer(Policy{"predictable=90"}, "Qp7#vK2m!xW9zR"), "OK");  // no word in it
    EXPECT_NE(answer(Policy{"predictable=90"}, "Bluejay!Qx7#vK2"), "OK");
}

// The estimate stops early once it has enough, without changing the answer; bytes of any value
// and the longest password are read without trouble.
TEST(PredictableParts, EstimateStopsAtEnoughAndTakesAnyBytes) {
    for (const char *password : {"Horoscop1997#@", "Qp7#vK2m!xW9zR", "correct horse battery staple",
                                 "\xc3\xa9t\xc3\xa9" "2024!", "!!!!", "1", "A"}) {
        SCOPED_TRACE(password);
        unsigned int parts = 0;
        const int whole = predictable_estimate(password, &parts);
        EXPECT_GE(whole, 0);
        for (int enough : {0, 1000, 4800, 100000}) {
            const int stopped = predictable_estimate(password, nullptr, enough);
            EXPECT_EQ(stopped >= enough, whole >= enough) << enough;
            EXPECT_LE(stopped, whole);
        }
    }
    unsigned int parts = 0;
    EXPECT_LT(predictable_estimate("horoscop1997", &parts), 4800);
    EXPECT_EQ(parts, predictable_part::word | predictable_part::year);

    std::string longest(10000, 'a');
    for (std::size_t k = 0; k < longest.size(); k += 7)
        longest[k] = static_cast<char>('0' + k % 10);
    Policy rule{"predictable=128", "max=10000"};
    EXPECT_EQ(check_predictable(&rule.q(), longest.c_str()), nullptr);
    EXPECT_GT(predictable_estimate(longest.c_str(), nullptr), 12800);
}

// Up to three look-alikes in a row stand for letters, four or more never, whatever the length
// of the run (the reading looks no further than that: bench predictable_longest_runs).
TEST(PredictableParts, LookAlikeRunsReadTheSameAtAnyLength) {
    constexpr unsigned int look_alikes = predictable_part::look_alikes;
    struct Case {
        std::string password;
        bool read_as_letters;
    };
    const Case cases[] = {
        {"p455word", true},
        {"pa555word", true},
        {"p4555word", false},
        {"p" + std::string(9990, '5') + "word", false},
        {std::string(9996, '0') + "word", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.password.substr(0, 12));
        unsigned int parts = 0;
        predictable_estimate(c.password.c_str(), &parts);
        EXPECT_EQ((parts & look_alikes) != 0, c.read_as_letters);
        EXPECT_NE(parts & predictable_part::word, 0u);
    }
    // A run as long as a password may be is one part, of its digits.
    for (const char *fill : {"1", "0", "@", "1!"}) {
        std::string run;
        while (run.size() < 10000)
            run += fill;
        unsigned int parts = 0;
        EXPECT_GE(predictable_estimate(run.c_str(), &parts), 0);
        EXPECT_EQ(parts & (predictable_part::word | look_alikes), 0u) << fill;
    }
}

// The build's letter pairs are those of the word table and the shipped list, counted here with
// the engine's own table and the list file.
TEST(PredictableParts, LetterPairsAreThoseOfTheWordTableAndTheShippedList) {
    unsigned int count[27][27] = {};
    auto add = [&](const std::string &word) {
        int previous = 26;
        for (char c : word) {
            const int letter = (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) - 'a';
            ASSERT_TRUE(letter >= 0 && letter < 26) << word;
            ++count[previous][letter];
            previous = letter;
        }
        ++count[previous][26];
    };
    for (std::size_t w = 0; w < word_table_size; ++w)
        add(std::string(WordTable[w], strnlen(WordTable[w], 6)));
    std::ifstream list(std::string(TOLVANIC_SOURCE_DIR) +
                       "/resources/common-passwords/tolvanic-common.txt");
    ASSERT_TRUE(list.good());
    std::size_t lines = 0;
    for (std::string line; std::getline(list, line); ++lines)
        add(line);
    EXPECT_EQ(lines, 10000u);
    for (int a = 0; a < 27; ++a)
        for (int b = 0; b < 27; ++b)
            EXPECT_EQ(LetterPairCounts[a][b], count[a][b]) << a << " " << b;
}

TEST(PredictableParts, RecommendedPolicyAsksForIt) {
    Policy recommended;
    Reason reason;
    ASSERT_EQ(recommended_params(recommended.get(), reason.out(), "/nonexistent/list.txt"), 0);
    EXPECT_EQ(recommended.q().predictable_bits, recommended_predictable_bits);
}

}  // namespace
