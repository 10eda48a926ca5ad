// The predictable-parts rule. A password is read three times: as it is, with look-alikes between
// letters read as the letters they stand for, and with digits at a word's edge read so too; each
// reading is cut into parts: runs of letters split where their case changes (lower,
// Capitalised, UPPER), digit runs, symbol runs. Each part costs what an attacker's rule set pays
// to reach it, every change of part a little more; the cheapest reading counts. A run of letters
// that reads like a word (its letter pairs are those of words) costs 10 bits, more when long or
// unusual; one that does not costs its letters, and look-alikes in it what the parts they stand
// between would. The costs are figures of the model, chosen on the tuning data of
// bench/dressed_up.py, never on its held-out data; they are not each a count of guesses.
#include "engine/predictable.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/check.h"
#include "engine/letter_pairs.h"

namespace {

namespace part = predictable_part;

// Costs in bits.
constexpr double word_bits = 10.0;          // a word that reads like one, up to word_span letters
constexpr int word_span = 10;               // longer runs count as that many words more
// A word's letter pairs cost up to about pair_base + pair_letter bits a letter (nine words in
// ten read so); what a run's pairs cost beyond that counts word_slope times, so that a run
// whose letters follow no word's pattern costs its letters.
constexpr double pair_base = 6.5;
constexpr double pair_letter = 3.9;
constexpr double word_slope = 1.4;
constexpr double lower_letter_bits = 5.0;   // a letter of a lower-case run that is no word
constexpr double single_letter_bits = 8.5;  // a letter on its own, or in a capitalised pair
constexpr double case_bits = 0.75;          // a Capitalised word
constexpr double upper_bits = 1.0;          // an UPPER one
constexpr double look_alike_bits = 3.0;     // in a word
constexpr double stray_look_alike_bits = 8.0;  // in a run that reads as no word
constexpr double repeat_bits = 1.0;         // a part said again, a symbol again
constexpr double common_symbol_bits = 3.5;
constexpr double other_symbol_bits = 9.0;   // a symbol rule sets seldom try
constexpr double year_bits = 4.0;           // 1900 to 2039
constexpr double sequence_bits = 2.0;       // 123, 4321, 000
constexpr double two_digit_bits = 5.5;
constexpr double digit_bits = 2.5;
constexpr double short_date_bits = 8.5;     // ddmm, mmdd
constexpr double long_date_bits = 15.0;     // ddmmyy, mmddyy
constexpr double high_byte_bits = 7.0;
constexpr double walk_bits = 4.5;           // four or more letters along a keyboard row
constexpr double boundary_bits = 1.75;      // the first change from one part to the next
constexpr double boundary_step = 0.35;      // what each further change costs more

constexpr std::size_t few_letters = 3;

// Parts remembered for repeats; a password of more parts has far more than enough bits.
constexpr int remembered = 64;

bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
unsigned char lower(unsigned char c) { return is_upper(c) ? static_cast<unsigned char>(c + 32) : c; }

// The look-alike's letter, or 0.
unsigned char look_alike_letter(unsigned char c) {
    switch (c) {
    case '@': case '4': return 'a';
    case '3': return 'e';
    case '1': case '!': return 'i';
    case '0': return 'o';
    case '$': case '5': return 's';
    case '7': case '+': return 't';
    case '9': return 'g';
    case '|': return 'l';
    default: return 0;
    }
}

bool is_common_symbol(unsigned char c) { return std::strchr("!@#$*.?&%_-+=~ ", c) != nullptr && c != 0; }

// Letter pairs of the built-in words and the shipped list: bits of each letter after the one
// before it (26 stands for a word's edge), every pair counted once more so that none is
// impossible.
struct PairModel {
    double bits[27][27];
    PairModel() {
        for (int a = 0; a < 27; ++a) {
            double total = 0.0;
            for (int b = 0; b < 27; ++b)
                total += LetterPairCounts[a][b] + 1.0;
            for (int b = 0; b < 27; ++b)
                bits[a][b] = -std::log2((LetterPairCounts[a][b] + 1.0) / total);
        }
    }
};

const PairModel &pair_model() {
    static const PairModel model;
    return model;
}

enum class Kind : unsigned char { letter, digit, symbol, high };

Kind base_kind(unsigned char c) {
    if (is_letter(c)) return Kind::letter;
    if (is_digit(c)) return Kind::digit;
    if (c >= 0x80) return Kind::high;
    return Kind::symbol;
}

class Reading {
  public:
    Reading(const unsigned char *p, std::size_t n, int look_alikes, double enough)
        : p_(p), n_(n), look_alikes_(look_alikes), enough_(enough) {}

