/*
 * Generates passwords from fixed tables and a small deterministic generator. One 64-bit state is
 * passed by reference through every helper, and each random choice advances it, so a password
 * depends on the seed and on all draws made before it. passwords() owns that state and calls
 * make_password() for each kind in turn, which picks table entries and decorates them with
 * capitals, digits or symbols. Adding, removing or reordering a draw therefore changes everything
 * generated after it.
 */
#include "bench/common/corpus.h"

#include <array>
#include <string_view>

namespace bench_corpus {
namespace {

constexpr std::array<std::string_view, 120> common_words = {
    "password", "dragon", "monkey", "shadow", "master", "sunshine", "princess", "football",
    "baseball", "welcome", "summer", "winter", "autumn", "spring", "flower", "letmein",
    "trustno", "freedom", "whatever", "charlie", "michael", "jennifer", "jordan", "hunter",
    "ranger", "buster", "soccer", "hockey", "killer", "george", "andrew", "thomas", "robert",
    "daniel", "jessica", "pepper", "ginger", "cookie", "banana", "orange", "purple", "silver",
    "golden", "tiger", "eagle", "falcon", "phoenix", "matrix", "secret", "access", "login",
    "admin", "office", "school", "garden", "castle", "forest", "river", "ocean", "island",
    "planet", "rocket", "guitar", "piano", "violin", "coffee", "butter", "cheese", "pizza",
    "chicken", "turtle", "rabbit", "kitten", "puppy", "horse", "battery", "staple", "correct",
    "yellow", "window", "mirror", "shelter", "harbor", "bridge", "candle", "blanket", "pocket",
    "ticket", "basket", "marble", "pencil", "paper", "lemon", "cherry", "apple", "mango",
    "melon", "peach", "plum", "grape", "berry", "storm", "thunder", "light", "night", "dream",
    "magic", "angel", "demon", "lucky", "happy", "sunny", "cloud", "stone", "metal", "glass",
    "water", "fire", "earth",
};

constexpr std::array<std::string_view, 16> keyboard_walks = {
    "qwerty", "qwertyuiop", "asdfgh", "asdfghjkl", "zxcvbnm", "1qaz2wsx", "1q2w3e4r",
    "qazwsx", "123456", "12345678", "123qwe", "qweasdzxc", "!qaz@wsx", "1qazxsw2",
    "poiuytrewq", "zaq12wsx",
};

// The state advances by a fixed odd constant and the shifts and multiplications mix a copy of it,
// so the returned value is never fed back into the state.
std::uint64_t next(std::uint64_t &state) {  // splitmix64
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Gives 0 to n - 1; n must not be zero. Because of the remainder, changing the size of a table
// also changes which entries the same seed picks.
std::size_t below(std::uint64_t &state, std::size_t n) { return next(state) % n; }

std::string word(std::uint64_t &state) {
    return std::string(common_words[below(state, common_words.size())]);
}

// Changes ASCII a to z in the first position; "1qaz2wsx" and an empty text come back as they were.
std::string capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// Years run from 1950 to 2029.
std::string year(std::uint64_t &state) { return std::to_string(1950 + below(state, 80)); }

std::string digits(std::uint64_t &state, std::size_t count) {
    std::string out;
    for (std::size_t k = 0; k < count; ++k)
        out += static_cast<char>('0' + below(state, 10));
    return out;
}

// Each character costs one draw even if it has no substitute, and a, i and s cost a second one to
// choose between two forms. With every letter swapped, "password" can become "p4$$w0rd".
std::string look_alike(std::string text, std::uint64_t &state) {
    for (char &c : text) {
        if (below(state, 3) == 0)
            continue;  // not every letter is swapped
        switch (c) {
        case 'a': c = below(state, 2) ? '@' : '4'; break;
        case 'e': c = '3'; break;
        case 'i': c = below(state, 2) ? '1' : '!'; break;
        case 'o': c = '0'; break;
        case 's': c = below(state, 2) ? '$' : '5'; break;
        case 't': c = '7'; break;
        case 'l': c = '1'; break;
        default: break;
        }
    }
    return text;
}

}  // namespace

std::string make_password(Kind kind, std::uint64_t &state) {
    switch (kind) {
    case Kind::word_with_digits: {
        std::string out = word(state);
        if (below(state, 2) == 0)
            out = capitalised(out);
        if (below(state, 3) == 0)
            out += word(state);
        out += digits(state, 1 + below(state, 4));
        // The literal holds 8 symbols, so an index of 0 to 7 never reaches its terminating null.
        if (below(state, 3) == 0)
            out += "!#$%&*?."[below(state, 8)];
        return out;
    }
    case Kind::look_alike: {
        std::string out = look_alike(word(state), state);
        // Runs after the substitution, so a first letter already turned into a digit or symbol
        // stays as it is: "$ecret" gets no capital.
        if (below(state, 2) == 0)
            out = capitalised(out);
        if (below(state, 2) == 0)
            out += digits(state, 1 + below(state, 3));
        return out;
    }
    case Kind::year: {
        std::string out = below(state, 2) ? capitalised(word(state)) : word(state);
        // The three layouts are, for example, dragon1987, 1987dragon and dragon@1987!.
        switch (below(state, 3)) {
        case 0: return out + year(state);
        case 1: return year(state) + out;
        default: return out + "@" + year(state) + "!";
        }
    }
    case Kind::keyboard_walk: {
        std::string out(keyboard_walks[below(state, keyboard_walks.size())]);
        if (below(state, 2) == 0)
            out = capitalised(out);
        if (below(state, 2) == 0)
            out += std::string(keyboard_walks[below(state, keyboard_walks.size())]);
        if (below(state, 3) == 0)
            out += "!";
        return out;
    }
    case Kind::random_string: {
        static constexpr std::string_view printable =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
            "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
        // 8 plus 0 to 12 gives lengths from 8 to 20.
        const std::size_t length = 8 + below(state, 13);
        std::string out;
        for (std::size_t k = 0; k < length; ++k)
            out += printable[below(state, printable.size())];
        return out;
    }
    case Kind::passphrase: {
        static constexpr std::string_view separators = " -._";
        // Drawn once, so one password uses the same separator between all of its 3 to 5 words.
        const char separator = separators[below(state, separators.size())];
        const std::size_t count = 3 + below(state, 3);
        std::string out;
        for (std::size_t k = 0; k < count; ++k) {
            if (k != 0)
                out += separator;
            out += below(state, 4) == 0 ? capitalised(word(state)) : word(state);
        }
        if (below(state, 3) == 0)
            out += digits(state, 1 + below(state, 2));
        return out;
    }
    }
    // Reached when kind holds a value that is none of the enumerators; the state is then left
    // untouched.
    return {};
}

std::vector<std::string> passwords(std::size_t count, std::uint64_t seed) {
    std::vector<std::string> out;
    out.reserve(count);
    std::uint64_t state = seed;
    // The kinds repeat every six passwords, which relies on the enumerators running from 0 to
    // kind_count - 1. For one seed, a shorter corpus is the beginning of a longer one.
    for (std::size_t k = 0; k < count; ++k)
        out.push_back(make_password(static_cast<Kind>(k % kind_count), state));
    return out;
}

}  // namespace bench_corpus
