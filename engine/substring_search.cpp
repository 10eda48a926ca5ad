// The search for substrings that a password shares with a text, each judged by what it costs
// the password.
#include "engine/substring_search.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/alloc.h"
#include "engine/check.h"
#include "engine/simple_rule.h"
#include "engine/wipe.h"

namespace {

using simple_rule::begins_word;
using simple_rule::groups;
using simple_rule::is_letter;

bool has_non_letter(const char *bytes, std::size_t length) {
    for (std::size_t k = 0; k < length; ++k)
        if (!is_letter(static_cast<unsigned char>(bytes[k])))
            return true;
    return false;
}

// False when no `m` consecutive bytes of t can occur in w: w has no run of m bytes that all
// occur in t. Most texts share nothing with the password, and this rejects them with one
// look at each byte.
bool may_share_window(const unsigned char *w, std::size_t L, const unsigned char *t,
                      std::size_t N, std::size_t m) {
    // The set of t's bytes, built in registers (no store-to-load chain), then read from memory.
    std::uint64_t m0 = 0, m1 = 0, m2 = 0, m3 = 0;
    for (std::size_t k = 0; k < N; ++k) {
        const std::uint64_t bit = std::uint64_t{1} << (t[k] & 63);
        const unsigned quarter = t[k] >> 6;
        m0 |= quarter == 0 ? bit : 0;
        m1 |= quarter == 1 ? bit : 0;
        m2 |= quarter == 2 ? bit : 0;
        m3 |= quarter == 3 ? bit : 0;
    }
    const std::uint64_t in_text[4] = {m0, m1, m2, m3};
    const auto present = [&in_text, w](std::size_t k) -> std::uint64_t {
        return (in_text[w[k] >> 6] >> (w[k] & 63)) & 1;
    };
    if (L <= 64) {
        // One bit per position of w; a run of m set bits survives m - 1 shifted ANDs.
        std::uint64_t bits = 0;
        for (std::size_t k = 0; k < L; ++k)
            bits |= present(k) << k;
        for (std::size_t k = 1; k < m && bits != 0; ++k)
            bits &= bits >> 1;
        return bits != 0;
    }
    std::size_t run = 0, longest = 0;
    for (std::size_t k = 0; k < L; ++k) {
        run = (run + 1) & (std::size_t{0} - present(k));
        longest = run > longest ? run : longest;
    }
    return longest >= m;
}

// For each start position i of w, the length of the longest prefix of w[i..] that occurs in t.
// Up to the longest password a check accepts, the lengths come from one pass over the
// diagonals, held on the stack (the search allocates nothing but its scratch buffer); beyond
// that each is measured when asked for.
class LongestMatches {
public:
    static constexpr std::size_t held = 10001;

    LongestMatches(const unsigned char *w, std::size_t L, const unsigned char *t, std::size_t N)
        : w_(w), L_(L), t_(t), N_(N) {
        if (L > held)
            return;
        std::fill(lengths_, lengths_ + L, std::uint16_t{0});
        // Along the diagonal t index = w index + d, a run of equal bytes read backwards gives
        // the common prefix length at each position.
        for (std::size_t first = 0; first < L + N - 1; ++first) {
            const std::ptrdiff_t d = static_cast<std::ptrdiff_t>(first) -
                                     static_cast<std::ptrdiff_t>(L - 1);
            const std::size_t begin = d < 0 ? static_cast<std::size_t>(-d) : 0;
            const std::size_t end =
                std::min(L, static_cast<std::size_t>(static_cast<std::ptrdiff_t>(N) - d));
            unsigned run = 0;
            std::size_t k = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(end) + d);
            for (std::size_t i = end; i-- > begin;) {
                --k;  // t index of w index i on this diagonal
                // Without branches: equal bytes are unpredictable.
                run = (run + 1) & (0u - static_cast<unsigned>(w[i] == t[k]));
                const unsigned held_length = lengths_[i];
                lengths_[i] = static_cast<std::uint16_t>(run > held_length ? run : held_length);
            }
        }
    }

    std::size_t at(std::size_t i) const {
        if (L_ <= held)
            return lengths_[i];
        std::size_t best = 0;
        for (std::size_t k = 0; k < N_; ++k) {
            std::size_t run = 0;
            while (i + run < L_ && k + run < N_ && w_[i + run] == t_[k + run])
                ++run;
            best = std::max(best, run);
        }
        return best;
    }

private:
    const unsigned char *w_;
    std::size_t L_;
    const unsigned char *t_;
    std::size_t N_;
    std::uint16_t lengths_[held];
};

