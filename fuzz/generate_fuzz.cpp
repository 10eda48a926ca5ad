// The passphrase generator on fuzzed random bytes and policies, against its rule written out
// step by step: the same bytes must give the same passphrase, or none in the same cases.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "engine/params.h"
#include "engine/passphrase.h"
#include "engine/word_table.h"
#include "fuzz/fuzz_support.h"

namespace {

// Eight groups of three bytes, one group per word. fuzzed_random and literal_passphrase read the
// same buffer, so it must be filled before either runs.
unsigned char draw[24];
bool draw_works = true;
int draws = 0;

bool fuzzed_random(unsigned char *buffer, std::size_t length) {
    ++draws;
    if (!draw_works || length > sizeof draw)
        return false;
    std::memcpy(buffer, draw, length);
    return true;
}

const char separators[] = "-_!$&*+=23456789";

std::optional<std::string> literal_passphrase(int b, int max) {
    if (b < 24 || b > 136)
        return std::nullopt;
    // Rounds up at 17 bits a word: 12 for the table index, 1 for the case of the first letter, 4
    // for the separator. 81 bits give 97 / 17 = 5 words.
    const int words = (b + 16) / 17;
    // When 13 bits a word, without the separator's 4, need no more words, '-' can join them all.
    // 24 bits take 2 words either way.
    const bool fixed = (b + 12) / 13 == words;
    // A separator after the last word is drawn when the text would otherwise fall short: 81 is not
    // above 17 * 5 - 4, so five words carry four separators, while 82 adds a fifth at the end.
    const bool trailing = !fixed && b > 17 * words - 4;
    const int drawn = fixed ? 0 : trailing ? words : words - 1;
    const bool flips = b > 12 * words + 4 * drawn;
    const int longest = 7 * words - 1 + (trailing ? 1 : 0);
    if (longest >= 256 || longest > max)
        return std::nullopt;
    if (!draw_works)
        return std::nullopt;
    std::string text;
    int r = b;
    for (int group = 0; group < 8; ++group) {
        const unsigned char b0 = draw[3 * group], b1 = draw[3 * group + 1], b2 = draw[3 * group + 2];
        // b0 and the low four bits of b1 form an index from 0 to 4095; bit 5 of b1 stays free for
        // the case flip below.
        const char *entry = WordList4k[b0 + 256 * (b1 & 0x0F)];
        const std::string word(entry, strnlen(entry, 6));
        if (text.size() + word.size() >= 256)
            break;
        const std::size_t first = text.size();
        text += word;
        if (flips) {
            text[first] = static_cast<char>(text[first] ^ (b1 & 0x20));
            r -= 1;
        }
        r -= 12;
        // Leaving before the separator is added makes the text end in a word: 81 bits run down 64,
        // 47, 30, 13, 0.
        if (r <= 0)
            break;
        if (fixed) {
            text += '-';
        } else {
            text += separators[b2 & 0x0F];
            r -= 4;
        }
        if (r <= 0)
            break;
    }
    if (r > 0 || text.size() >= 256)
        return std::nullopt;
    return text;
}

}  // namespace

// Input: 24 random bytes, then two bytes of random_bits and two of max (little-endian), then a
// flag byte whose bit 0 makes the random source fail.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 24)
        return 0;
    std::memcpy(draw, data, 24);
    auto number = [&](std::size_t at, int otherwise) {
        // Read as signed 16-bit, so negative values are reached too: FF FF is -1. A field without
        // both of its bytes takes the default given.
        return at + 1 < size ? static_cast<int>(static_cast<std::int16_t>(data[at] | (data[at + 1] << 8)))
                             : otherwise;
    };
    PolicyParams params;
    reset_params(&params);
    params.quality.random_bits = number(24, 81);
    params.quality.max = number(26, 127);
    draw_works = size <= 28 || (data[28] & 1) == 0;
    draws = 0;

    char *passphrase = generate_passphrase(&params.quality, fuzzed_random);
    const auto expected = literal_passphrase(params.quality.random_bits, params.quality.max);
    if (draws > 1)
        fuzz::fail("%d draws for one passphrase", draws);
    if ((passphrase == nullptr) != !expected.has_value())
        fuzz::fail("generator gave %s, the rule %s", passphrase ? passphrase : "(none)",
                   expected ? expected->c_str() : "(none)");
    if (passphrase != nullptr) {
        if (*expected != passphrase)
            fuzz::fail("generator gave \"%s\", the rule \"%s\"", passphrase, expected->c_str());
        if (static_cast<int>(std::strlen(passphrase)) > params.quality.max)
            fuzz::fail("passphrase longer than max");
        std::free(passphrase);
    }
    return 0;
}
