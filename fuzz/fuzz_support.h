// Shared by the fuzz targets: a scratch directory per process, input splitting, the fixed
// reason texts and the property checks that several targets make.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/predictable.h"
#include "tests/common/exact_text.h"

#include "engine/params.h"
#include "engine/predictable.h"

namespace fuzz {

// A failed property: libFuzzer keeps the input that got here.
[[noreturn]] inline void fail(const char *format, ...) {
    std::va_list args;
    va_start(args, format);
    std::fputs("property failed: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::abort();
}

// Every target works in a directory of its own, so that relative names in fuzzed policy files
// can only reach the files the target wrote there. It is made in a memory file system where
// there is one: files are written and replaced at every run (the builder's safe writing flushes
// each to the disk), and a disk would make the runs a hundred times slower.
inline void enter_scratch_directory() {
    static std::string directory;
    if (!directory.empty())
        return;
    char in_memory[] = "/dev/shm/tolvanic-fuzz-XXXXXX";
    char on_disk[] = "/tmp/tolvanic-fuzz-XXXXXX";
    const char *made = mkdtemp(in_memory);
    if (made == nullptr)
        made = mkdtemp(on_disk);
    if (made == nullptr || chdir(made) != 0)
        fail("no scratch directory");
    directory = made;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    });
}

// What a target puts in its scratch directory before the first run; LLVMFuzzerInitialize
// (fuzz_support.cpp, shared by every target) enters the directory and calls it. A target that
// needs files there defines it; the others take the empty one.
void prepare_scratch_directory();

// Puts `bytes` in the file `name` (created when missing). The file is written over and cut to
// its new length rather than emptied first: most runs write their files, and emptying a file
// in the memory file system gives its pages back, to be taken again at once (a third of the
// cost of the write).
inline void write_file(const char *name, const std::string &bytes) {
    const int file = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (file < 0)
        fail("cannot write %s", name);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(file, bytes.data() + done, bytes.size() - done);
        if (wrote <= 0)
            fail("cannot write %s", name);
        done += static_cast<std::size_t>(wrote);
    }
    if (::ftruncate(file, static_cast<off_t>(bytes.size())) != 0)
        fail("cannot write %s", name);
    ::close(file);
}

// The input cut at NUL bytes into at most `count` fields; the last one keeps any further NULs.
// Missing fields are absent from the result.
inline std::vector<std::string> split_fields(const std::uint8_t *data, std::size_t size,
                                             std::size_t count) {
    std::vector<std::string> fields;
    const char *text = reinterpret_cast<const char *>(data);
    std::size_t start = 0;
    while (start <= size && fields.size() + 1 < count) {
        const void *nul = std::memchr(text + start, 0, size - start);
        if (nul == nullptr)
            break;
        std::size_t end = static_cast<std::size_t>(static_cast<const char *>(nul) - text);
        fields.emplace_back(text + start, end - start);
        start = end + 1;
    }
    if (start <= size)
        fields.emplace_back(text + start, size - start);
    return fields;
}

// A text field as the engine sees it: up to its first NUL.
inline std::string c_text(const std::string &field) { return field.substr(0, field.find('\0')); }

inline const char *const check_reasons[] = {
    "too short",
    "too long",
    "is the same as the old one",
    "not enough different characters or classes for this length",
    "not enough different characters or classes",
    "is based on the old one",
    "based on personal login information",
    "based on a dictionary word and not a passphrase",
    "based on a common sequence of characters and not a passphrase",
    "based on a word list entry",
    "is in deny list",
    "appears to be in a database",
    "check failed",
};

inline bool is_check_reason(const char *reason) {
    for (const char *known : check_reasons)
        if (std::strcmp(reason, known) == 0)
            return true;
    return is_predictable_reason(reason);  // engine/predictable.h
}

inline bool same_record(const PolicyParams &a, const PolicyParams &b) {
    auto same_text = [](const char *x, const char *y) {
        return (x == nullptr) == (y == nullptr) && (x == nullptr || std::strcmp(x, y) == 0);
    };
    const QualityParams &p = a.quality, &q = b.quality;
    return std::memcmp(p.min, q.min, sizeof p.min) == 0 && p.max == q.max &&
           p.passphrase_words == q.passphrase_words && p.match_length == q.match_length &&
           p.similar_deny == q.similar_deny && p.random_bits == q.random_bits &&
           p.predictable_bits == q.predictable_bits && same_text(p.wordlist, q.wordlist) &&
           same_text(p.denylist, q.denylist) && same_text(p.filter, q.filter) && a.conversation.flags == b.conversation.flags &&
           a.conversation.retry == b.conversation.retry;
}

inline bool at_defaults(const PolicyParams &params) {
    PolicyParams defaults;
    reset_params(&defaults);
    return same_record(params, defaults) && params.quality.wordlist == nullptr &&
           params.quality.denylist == nullptr && params.quality.filter == nullptr;
}

// What every successful parse leaves: each field inside the range the parser accepts.
inline void check_record_valid(const PolicyParams &params) {
    const QualityParams &q = params.quality;
    for (int i = 0; i < 5; ++i)
        if (q.min[i] < 0)
            fail("min[%d] is %d", i, q.min[i]);
    // Only ",only" of "random=" may lift min[4] above min[3].
    for (int i = 1; i < 4; ++i)
        if (q.min[i] > q.min[i - 1])
            fail("min[%d] %d above min[%d] %d", i, q.min[i], i - 1, q.min[i - 1]);
    if (q.min[4] > q.min[3] && q.min[4] != disabled_length)
        fail("min[4] %d above min[3] %d", q.min[4], q.min[3]);
    if (q.max < 8 || q.max > 10000)
        fail("max %d", q.max);
    if (q.passphrase_words < 0 || q.match_length < 0 || params.conversation.retry < 0)
        fail("a negative count");
    if (q.similar_deny != 0 && q.similar_deny != 1)
        fail("similar_deny %d", q.similar_deny);
    if (q.random_bits != 0 && (q.random_bits < 24 || q.random_bits > 136))
        fail("random_bits %d", q.random_bits);
    if (q.predictable_bits < 0 || q.predictable_bits > 128)
        fail("predictable_bits %d", q.predictable_bits);
    for (const char *path : {q.wordlist, q.denylist, q.filter})
        if (path != nullptr && *path == '\0')
            fail("an empty path is stored");
    const unsigned int known = 0x1 | 0x2 | 0x4 | 0x10 | 0x20 | 0x40 | 0x100 | 0x200 | 0x400;
    if ((params.conversation.flags & ~known) != 0)
        fail("flags 0x%x", params.conversation.flags);
}

}  // namespace fuzz