    void run() {
        std::size_t i = 0;
        while (i < n_ && bits_ < enough_) {
            const Kind kind = kind_at(i);
            std::size_t j = i + 1;
            while (j < n_ && kind_at(j) == kind)
                ++j;
            switch (kind) {
            case Kind::letter: letters(i, j); break;
            case Kind::digit: digits(i, j); break;
            case Kind::high:
                add_part();
                bits_ += high_byte_bits * static_cast<double>(j - i);
                break;
            case Kind::symbol: symbols(i, j); break;
            }
            i = j;
        }
    }

    double bits() const { return bits_; }
    unsigned int parts() const { return parts_; }
    bool has_word() const { return (parts_ & (part::word | part::walk)) != 0 || word_repeated_; }

  private:
    // A look-alike counts as a letter (in the second and third readings) when up to three of
    // them stand between letters, the letters on one side are few and the word they make is
    // no longer than one word:
    // `L1v3rpool`, `p455w0rd`, not the separators of `Oscar+creed3laud` or `opt3offend`.
    bool stands_for_letter(std::size_t i) const {
        if (look_alikes_ == 0 || is_letter(p_[i]) || look_alike_letter(p_[i]) == 0)
            return false;
        // The run of look-alikes around it, looked at no further than makes it too long: every
        // place of a long run asks, and a whole scan each time would take the square of its
        // length (a 10,000-character run of digits).
        std::size_t start = i, end = i + 1;
        while (start > 0 && end - start <= 3 && !is_letter(p_[start - 1]) &&
               look_alike_letter(p_[start - 1]) != 0)
            --start;
        while (end < n_ && end - start <= 3 && !is_letter(p_[end]) &&
               look_alike_letter(p_[end]) != 0)
            ++end;
        if (end - start > 3)
            return false;
        const bool letter_before = start > 0 && is_letter(p_[start - 1]);
        const bool letter_after = end < n_ && is_letter(p_[end]);
        if (letter_before && letter_after) {
            // A change from lower case to a capital across it is where two words meet
            // (`eye7Urge`), as in a generated passphrase.
            if (!is_upper(p_[start - 1]) && is_upper(p_[end]))
                return false;
            std::size_t before = start, after = end;
            while (before > 0 && is_letter(p_[before - 1]))
                --before;
            while (after < n_ && is_letter(p_[after]))
                ++after;
            return (start - before <= few_letters || after - end <= few_letters) &&
                   after - before <= static_cast<std::size_t>(word_span);
        }
        // At a word's edge, in the third reading: one or two digits (`7urkey`, `Di5ab13`), not
        // beside another digit (a number), on the side of a word of at least three letters
        // that holds no more look-alikes than letters.
        if (look_alikes_ < 2 || letter_before == letter_after || end - start > 2)
            return false;
        for (std::size_t k = start; k < end; ++k)
            if (!is_digit(p_[k]))
                return false;
        if ((letter_after && start > 0 && is_digit(p_[start - 1])) ||
            (letter_before && end < n_ && is_digit(p_[end])))
            return false;
        auto in_word = [&](std::size_t k) {
            return is_letter(p_[k]) || look_alike_letter(p_[k]) != 0;
        };
        std::size_t before = start, after = end;
        if (letter_before) {
            while (before > 0 && in_word(before - 1))
                --before;
        } else {
            while (after < n_ && in_word(after))
                ++after;
        }
        std::size_t real = 0;
        for (std::size_t k = before; k < after; ++k)
            real += is_letter(p_[k]) ? 1 : 0;
        return real >= few_letters && 2 * real >= after - before &&
               after - before <= static_cast<std::size_t>(word_span);
    }

    Kind kind_at(std::size_t i) const {
        return stands_for_letter(i) ? Kind::letter : base_kind(p_[i]);
    }

