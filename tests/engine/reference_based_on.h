// The substring search exactly as its steps read: every window of the searched form, every
// position of the text, one judgement per match. Slow; the engine's search must give the same
// result on every input.
#pragma once

#include <cstdlib>
#include <cstring>

#include "engine/alloc.h"
#include "engine/check.h"
#include "engine/substring_search.h"
#include "engine/wipe.h"

// Under the fuzzer the engine's branches guide the mutator; tracing this search's loops and its
// string comparisons for it (which learns nothing from them) took most of a check run.
#if defined(__clang__)
#define TOLVANIC_REFERENCE_UNTRACED __attribute__((no_sanitize("coverage")))
#else
#define TOLVANIC_REFERENCE_UNTRACED
#endif

// Whether `text` at `k` holds the `j` bytes of `window` (which holds no NUL among them), byte by
// byte: the C library's comparison is hooked by the fuzzer.
TOLVANIC_REFERENCE_UNTRACED inline bool reference_holds_at(const char *text, const char *window,
                                                           std::size_t j) {
    for (std::size_t x = 0; x < j; ++x)
        if (text[x] != window[x])
            return false;
    return true;
}

TOLVANIC_REFERENCE_UNTRACED inline int reference_based_on(const QualityParams *params, const char *text, const char *searched,
                              const char *password, SearchMode mode, bool reversed) {
    const int m = params->match_length;
    if (m == 0)
        return 0;
    if (m < 0)
        return 1;
    const std::size_t L = std::strlen(searched);
    if (std::strlen(password) != L)
        return 1;
    if (L < static_cast<std::size_t>(m))
        return 0;
    const std::size_t N = std::strlen(text);
    const auto um = static_cast<std::size_t>(m);

    int worst = 0;
    char *scratch = nullptr;
    int result = 0;
    for (std::size_t i = 0; i + um <= L && result == 0; ++i) {
        std::size_t j = um;
        while (i + j <= L && result == 0) {
            int credit = 0;
            bool disregarded = false;
            for (std::size_t k = 0; k < N; ++k) {
                if (!reference_holds_at(text + k, searched + i, j))
                    continue;
                const std::size_t start = reversed ? L - (i + j) : i;
                if (mode == SearchMode::remove_and_judge) {
                    if (scratch == nullptr) {
                        scratch = static_cast<char *>(engine_alloc(L + 1));
                        if (scratch == nullptr) {
                            result = 1;
                            break;
                        }
                    }
                    std::memcpy(scratch, password, start);
                    std::memcpy(scratch + start, password + start + j, L - start - j);
                    scratch[L - j] = 0;
                    credit = m - 1;
                    if (is_simple(params, scratch, m - 1, m - 1) != 0) {
                        result = 1;
                        break;
                    }
                } else {
                    credit = -1;
                    if (mode == SearchMode::word) {
                        bool non_letter = false;
                        for (std::size_t x = start; x < start + j; ++x) {
                            const unsigned char c = static_cast<unsigned char>(password[x]);
                            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
                                non_letter = true;
                        }
                        if (non_letter) {
                            if (j == um) {
                                disregarded = true;
                                break;
                            }
                            credit = 0;
                        }
                    }
                    credit += m - static_cast<int>(j);
                    if (credit < worst) {
                        if (is_simple(params, password, credit,
                                      mode == SearchMode::word ? 0 : credit) != 0) {
                            result = 1;
                            break;
                        }
                        worst = credit;
                    }
                }
            }
            if (result != 0)
                break;
            if (disregarded) {
                ++j;
                continue;
            }
            if (credit == 0)
                break;
            ++j;
        }
    }
    if (scratch != nullptr) {
        secure_wipe(scratch, L + 1);
        std::free(scratch);
    }
    return result;
}
