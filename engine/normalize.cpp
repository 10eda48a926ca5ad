// Normalisation of look-alike characters, and the search for shared substrings.
#include "engine/normalize.h"

#include <array>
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

    int worst = 0;
    char *scratch = nullptr;
    int result = 0;
    for (std::size_t i = 0; i + um <= L && result == 0; ++i) {
        std::size_t j = um;
        while (i + j <= L && result == 0) {
            int credit = 0;
            bool disregarded = false;
            for (std::size_t k = 0; k < N; ++k) {
                if (std::strncmp(text + k, searched + i, j) != 0)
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
                        for (std::size_t x = start; x < start + j; ++x)
                            non_letter |= !is_letter(static_cast<unsigned char>(password[x]));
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
            if (result != 0 || (!disregarded && credit == 0))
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