    void add_part() {
        // Few parts are what rule sets try first; every further one widens the search more.
        if (count_ > 0)
            bits_ += boundary_bits + boundary_step * static_cast<double>(count_ - 1);
        ++count_;
    }

    // Whether [start, end) was a part before (letters compared without case); remembers it.
    bool repeated(std::size_t start, std::size_t end) {
        for (int k = 0; k < seen_count_; ++k) {
            if (seen_[k].end - seen_[k].start != end - start)
                continue;
            std::size_t m = 0;
            while (m < end - start && lower(p_[seen_[k].start + m]) == lower(p_[start + m]))
                ++m;
            if (m == end - start)
                return true;
        }
        if (seen_count_ < remembered && end <= UINT32_MAX)
            seen_[seen_count_++] = {static_cast<std::uint32_t>(start),
                                    static_cast<std::uint32_t>(end)};
        return false;
    }

    // Letters along a keyboard row or the alphabet, either way.
    bool is_walk(std::size_t start, std::size_t end) const {
        static const char *const rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm",
                                           "abcdefghijklmnopqrstuvwxyz", "poiuytrewq",
                                           "lkjhgfdsa", "mnbvcxz", "zyxwvutsrqponmlkjihgfedcba"};
        for (const char *row : rows) {
            const std::size_t n = std::strlen(row);
            for (std::size_t k = 0; k + (end - start) <= n; ++k) {
                std::size_t m = 0;
                while (start + m < end && is_letter(p_[start + m]) &&
                       lower(p_[start + m]) == static_cast<unsigned char>(row[k + m]))
                    ++m;
                if (start + m == end)
                    return true;
            }
        }
        return false;
    }

    unsigned char letter_at(std::size_t i) const {
        return is_letter(p_[i]) ? lower(p_[i]) : look_alike_letter(p_[i]);
    }

    // Bits a letter of [start, end) under the pair model, the word's edges included.
    double pair_bits(std::size_t start, std::size_t end) const {
        const PairModel &model = pair_model();
        int previous = 26;
        double total = 0.0;
        for (std::size_t k = start; k < end; ++k) {
            const int letter = letter_at(k) - 'a';
            total += model.bits[previous][letter];
            previous = letter;
        }
        total += model.bits[previous][26];
        return total / static_cast<double>(end - start);
    }

    enum class Case { none, lower, first, capitalised, upper };

    static double case_cost(Case mode) {
        return mode == Case::lower ? 0.0 : mode == Case::upper ? upper_bits : case_bits;
    }

    void hump(Case mode, std::size_t start, std::size_t end) {
        add_part();
        const std::size_t length = end - start;
        if (length >= 3 && repeated(start, end)) {
            bits_ += repeat_bits;
            parts_ |= part::repeat;
            word_repeated_ = true;
            return;
        }
        if (length < 3)
            repeated(start, end);  // remembered all the same, as a longer part is
        int look_alikes = 0;
        for (std::size_t k = start; k < end; ++k)
            look_alikes += is_letter(p_[k]) ? 0 : 1;
        if (length >= 4 && is_walk(start, end)) {
            bits_ += walk_bits + case_cost(mode);
            parts_ |= part::walk;
            return;
        }
        if ((length <= 2 && mode != Case::lower) || length <= 1) {
            bits_ += single_letter_bits * static_cast<double>(length);
            return;
        }
        const double spelled = lower_letter_bits * static_cast<double>(length);
        const double words = static_cast<double>((length + word_span - 1) / word_span);
        const double expected = pair_base * words + pair_letter * static_cast<double>(length);
        const double pairs = pair_bits(start, end) * static_cast<double>(length);
        const double as_word =
            word_bits * words + (pairs > expected ? word_slope * (pairs - expected) : 0.0);
        // Look-alikes make one word, never several joined (`pub4case5rid`).
        const bool word =
            spelled > as_word && (look_alikes == 0 || length <= static_cast<std::size_t>(word_span));
        // Look-alikes in a run that reads as no word are no letters: they cost what the parts
        // they stand between would.
        bits_ += (word ? as_word : spelled) + case_cost(mode) +
                 (word ? look_alike_bits : stray_look_alike_bits) * look_alikes;
        if (word) {
            parts_ |= (parts_ & part::word) != 0 ? part::second_word : part::word;
            if (mode != Case::lower)
                parts_ |= part::capitals;
        }
        if (look_alikes != 0)
            parts_ |= part::look_alikes;
    }

