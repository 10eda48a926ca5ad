// Normalisation of look-alike characters: case folded, look-alike symbols and letters mapped
// to one form, byte for byte.
#include "engine/normalize.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "engine/alloc.h"
#include "engine/ascii_case.h"

namespace {

// The case is folded first, so 'A' becomes 'a' and then '4', and '|' shares '!' with 'i' while 'l'
// goes to '1'. No result is itself remapped, so normalising a text twice changes nothing more.
constexpr std::array<unsigned char, 256> make_map() {
    std::array<unsigned char, 256> map{};
    for (int c = 0; c < 256; ++c) {
        int folded = ascii_lower(c);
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

}  // namespace

char *normalize_text(char *destination, const char *source) {
    if (source == nullptr)
        return nullptr;
    const std::size_t length = std::strlen(source);
    if (destination == nullptr) {
        destination = static_cast<char *>(engine_alloc(length + 1));
        if (destination == nullptr)
            return nullptr;
    }
    // Each byte gives exactly one byte and is read before its place is written, which is why
    // destination may be source. The unsigned char cast keeps bytes above 127 from becoming
    // negative indexes.
    for (std::size_t k = 0; k < length; ++k)
        destination[k] = static_cast<char>(normal_form[static_cast<unsigned char>(source[k])]);
    destination[length] = 0;
    return destination;
}
