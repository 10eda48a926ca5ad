// Any byte strings and any policy a parse can produce: always an answer, never a crash or a
// read past a buffer (the sanitize build runs this with exactly-sized heap copies).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/check.h"
#include "engine/normalize.h"
#include "engine/params.h"
#include "engine/substring_search.h"

namespace {

// An unset or empty variable and the exact text "0" mean the short run; any other value, even
// "00", asks for the long one.
bool long_mode() {
    const char *value = std::getenv("TOLVANIC_LONG");
    return value != nullptr && *value != 0 && std::string(value) != "0";
}

// The block ends right after the terminator, so a sanitizer sees a read of even one byte more,
// which spare room in a std::string could hide. The caller frees the copy.
char *exact_copy(const std::string &text) {
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// A refusal with a text outside this set fails the test, so a new or reworded reason must be
// entered here too.
const std::set<std::string> &reasons() {
    static const std::set<std::string> all = {
        "too short", "too long", "is the same as the old one",
        "not enough different characters or classes for this length",
        "not enough different characters or classes", "is based on the old one",
        "based on personal login information", "based on a dictionary word and not a passphrase",
        "based on a common sequence of characters and not a passphrase",
        "based on a word list entry", "is in deny list", "appears to be in a database",
        "check failed"};
    return all;
}

// All draws come from one seeded generator, so a failing round can be repeated with the same
// library. Adding or removing a draw changes all the inputs after it.
class Bytes {
public:
    explicit Bytes(unsigned seed) : random_(seed) {}
    // The result runs from 0 to n - 1, so n must be at least 1.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    std::string text() {
        // The lengths 9999, 10000 and 10001 lie around the largest maximum used for a policy
        // below, apart from disabled_length.
        if (below(40) == 0)  // rare, since a long text against a long text costs a while
            return std::string(static_cast<std::size_t>(below(3) + 9999), below(2) ? '\xFF' : 'a');
        // Of eight draws, two give an empty text, one a run of up to 39 equal control characters
        // and five up to 23 bytes from 1 to 255. Zero is left out, so the C string is as long as
        // the std::string.
        switch (below(8)) {
        case 0:
        case 1: return "";
        case 2: return std::string(static_cast<std::size_t>(below(40)), static_cast<char>(1 + below(31)));
        default: {
            std::string out(static_cast<std::size_t>(below(24)), ' ');
            for (char &c : out)
                c = static_cast<char>(1 + below(255));
            return out;
        }
        }
    }

    QualityParams policy() {
        PolicyParams p;
        reset_params(&p);
        // The copy starts from the defaults, where no path is set, so these checks read no list
        // files.
        QualityParams q = p.quality;
        const int lengths[] = {0, 1, 4, 7, 8, 11, 24, 10000, disabled_length};
        // Each minimum is drawn on its own, so the five need not be in order and may exceed the
        // maximum.
        for (int &m : q.min)
            m = lengths[below(9)];
        const int maxima[] = {0, 1, 8, 8, 127, 10000, disabled_length};
        q.max = maxima[below(7)];
        const int matches[] = {-1, 0, 1, 2, 4, 4, 8, disabled_length};
        q.match_length = matches[below(8)];
        const int words[] = {0, 1, 3, disabled_length};
        q.passphrase_words = words[below(4)];
        q.similar_deny = below(2);
        return q;
    }

private:
    std::mt19937 random_;
};

}  // namespace

TEST(BadInput, EveryArgumentAnyBytes) {
    Bytes g(4242);
    const int rounds = long_mode() ? 200000 : 3000;
    for (int round = 0; round < rounds; ++round) {
        const QualityParams params = g.policy();
        char *password = exact_copy(g.text());
        char *old = g.below(2) ? exact_copy(g.text()) : nullptr;
        // Each field gets its own block, so reading past one does not land in the next.
        // AccountInfo only points to them, and fields[0] is used again below, so they are freed
        // last.
        std::vector<char *> fields = {exact_copy(g.text()), exact_copy(g.text()),
                                      exact_copy(g.text())};
        const AccountInfo account{fields[0], fields[1], fields[2]};
        const char *reason = check_quality(&params, password, old, g.below(2) ? &account : nullptr);
        if (reason != nullptr) {
            EXPECT_TRUE(reasons().count(reason)) << reason;
        }

        const int simple = is_simple(&params, password, g.below(3) - 1, g.below(3) - 1);
        EXPECT_TRUE(simple == 0 || simple == 1);

        // With no output buffer, normalize_text allocates the result and the caller frees it. Its
        // length must match the password, which the in-place use elsewhere relies on.
        char *normalized = normalize_text(nullptr, password);
        ASSERT_NE(normalized, nullptr);
        EXPECT_EQ(std::strlen(normalized), std::strlen(password));
        // The first account field serves as the text to look for, so it can be empty or far longer
        // than the password.
        for (SearchMode mode : {SearchMode::remove_and_judge, SearchMode::word, SearchMode::sequence}) {
            const int based = is_based_on(&params, fields[0], normalized, password, mode, g.below(2));
            EXPECT_TRUE(based == 0 || based == 1);
        }
        std::free(normalized);
        std::free(password);
        std::free(old);
        for (char *f : fields)
            std::free(f);
    }
}

// The longest password a policy can allow, nearly equal to a long old password: the search
// meets millions of windows thousands of bytes long, and every remainder keeps four classes.
TEST(BadInput, LongestPasswordsAgainstALongOldOne) {
    PolicyParams p;
    reset_params(&p);
    p.quality.max = 10000;
    std::string password;
    // The five characters cover lower case, upper case, digits and others. 2000 repeats give
    // exactly 10000, so the resize below changes nothing unless the pattern gets another length.
    while (password.size() < 10000)
        password += "aB3#e";
    password.resize(10000);
    std::string old = password;
    // Position 5000 holds an a, so one byte changes and the two passwords are not equal, while
    // runs of 5000 and 4999 equal bytes remain on either side.
    old[5000] = 'z';
    char *pw = exact_copy(password);
    char *ol = exact_copy(old);
    const char *reason = check_quality(&p.quality, pw, ol, nullptr);
    EXPECT_EQ(reason, nullptr) << reason;
    // With a short old password inside it, the remainder is judged and still strong.
    char *short_old = exact_copy("aB3#e");
    // The old password is the repeated unit itself, so it occurs 2000 times in the new one.
    EXPECT_EQ(check_quality(&p.quality, pw, short_old, nullptr), nullptr);
    std::free(short_old);
    std::free(pw);
    std::free(ol);
}