    // A run of letters (look-alikes between them included), split where the case changes.
    void letters(std::size_t i, std::size_t j) {
        Case mode = Case::none;
        std::size_t start = i;
        for (std::size_t k = i; k < j && bits_ < enough_; ++k) {
            const unsigned char c = p_[k];
            if (!is_letter(c))
                continue;
            if (!is_upper(c)) {
                if (mode == Case::upper) {
                    hump(Case::upper, start, k);
                    start = k;
                    mode = Case::lower;
                } else if (mode == Case::first) {
                    mode = Case::capitalised;
                } else if (mode == Case::none) {
                    mode = Case::lower;
                }
            } else if (mode == Case::none) {
                mode = Case::first;
            } else if (mode == Case::first || mode == Case::upper) {
                mode = Case::upper;
            } else {
                hump(mode, start, k);
                start = k;
                mode = Case::first;
            }
        }
        if (bits_ < enough_)
            hump(mode == Case::none ? Case::lower : mode, start, j);
    }

    static bool in(const char *sequence, const unsigned char *text, std::size_t length) {
        const std::size_t n = std::strlen(sequence);
        for (std::size_t k = 0; k + length <= n; ++k)
            if (std::memcmp(sequence + k, text, length) == 0)
                return true;
        return false;
    }

    void digits(std::size_t i, std::size_t j) {
        add_part();
        const std::size_t n = j - i;
        if (n >= 2 && repeated(i, j)) {
            bits_ += repeat_bits;
            return;
        }
        if (n < 2)
            repeated(i, j);
        const unsigned char *d = p_ + i;
        auto number = [&](std::size_t from, std::size_t count) {
            int value = 0;
            for (std::size_t k = from; k < from + count; ++k)
                value = value * 10 + (d[k] - '0');
            return value;
        };
        bool same = true;
        for (std::size_t k = 1; k < n; ++k)
            same = same && d[k] == d[0];
        if (n == 4 && number(0, 4) >= 1900 && number(0, 4) <= 2039) {
            bits_ += year_bits;
            parts_ |= part::year;
        } else if (n >= 3 && (in("01234567890", d, n) || in("09876543210", d, n))) {
            bits_ += sequence_bits;
            parts_ |= part::digits;
        } else if (n >= 2 && same) {
            bits_ += sequence_bits + 0.5;
            parts_ |= part::digits;
        } else if (n == 2) {
            bits_ += two_digit_bits;
            parts_ |= part::digits;
        } else if (n == 4 || n == 6) {
            const int first = number(0, 2), second = number(2, 2);
            if ((first >= 1 && first <= 31 && second >= 1 && second <= 12) ||
                (second >= 1 && second <= 31 && first >= 1 && first <= 12)) {
                bits_ += n == 4 ? short_date_bits : long_date_bits;
                parts_ |= part::date;
            } else {
                bits_ += digit_bits * static_cast<double>(n);
                parts_ |= part::digits;
            }
        } else {
            bits_ += digit_bits * static_cast<double>(n);
            parts_ |= part::digits;
        }
    }

    void symbols(std::size_t i, std::size_t j) {
        add_part();
        for (std::size_t k = i; k < j; ++k)
            bits_ += k > i && p_[k] == p_[k - 1] ? repeat_bits
                     : is_common_symbol(p_[k])  ? common_symbol_bits
                                                : other_symbol_bits;
        parts_ |= part::symbols;
    }

    // Places, not bytes: the three readings' spans take 1.5 KB of the stack, not 3.
    struct Span {
        std::uint32_t start, end;
    };

    const unsigned char *p_;
    std::size_t n_;
    int look_alikes_;  // 0: none, 1: between letters, 2: also at a word's edge
    double enough_;
    double bits_ = 0.0;
    unsigned int parts_ = 0;
    bool word_repeated_ = false;
    int count_ = 0;
    Span seen_[remembered];
    int seen_count_ = 0;
};