// The remove-and-judge mode: each matched window W[i, i+j) is taken out of the password and
// the rest judged with the credit m - 1. The rest is never built: its counts follow from the
// password's own, and as a window grows by one byte they change by that byte alone, so a
// long password with a long shared part costs no more than its number of windows.
int remove_and_judge(const QualityParams *params, const char *password, std::size_t L,
                     std::size_t m, const LongestMatches &longest, bool reversed) {
    const auto *p = reinterpret_cast<const unsigned char *>(password);
    const int credit = static_cast<int>(m) - 1;
    constexpr std::size_t none = static_cast<std::size_t>(-1);

    // Allocated on the first match: whether each byte begins a word where it stands.
    unsigned char *starts = nullptr;
    std::size_t first_at[256], last_at[256];
    unsigned char present[256];
    std::size_t present_count = 0;
    int total[5] = {};
    int result = 0;

    for (std::size_t i = 0; i + m <= L && result == 0; ++i) {
        const std::size_t J = longest.at(i);
        if (J < m)
            continue;
        if (starts == nullptr) {
            starts = static_cast<unsigned char *>(engine_alloc(L + 1));
            if (starts == nullptr)
                return 1;  // no memory counts as a match
            std::fill(first_at, first_at + 256, none);
            for (std::size_t k = 0; k < L; ++k) {
                const unsigned char c = p[k];
                if (first_at[c] == none) {
                    first_at[c] = k;
                    present[present_count++] = c;
                }
                last_at[c] = k;
                ++total[groups[c]];
                starts[k] = begins_word(k == 0 ? ' ' : p[k - 1], c) ? 1 : 0;
            }
            starts[L] = 0;
        }
        // With m 1 a match leaves no credit, so the window never grows.
        const std::size_t top = m == 1 ? 1 : J;
        // The window [s, e) removed for j = m.
        std::size_t s = reversed ? L - i - m : i;
        std::size_t e = s + m;
        int count[5];
        std::copy(total, total + 5, count);
        for (std::size_t k = s; k < e; ++k)
            --count[groups[p[k]]];
        int before = 0, after = 0;  // word starts before s, and after e
        for (std::size_t k = 0; k < s; ++k)
            before += starts[k];
        for (std::size_t k = e + 1; k < L; ++k)
            after += starts[k];
        int different = 0;
        for (std::size_t k = 0; k < present_count; ++k) {
            const unsigned char c = present[k];
            different += (first_at[c] < s || last_at[c] >= e) ? 1 : 0;
        }
        for (std::size_t j = m;; ++j) {
            const std::size_t n = L - j;
            if (n == 0) {
                result = 1;  // nothing left is simple
                break;
            }
            simple_rule::Counts rest{};
            rest.length = n;
            std::copy(count, count + 5, rest.group);
            rest.words = before;
            if (e < L)
                rest.words += (begins_word(s > 0 ? p[s - 1] : ' ', p[e]) ? 1 : 0) + after;
            rest.different = different;
            rest.first = s > 0 ? p[0] : p[e];
            rest.last = e < L ? p[L - 1] : p[s - 1];
            if (simple_rule::judge(params, rest, credit, credit) != 0) {
                result = 1;
                break;
            }
            if (j == top)
                break;
            if (!reversed) {
                // The byte at e joins the window.
                const unsigned char c = p[e];
                --count[groups[c]];
                if (last_at[c] == e && first_at[c] >= s)
                    --different;
                if (e + 1 < L)
                    after -= starts[e + 1];
                ++e;
            } else {
                // The byte before s joins the window.
                const unsigned char c = p[s - 1];
                --count[groups[c]];
                if (first_at[c] == s - 1 && last_at[c] < e)
                    --different;
                before -= starts[s - 1];
                --s;
            }
        }
    }
    if (starts != nullptr) {
        secure_wipe(starts, L + 1);
        std::free(starts);
    }
    secure_wipe(present, sizeof present);
    return result;
}

}  // namespace

// The search judges each shared substring by what it costs the password. Two facts keep it
// cheap without changing any answer:
// - a window W[i, i+j) occurs in T exactly when j does not exceed the longest prefix of W[i..]
//   found in T, so every window's matches follow from one length per start position;
// - in word and sequence modes a larger credit never fails where a smaller one passed, so the
//   password is judged once, with the lowest credit any match gives.
// Only the remove-and-judge mode judges every matched window, each on its own remainder.
int is_based_on(const QualityParams *params, const char *text, const char *searched,
                const char *password, SearchMode mode, bool reversed) {
    if (params == nullptr || text == nullptr || searched == nullptr || password == nullptr)
        return 1;
    const int m = params->match_length;
    if (m == 0)
        return 0;
    if (m < 0)
        return 1;
    const std::size_t L = std::strlen(searched);
    // The searched form is the password's own image; anything else cannot be judged.
    if (std::strlen(password) != L)
        return 1;
    const auto um = static_cast<std::size_t>(m);
    if (L < um)
        return 0;
    const std::size_t N = std::strlen(text);
    const auto *w = reinterpret_cast<const unsigned char *>(searched);
    const auto *t = reinterpret_cast<const unsigned char *>(text);
    if (N < um || !may_share_window(w, L, t, N, um))
        return 0;

    LongestMatches longest(w, L, t, N);
    const std::size_t last_start = L - um;

    if (mode == SearchMode::remove_and_judge)
        return remove_and_judge(params, password, L, um, longest, reversed);

    bool matched = false;
    int lowest = 0;
    for (std::size_t i = 0; i <= last_start; ++i) {
        const std::size_t J = longest.at(i);
        if (J < um)
            continue;
        int credit = m - static_cast<int>(J) - 1;
        if (mode == SearchMode::word) {
            const std::size_t start = reversed ? L - (i + J) : i;
            if (has_non_letter(password + start, J)) {
                // A shortest match over a non-letter counts for nothing; a longer one costs
                // a byte less.
                if (J == um)
                    continue;
                ++credit;
            }
        }
        matched = true;
        lowest = std::min(lowest, credit);
    }
    if (!matched)
        return 0;
    return is_simple(params, password, lowest, mode == SearchMode::word ? 0 : lowest) != 0 ? 1
                                                                                            : 0;
}
