// Writes COUNT lines "32 hex digits:count" to standard output, as the largest public lists of
// NT hashes give them, from a seeded generator: random digests, and counts that fall off as
// breach counts do (half the lines 1, a quarter 2, ..., 1 + the number of trailing ones of a
// random number), so that --min-count N keeps about 2^(1-N) of them.
//   breach_lines COUNT [SEED]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::uint64_t next(std::uint64_t &state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fputs("usage: breach_lines COUNT [SEED]\n", stderr);
        return 2;
    }
    const std::uint64_t count = std::strtoull(argv[1], nullptr, 10);
    std::uint64_t state = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    static char buffer[1 << 20];
    std::size_t used = 0;
    const char *digits = "0123456789ABCDEF";
    for (std::uint64_t i = 0; i < count; ++i) {
        if (used > sizeof buffer - 64) {
            if (std::fwrite(buffer, 1, used, stdout) != used)
                return 1;
            used = 0;
        }
        for (int half = 0; half < 2; ++half) {
            std::uint64_t r = next(state);
            for (int k = 0; k < 16; ++k, r >>= 4)
                buffer[used++] = digits[r & 15];
        }
        buffer[used++] = ':';
        unsigned seen = 1 + unsigned(__builtin_ctzll(~next(state)));
        char number[24];
        int length = std::snprintf(number, sizeof number, "%u", seen);
        std::memcpy(buffer + used, number, std::size_t(length));
        used += std::size_t(length);
        buffer[used++] = '\n';
    }
    return std::fwrite(buffer, 1, used, stdout) == used && std::fflush(stdout) == 0 ? 0 : 1;
}
