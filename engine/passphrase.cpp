// Random passphrases: words of WordList4k, separators and case flips, carrying at least
// random_bits bits drawn from the random source.
#include "engine/passphrase.h"

#include <cstring>

#include "engine/alloc.h"
#include "engine/wipe.h"
#include "engine/word_table.h"

namespace {

constexpr char separator_set[] = "-_!$&*+=23456789";
// Sixteen separators and the terminator, so the low four bits of a byte pick a separator without
// bias and never reach the terminator.
static_assert(sizeof separator_set == 17);

constexpr int min_bits = 24;
constexpr int max_bits = 136;
constexpr std::size_t groups = 8;        // one group of three random bytes per word
constexpr std::size_t work_size = 256;

// What a number of bits asks of a passphrase.
struct Shape {
    int words;
    bool fixed_separators;  // every separator "-", carrying no bits
    bool trailing;          // a drawn separator after the last word
    int drawn;              // separators drawn from separator_set
    bool case_flips;
    int longest;
};

// A word carries 12 bits, its case flip 1 and a drawn separator 4, so the word count is bits / 17
// rounded up. For 47 bits that is 3 words. 47 is not above 51 - 4, so no separator trails and 2
// are drawn; it is above 36 + 8, so case flips are needed; the longest result has 20 characters.
constexpr Shape shape_of(int bits) {
    Shape s{};
    s.words = (bits + 16) / 17;
    // With "-" between them words give at most 13 bits each. When that takes no more words, as
    // with 2 words for 24 bits, nothing is drawn for separators.
    s.fixed_separators = (bits + 12) / 13 == s.words;
    s.trailing = !s.fixed_separators && bits > 17 * s.words - 4;
    s.drawn = s.fixed_separators ? 0 : (s.trailing ? s.words : s.words - 1);
    s.case_flips = bits > 12 * s.words + 4 * s.drawn;
    s.longest = 7 * s.words - 1 + (s.trailing ? 1 : 0);
    return s;
}

}  // namespace

int passphrase_longest(int random_bits) {
    if (random_bits < min_bits || random_bits > max_bits)
        return -1;
    return shape_of(random_bits).longest;
}

char *generate_passphrase(const QualityParams *params, RandomSource random) {
    if (params == nullptr || random == nullptr)
        return nullptr;
    const int bits = params->random_bits;
    if (bits < min_bits || bits > max_bits)
        return nullptr;
    const Shape shape = shape_of(bits);
    if (shape.longest >= static_cast<int>(work_size) || shape.longest > params->max)
        return nullptr;

    WipedBuffer<unsigned char, groups * 3> bytes;  // zeroed first, wiped on every path out
    if (!random(bytes.data(), bytes.size()))
        return nullptr;

    WipedBuffer<unsigned char, work_size> work;
    std::size_t n = 0;
    int remaining = bits;
    bool overflow = false;
    for (std::size_t g = 0; g < groups; ++g) {
        const unsigned char b0 = bytes[3 * g];
        const unsigned char b1 = bytes[3 * g + 1];
        const unsigned char b2 = bytes[3 * g + 2];
        const char(&entry)[6] = WordList4k[b0 + 256 * (b1 & 0x0F)];
        const std::size_t length = entry_length(entry);
        if (n + length >= work_size) {
            overflow = true;
            break;
        }
        std::memcpy(work.data() + n, entry, length);
        if (shape.case_flips) {
            work[n] = static_cast<unsigned char>(work[n] ^ (b1 & 0x20));
            remaining -= 1;
        }
        n += length;
        remaining -= 12;
        if (remaining <= 0)
            break;
        if (shape.fixed_separators) {
            work[n++] = '-';
        } else {
            work[n++] = static_cast<unsigned char>(separator_set[b2 & 0x0F]);
            remaining -= 4;
        }
        if (remaining <= 0)
            break;
    }
    if (remaining > 0 || overflow || n >= work_size)
        return nullptr;
    auto *result = static_cast<char *>(engine_alloc(n + 1));
    if (result == nullptr)
        return nullptr;
    std::memcpy(result, work.data(), n);
    result[n] = 0;
    return result;
}
