// The dictionary check: the built-in words, sequences and years, then the word-list and
// deny-list files.
//
// The built-in searches would cost two is_based_on calls for each of 6211 words, 20 sequences
// and 140 years. A text can only count as a base of the password when it shares a window of
// match_length bytes with the normalised password or its reversal, so an index of every such
// window of the normalised built-in texts, made when the engine is built (engine/word_index.h),
// names the few texts worth searching; the others would all give 0. Those few are searched
// exactly as the plain loop would search them, and the result does not depend on the order
// since every word gives the same reason.
#include "engine/dictionary.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/alloc.h"
#include "engine/check.h"
#include "engine/list_lines.h"
#include "engine/recommended.h"
#include "engine/normalize.h"
#include "engine/substring_search.h"
#include "engine/wipe.h"
#include "engine/word_index.h"
#include "engine/word_table.h"

const char *const SequenceTable[sequence_table_size] = {
    "0123456789",
    "`1234567890-=",
    "~!@#$%^&*()_+",
    "abcdefghijklmnopqrstuvwxyz",
    "a1b2c3d4e5f6g7h8i9j0",
    "1a2b3c4d5e6f7g8h9i0j",
    "abc123",
    "qwertyuiop[]\\asdfghjkl;'zxcvbnm,./",
    "qwertyuiop{}|asdfghjkl:\"zxcvbnm<>?",
    "qwertyuiopasdfghjklzxcvbnm",
    "1qaz2wsx3edc4rfv5tgb6yhn7ujm8ik,9ol.0p;/-['=]\\",
    "!qaz@wsx#edc$rfv%tgb^yhn&ujm*ik<(ol>)p:?_{\"+}|",
    "qazwsxedcrfvtgbyhnujmikolp",
    "1q2w3e4r5t6y7u8i9o0p-[=]",
    "q1w2e3r4t5y6u7i8o9p0[-]=\\",
    "1qaz1qaz",
    "1qaz!qaz",
    "1qazzaq1",
    "zaq!1qaz",
    "zaq!2wsx",
};

namespace {

const char word_reason[] = "based on a dictionary word and not a passphrase";
const char sequence_reason[] = "based on a common sequence of characters and not a passphrase";

std::uint64_t window_key(const char *bytes, std::size_t length) {
    std::uint64_t key = 0;
    for (std::size_t k = 0; k < length; ++k)
        key = key << 8 | static_cast<unsigned char>(bytes[k]);
    return key;
}

// The built-in texts that share a window of m bytes with the searched form or its reversal.
struct Candidates {
    std::array<std::uint64_t, (builtin_text_count + 63) / 64> bits{};
    bool words = true, sequences = true, years = true;  // whether any text of a kind could refuse
    bool has(std::size_t id) const { return (bits[id / 64] >> (id % 64) & 1u) != 0; }
};

void add_candidates(int m, const char *searched, std::size_t length, Candidates &found) {
    const auto um = static_cast<std::size_t>(m);
    // An entry holds a window of m bytes when its top m bytes are that window.
    const unsigned shift = 16 + 8 * static_cast<unsigned>(builtin_window_limit - m);
    const std::uint64_t *first = BuiltinWindows;
    const std::uint64_t *last = BuiltinWindows + builtin_window_count;
    for (std::size_t k = 0; k + um <= length; ++k) {
        const std::uint64_t key = window_key(searched + k, um);
        for (const std::uint64_t *e = std::lower_bound(first, last, key << shift);
             e != last && (*e >> shift) == key; ++e) {
            const std::size_t id = static_cast<std::size_t>(*e & 0xFFFF);
            found.bits[id / 64] |= std::uint64_t{1} << (id % 64);
        }
    }
}

// A match of j bytes costs the password m - j - 1 bytes of length at most (m - j when a
// longer word match covers a non-letter), and is_simple only grows more lenient as the credit
// grows. So when the password passes with the cost of the longest match a kind of text allows
// (6 bytes for a word, 4 for a year, the password itself for a sequence), no text of that kind
// can refuse it, and its searches would all give 0.
struct Possible {
    bool words, sequences, years;
};

Possible could_be_refused(const QualityParams *params, const char *password, int m,
                          std::size_t length) {
    const int sequence_cost = m - static_cast<int>(std::min<std::size_t>(length, 46)) - 1;
    return {is_simple(params, password, m - 7, 0) != 0,
            is_simple(params, password, sequence_cost, sequence_cost) != 0,
            m <= 4 && is_simple(params, password, m - 5, m - 5) != 0};
}

bool based_on(const QualityParams *params, const char *text, const char *normalized,
              const char *reversed, const char *password, SearchMode mode) {
    return is_based_on(params, text, normalized, password, mode, false) != 0 ||
           is_based_on(params, text, reversed, password, mode, true) != 0;
}

// Steps over the built-in texts; `candidates` is nullptr when every text must be searched.
const char *check_builtin(const QualityParams *params, const char *normalized,
                          const char *reversed, const char *password,
                          const Candidates *candidates) {
    const int m = params->match_length;
    auto wanted = [&](std::size_t id) { return candidates == nullptr || candidates->has(id); };

    char word[7] = {};
    const char *reason = nullptr;
    auto search_word = [&](std::size_t i) {
        if (static_cast<long>(entry_length(WordTable[i])) < m || !BuiltinWordSearched[i])
            return false;
        std::memcpy(word, BuiltinWords[i], sizeof word);
        return based_on(params, word, normalized, reversed, password, SearchMode::word);
    };
    if (candidates == nullptr) {
        for (std::size_t i = 0; i < word_table_size && reason == nullptr; ++i)
            if (search_word(i))
                reason = word_reason;
    } else if (candidates->words) {
        // Only the words whose bits are set, lowest first.
        for (std::size_t block = 0; block * 64 < word_table_size && reason == nullptr; ++block) {
            for (std::uint64_t bits = candidates->bits[block]; bits != 0; bits &= bits - 1) {
                const std::size_t i = block * 64 + static_cast<std::size_t>(std::countr_zero(bits));
                if (i >= word_table_size)
                    break;
                if (search_word(i)) {
                    reason = word_reason;
                    break;
                }
            }
        }
    }
    secure_wipe(word, sizeof word);
    if (reason != nullptr)
        return reason;

    for (std::size_t s = 0; s < sequence_table_size; ++s) {
        char *copy = normalize_text(nullptr, SequenceTable[s]);
        if (copy == nullptr)
            return check_failed_reason;
        const bool found = (candidates == nullptr || candidates->sequences) &&
                           wanted(first_sequence_id + s) &&
                           based_on(params, copy, normalized, reversed, password,
                                    SearchMode::sequence);
        wipe_and_free(copy);
        if (found)
            return sequence_reason;
    }

    if (m <= 4 && (candidates == nullptr || candidates->years))
        for (std::size_t y = 0; y < builtin_year_count; ++y)
            if (wanted(first_year_id + y) &&
                based_on(params, BuiltinYears[y], normalized, reversed, password, SearchMode::sequence))
                return sequence_reason;
    return nullptr;
}

}  // namespace