// The cheapest reading (the plainer one when two cost the same). Its parts, unless a plainer
// reading is below `named` too: then the plainer one's, so that a reason names look-alikes
// only where reading them as letters was needed (`BayernJuly0#` has a digit in it, not an o).
struct Estimate {
    double bits;
    unsigned int parts;
    bool has_word;
};

Estimate estimate(const char *password, double enough, double named = -1.0) {
    const auto *p = reinterpret_cast<const unsigned char *>(password);
    const std::size_t n = std::strlen(password);
    Reading plain(p, n, 0, enough), read(p, n, 1, enough), edges(p, n, 2, enough);
    plain.run();
    read.run();
    edges.run();
    const Reading *const readings[] = {&plain, &read, &edges};
    const Reading *best = readings[0];
    for (const Reading *r : readings)
        if (r->bits() < best->bits())
            best = r;
    const Reading *shown = best;
    for (const Reading *r : readings) {
        if (r->bits() < named && r->has_word()) {
            shown = r;
            break;
        }
    }
    return {best->bits(), shown->parts(), best->has_word()};
}

// "based on a word and a year": the reason names the parts found, the word first.
constexpr unsigned int named_parts[] = {part::walk,    part::year,        part::date,
                                        part::digits,  part::symbols,     part::look_alikes,
                                        part::capitals};
constexpr const char *part_names[] = {"a keyboard walk", "a year", "a date", "digits", "symbols",
                                      "look-alikes", "capitals"};
constexpr int named_count = 7;
constexpr std::size_t longest_reason = 128;

struct Reasons {
    // By the head (one word, two words, a repeated word, a walk alone), then the parts named.
    char text[4 << named_count][longest_reason];
    Reasons() {
        const char *heads[] = {"based on a word", "based on two words", "based on a repeated word",
                               "based on a keyboard walk"};
        for (int h = 0; h < 4; ++h) {
            for (unsigned int set = 0; set < (1u << named_count); ++set) {
                char *out = text[(h << named_count) | static_cast<int>(set)];
                std::strcpy(out, heads[h]);
                int left = 0;
                for (int k = 0; k < named_count; ++k)
                    left += ((set >> k) & 1u) != 0 && !(h == 3 && k == 0) ? 1 : 0;
                for (int k = 0; k < named_count; ++k) {
                    if (((set >> k) & 1u) == 0 || (h == 3 && k == 0))
                        continue;
                    --left;
                    std::strcat(out, left == 0 ? " and " : ", ");
                    std::strcat(out, part_names[k]);
                }
            }
        }
    }
};

const Reasons &reasons() {
    static const Reasons built;
    return built;
}

const char *reason_for(unsigned int parts) {
    unsigned int set = 0;
    for (int k = 0; k < named_count; ++k)
        if ((parts & named_parts[k]) != 0)
            set |= 1u << k;
    const bool word = (parts & part::word) != 0;
    const int head = (parts & part::second_word) != 0 ? 1
                     : (parts & part::repeat) != 0    ? 2
                     : word                           ? 0
                                                      : 3;
    return reasons().text[(head << named_count) | static_cast<int>(set)];
}

}  // namespace

int predictable_estimate(const char *password, unsigned int *parts, int enough) {
    const double limit = enough < 0 ? 1e300 : enough / 100.0;
    const Estimate e = estimate(password, limit);
    if (parts != nullptr)
        *parts = e.parts;
    const double hundredths = e.bits * 100.0;
    return hundredths >= 2147483647.0 ? 2147483647 : static_cast<int>(hundredths);
}

const char *check_predictable(const QualityParams *params, const char *password) {
    if (params == nullptr || password == nullptr)
        return check_failed_reason;
    const int wanted = params->predictable_bits;
    if (wanted <= 0)
        return nullptr;
    const Estimate e = estimate(password, static_cast<double>(wanted), static_cast<double>(wanted));
    if (e.bits >= static_cast<double>(wanted) || !e.has_word)
        return nullptr;
    return reason_for(e.parts);
}

bool is_predictable_reason(const char *reason) {
    if (reason == nullptr)
        return false;
    for (const char *text : reasons().text)
        if (std::strcmp(text, reason) == 0)
            return true;
    return false;
}
