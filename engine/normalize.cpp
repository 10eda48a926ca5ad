// Normalisation of look-alike characters, and the search for shared substrings.
#include "engine/normalize.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/alloc.h"
#include "engine/check.h"
#include "engine/wipe.h"

namespace {

constexpr std::array<unsigned char, 256> make_map() {
    std::array<unsigned char, 256> map{};
    for (int c = 0; c < 256; ++c) {
        int folded = (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
        switch (folded) {
        case 'a': case '@': folded = '4'; break;
        case 'e': folded = '3'; break;
        case 'i': case '|': folded = '!'; break;
        case 'l': folded = '1'; break;
        case 'o': folded = '0'; break;
        case 's': case '$': folded = '5'; break;
        case 't': case '+': folded = '7'; break;
        default: break;
        }
        map[c] = static_cast<unsigned char>(folded);
    }
    return map;
}
constexpr std::array<unsigned char, 256> normal_form = make_map();

constexpr bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool has_non_letter(const char *bytes, std::size_t length) {
    for (std::size_t k = 0; k < length; ++k)
        if (!is_letter(static_cast<unsigned char>(bytes[k])))
            return true;
    return false;
}

// True when some `m` consecutive bytes of t occur in w: most texts share nothing with the
// password, and this rejects them without any bookkeeping.
bool shares_window(const unsigned char *w, std::size_t L, const unsigned char *t, std::size_t N,
                   std::size_t m) {
    const unsigned char *const last = w + (L - m);
    for (std::size_t k = 0; k + m <= N; ++k) {
        const unsigned char *p = w;
        while (p <= last) {
            p = static_cast<const unsigned char *>(
                std::memchr(p, t[k], static_cast<std::size_t>(last - p) + 1));
            if (p == nullptr)
                break;
            if (std::memcmp(p + 1, t + k + 1, m - 1) == 0)
                return true;
            ++p;
        }
    }
    return false;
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
            std::uint16_t run = 0;
            for (std::size_t i = end; i-- > begin;) {
                run = w[i] == t[static_cast<std::ptrdiff_t>(i) + d]
                          ? static_cast<std::uint16_t>(run + 1)
                          : std::uint16_t{0};
                if (run > lengths_[i])
                    lengths_[i] = run;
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

}  // namespace

char *normalize_text(char *destination, const char *source) {
    if (source == nullptr)
        return nullptr;
    if (destination == nullptr) {
        destination = static_cast<char *>(engine_alloc(std::strlen(source) + 1));
        if (destination == nullptr)
            return nullptr;
    }
    std::size_t k = 0;
    do {
        destination[k] = static_cast<char>(normal_form[static_cast<unsigned char>(source[k])]);
    } while (source[k++] != 0);
    return destination;
}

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
    if (N < um || !shares_window(w, L, t, N, um))
        return 0;

    LongestMatches longest(w, L, t, N);
    const std::size_t last_start = L - um;

    if (mode == SearchMode::remove_and_judge) {
        // Allocated on the first match, reused for every later one.
        char *scratch = nullptr;
        int result = 0;
        for (std::size_t i = 0; i <= last_start && result == 0; ++i) {
            const std::size_t J = longest.at(i);
            // With m 1 a match leaves no credit, so the window never grows.
            const std::size_t top = um == 1 ? std::min<std::size_t>(J, 1) : J;
            for (std::size_t j = um; j <= top; ++j) {
                if (scratch == nullptr) {
                    scratch = static_cast<char *>(engine_alloc(L + 1));
                    if (scratch == nullptr) {
                        result = 1;  // no memory counts as a match
                        break;
                    }
                }
                const std::size_t start = reversed ? L - (i + j) : i;
                std::memcpy(scratch, password, start);
                std::memcpy(scratch + start, password + start + j, L - start - j);
                scratch[L - j] = 0;
                if (is_simple(params, scratch, m - 1, m - 1) != 0) {
                    result = 1;
                    break;
                }
            }
        }
        if (scratch != nullptr) {
            secure_wipe(scratch, L + 1);
            std::free(scratch);
        }
        return result;
    }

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