const char *check_builtin_texts(const QualityParams *params, const char *normalized,
                                const char *reversed, const char *password) {
    if (params == nullptr || normalized == nullptr || reversed == nullptr || password == nullptr)
        return check_failed_reason;
    const int m = params->match_length;
    if (m == 0)
        return nullptr;
    const std::size_t length = std::strlen(normalized);
    if (m >= 1 && m <= builtin_window_limit && std::strlen(reversed) == length &&
        std::strlen(password) == length) {
        Candidates candidates;
        const Possible possible = could_be_refused(params, password, m, length);
        if (possible.words || possible.sequences || possible.years) {
            add_candidates(m, normalized, length, candidates);
            add_candidates(m, reversed, length, candidates);
        }
        candidates.words = possible.words;
        candidates.sequences = possible.sequences;
        candidates.years = possible.years;
        return check_builtin(params, normalized, reversed, password, &candidates);
    }
    return check_builtin(params, normalized, reversed, password, nullptr);
}

const char *check_dictionary(const QualityParams *params, const char *normalized,
                             const char *reversed, const char *password) {
    if (const char *reason = check_builtin_texts(params, normalized, reversed, password))
        return reason;
    return check_list_files(params, normalized, reversed, password);
}

const char *check_list_files(const QualityParams *params, const char *normalized,
                             const char *reversed, const char *password) {
    if (params == nullptr)
        return check_failed_reason;
    if (params->wordlist == nullptr && params->denylist == nullptr)
        return nullptr;
    WipedBuffer<char> line;
    if (!line.allocate(list_line_size))
        return check_failed_reason;
    if (params->wordlist != nullptr) {
        ListFile f = open_list_file(params->wordlist);
        if (!f || !common_list_intact(params->wordlist, f.get()))
            return check_failed_reason;
        if (const char *reason = search_word_list_file(params, f.get(), normalized, reversed,
                                                       password, line.data()))
            return reason;
    }
    if (params->denylist != nullptr) {
        ListFile f = open_list_file(params->denylist);
        if (!f || !common_list_intact(params->denylist, f.get()))
            return check_failed_reason;
        return search_deny_list_file(f.get(), password, line.data());
    }
    return nullptr;
}
