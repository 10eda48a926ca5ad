// check_dictionary with fuzzed word-list and deny-list files and passwords, against the literal
// form of the check (every word, sequence and year in order, then the files line by line), and
// the same check through indexes of the two files.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/dictionary.h"
#include "engine/list_index.h"
#include "engine/normalize.h"
#include "engine/params.h"
#include "fuzz/fuzz_support.h"
#include "tests/engine/reference_dictionary.h"

namespace {

struct Minimums {
    int min[5];
};
const Minimums minimums[] = {
    {{disabled_length, 24, 11, 8, 7}},
    {{disabled_length, 24, 11, 8, 7}},
    {{12, 10, 8, 6, 5}},
    {{0, 0, 0, 0, 0}},
    {{disabled_length, disabled_length, 16, 12, 10}},
    {{40, 30, 20, 15, 12}},
    {{disabled_length, 24, 11, 8, 7}},
    {{6, 6, 6, 6, 6}},
};

char list_path[] = "words.txt";
char deny_path[] = "deny.txt";
char missing_path[] = "missing.txt";

}  // namespace

// Input: flags (1 word list, 2 deny list, 4 and 8 make them missing files, 16 no built-in
// searches, 32 indexes too small for the files: searched line by line), match length,
// minimums, passphrase words; then the password up to a NUL; then a 2-byte little-endian length, that many bytes
// of word list, and the deny list.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 4)
        return 0;
    const unsigned char flags = data[0];
    PolicyParams params;
    reset_params(&params);
    QualityParams q = params.quality;
    // Flag bit 4 leaves the built-in searches out (match length 0), so that the runs spend most
    // of their time on the fuzzed files.
    q.match_length = (flags & 0x10) != 0 ? 0 : data[1] % 8;
    std::memcpy(q.min, minimums[data[2] % 8].min, sizeof q.min);
    q.passphrase_words = data[3] % 5;

    const char *rest = reinterpret_cast<const char *>(data + 4);
    std::size_t left = size - 4;
    const char *nul = static_cast<const char *>(std::memchr(rest, 0, left));
    const std::string password(rest, nul != nullptr ? static_cast<std::size_t>(nul - rest) : left);
    if (password.size() > 100)
        return 0;
    std::string words, deny;
    if (nul != nullptr) {
        left -= password.size() + 1;
        rest = nul + 1;
        std::size_t n = 0;
        if (left >= 2) {
            n = std::min<std::size_t>(static_cast<unsigned char>(rest[0]) |
                                          (static_cast<std::size_t>(static_cast<unsigned char>(rest[1])) << 8),
                                      left - 2);
            words.assign(rest + 2, n);
            deny.assign(rest + 2 + n, left - 2 - n);
        }
    }
    fuzz::write_file(list_path, words);
    fuzz::write_file(deny_path, deny);
    if ((flags & 1) != 0)
        q.wordlist = (flags & 4) != 0 ? missing_path : list_path;
    if ((flags & 2) != 0)
        q.denylist = (flags & 8) != 0 ? missing_path : deny_path;

    Exact exact(password);
    std::string w = password;
    normalize_text(w.data(), w.c_str());
    const std::string r(w.rbegin(), w.rend());
    Exact exact_w(w), exact_r(r);

    const char *fast = check_dictionary(&q, exact_w.get(), exact_r.get(), exact.get());
    // The built-in searches written out (every word, sequence and year) cost a thousand times
    // the rest of a run: they are compared one run in 32, the first among them, so that an
    // input run again alone is compared (the check target compares their pieces at every run);
    // the other runs take the engine's answer for them and compare the lists.
    static unsigned long runs = 0;
    const char *builtin = check_builtin_texts(&q, exact_w.get(), exact_r.get(), exact.get());
    if (runs++ % 32 == 0) {
        const char *written_out = reference::check_builtin(&q, w.c_str(), r.c_str(), password.c_str());
        if ((builtin == nullptr) != (written_out == nullptr) ||
            (builtin != nullptr && std::strcmp(builtin, written_out) != 0))
            fuzz::fail("check_builtin_texts \"%s\", literal \"%s\"", builtin ? builtin : "(none)",
                       written_out ? written_out : "(none)");
    }
    const char *literal = builtin != nullptr
                              ? builtin
                              : reference::check_lists(&q, w.c_str(), r.c_str(), password.c_str());
    ListIndexOptions options;
    if ((flags & 0x20) != 0)
        options.memory_limit = 2048;
    ListIndexHandle word_index(build_list_index(ListKind::word_list, q.wordlist, options));
    ListIndexHandle deny_index(build_list_index(ListKind::deny_list, q.denylist, options));
    const ListIndexes lists{word_index.get(), deny_index.get()};
    const char *indexed =
        check_dictionary_indexed(&q, &lists, exact_w.get(), exact_r.get(), exact.get());
    if ((indexed == nullptr) != (literal == nullptr) ||
        (indexed != nullptr && std::strcmp(indexed, literal) != 0))
        fuzz::fail("check_dictionary_indexed \"%s\", literal \"%s\"", indexed ? indexed : "(none)",
                   literal ? literal : "(none)");
    if (fast != nullptr && !fuzz::is_check_reason(fast))
        fuzz::fail("unknown reason \"%s\"", fast);
    if ((fast == nullptr) != (literal == nullptr) ||
        (fast != nullptr && std::strcmp(fast, literal) != 0))
        fuzz::fail("check_dictionary \"%s\", literal \"%s\"", fast ? fast : "(none)",
                   literal ? literal : "(none)");
    return 0;
}
