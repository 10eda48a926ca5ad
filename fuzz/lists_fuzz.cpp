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

void expect_same(const char *what, const char *got, const char *literal) {
    if ((got == nullptr) != (literal == nullptr) ||
        (got != nullptr && std::strcmp(got, literal) != 0))
        fuzz::fail("%s \"%s\", literal \"%s\"", what, got ? got : "(none)",
                   literal ? literal : "(none)");
}

}  // namespace

// Input: flags (1 word list, 2 deny list, 4 and 8 make them missing files, 16 no built-in
// searches, 32 indexes too small for the files: searched line by line), match length,
// minimums, passphrase words; then the password up to a NUL; then a 2-byte little-endian
// length, that many bytes of word list, and the deny list.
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
    // Only the files the policy names are written (and read back by nothing but the engine).
    const bool word_file = (flags & 1) != 0 && (flags & 4) == 0;
    const bool deny_file = (flags & 2) != 0 && (flags & 8) == 0;
    if (word_file)
        fuzz::write_file(list_path, words);
    if (deny_file)
        fuzz::write_file(deny_path, deny);
    if ((flags & 1) != 0)
        q.wordlist = word_file ? list_path : missing_path;
    if ((flags & 2) != 0)
        q.denylist = deny_file ? deny_path : missing_path;

    Exact exact(password);
    std::string w = password;
    normalize_text(w.data(), w.c_str());
    const std::string r(w.rbegin(), w.rend());
    Exact exact_w(w), exact_r(r);

    // The list files at every run: read line by line from the files, and through their
    // indexes, against the literal reading of the bytes written.
    const char *literal_lists = reference::check_list_contents(
        &q, w.c_str(), r.c_str(), password.c_str(), word_file ? &words : nullptr,
        deny_file ? &deny : nullptr);
    const char *files = check_list_files(&q, exact_w.get(), exact_r.get(), exact.get());
    if (files != nullptr && !fuzz::is_check_reason(files))
        fuzz::fail("unknown reason \"%s\"", files);
    expect_same("check_list_files", files, literal_lists);
    ListIndexOptions options;
    if ((flags & 0x20) != 0)
        options.memory_limit = 2048;
    ListIndexHandle word_index(build_list_index(ListKind::word_list, q.wordlist, options));
    ListIndexHandle deny_index(build_list_index(ListKind::deny_list, q.denylist, options));
    const char *indexed_lists = check_list_indexed(&q, word_index.get(), ListKind::word_list,
                                                   exact_w.get(), exact_r.get(), exact.get());
    if (indexed_lists == nullptr)
        indexed_lists = check_list_indexed(&q, deny_index.get(), ListKind::deny_list,
                                           exact_w.get(), exact_r.get(), exact.get());
    expect_same("check_list_indexed", indexed_lists, literal_lists);

    // The built-in searches, and the whole checks that run them before the lists, cost up to
    // a hundred times the rest of a run: they are compared one run in 64, the first among them,
    // so that an input run again alone is compared. The built-in searches written out (every
    // word, sequence and year) cost a hundred times more again (25 ms at match length 1): they
    // are compared one run in 512, the first among them too.
    static unsigned long runs = 0;
    const unsigned long run = runs++;
    if (run % 64 != 0)
        return 0;
    const char *builtin = check_builtin_texts(&q, exact_w.get(), exact_r.get(), exact.get());
    if (run % 512 == 0)
        expect_same("check_builtin_texts", builtin,
                    reference::check_builtin(&q, w.c_str(), r.c_str(), password.c_str()));
    const char *literal = builtin != nullptr ? builtin : literal_lists;
    const ListIndexes lists{word_index.get(), deny_index.get()};
    expect_same("check_dictionary_indexed",
                check_dictionary_indexed(&q, &lists, exact_w.get(), exact_r.get(), exact.get()),
                literal);
    const char *fast = check_dictionary(&q, exact_w.get(), exact_r.get(), exact.get());
    if (fast != nullptr && !fuzz::is_check_reason(fast))
        fuzz::fail("unknown reason \"%s\"", fast);
    expect_same("check_dictionary", fast, literal);
    return 0;
}
