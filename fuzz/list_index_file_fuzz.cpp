// The reader of kept list indexes on hostile files: the index file of one of a few lists,
// changed at fuzzed places and sealed again (so that the changes pass the checksum, as a
// forger's would), is read back; it is refused, or it is an index whose searches stay within
// it. Unchanged, it must read back and answer as the index it was written from.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/alloc.h"
#include "engine/list_file.h"
#include "engine/list_index.h"
#include "engine/list_index_file.h"
#include "engine/list_lines.h"
#include "engine/normalize.h"
#include "engine/params.h"
#include "fuzz/fuzz_support.h"

namespace {

struct Kept {
    std::string path;
    ListKind kind;
    ListFileStamp stamp;
    std::string bytes;  // the index file
    ListIndexHandle index;  // the index it was written from
};
std::vector<Kept> kept;

const char *const passwords[] = {"dragon", "Dr4g0n!x", "Kp7#Wq9!Lz", "nogard", "x", "", "monkey99Q#",
                                 "Zq7#letmein", "correct horse"};

const char *search(const QualityParams &q, const ListIndex *index, ListKind kind,
                   const std::string &password) {
    std::string normalized = password;
    normalize_text(normalized.data(), password.c_str());
    const std::string reversed(normalized.rbegin(), normalized.rend());
    return check_list_indexed(&q, index, kind, normalized.c_str(), reversed.c_str(),
                              password.c_str());
}

}  // namespace

void fuzz::prepare_scratch_directory() {
    const std::string lists[] = {
        "dragon\nmonkey\nletmein\nKp7#Wq9!Lz\n",
        "a\nb\nab\nba\naba\n\n\nabab\r\n",
        "x\r\r\ny\nlong " + std::string(300, 'q') + "\nq\n",
        "caf\xc3\xa9\n\xff\xfe\n",
    };
    for (std::size_t k = 0; k < 4; ++k)
        fuzz::write_file(("list" + std::to_string(k)).c_str(), lists[k]);
    // Settled: older than the build by a tick of the file system's clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ListIndexOptions options;
    options.settle_seconds = 0;
    for (std::size_t k = 0; k < 8; ++k) {
        Kept entry{"list" + std::to_string(k / 2), k % 2 == 0 ? ListKind::word_list : ListKind::deny_list,
                   {}, {}, nullptr};
        entry.index.reset(build_list_index(entry.kind, entry.path.c_str(), options));
        ListFile list(open_list_file(entry.path.c_str()));
        if (!list || !read_list_file_stamp(list.get(), &entry.stamp))
            fuzz::fail("cannot stamp %s", entry.path.c_str());
        std::FILE *file = std::tmpfile();
        if (file == nullptr || !write_list_index_file(entry.index.get(), file))
            fuzz::fail("cannot write the index of %s", entry.path.c_str());
        std::rewind(file);
        std::size_t size = 0;
        void *block = read_index_block(file, 1 << 20, &size);
        std::fclose(file);
        entry.bytes.assign(static_cast<const char *>(block), size);
        release_index_block(block, size, IndexBlock::allocated);
        kept.push_back(std::move(entry));
    }
}

// Input: which kept file (its low 3 bits), whether to seal it again (bit 3), then changes of
// 4 bytes each: a 2-byte little-endian place (taken modulo the file's size, from its end when
// the place's top bit is set) and 2 bytes written there; a last byte less cuts the file there.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1)
        return 0;
    const Kept &entry = kept[data[0] % 8];
    std::string bytes = entry.bytes;
    std::size_t k = 1;
    for (; k + 4 <= size && !bytes.empty(); k += 4) {
        const unsigned place = data[k] | unsigned{data[k + 1]} << 8;
        const std::size_t at = (place & 0x8000) != 0 ? bytes.size() - 1 - (place & 0x7FFF) % bytes.size()
                                                     : place % bytes.size();
        bytes[at] = static_cast<char>(data[k + 2]);
        if (at + 1 < bytes.size())
            bytes[at + 1] = static_cast<char>(data[k + 3]);
    }
    if (k < size && !bytes.empty())
        bytes.resize(data[k] % bytes.size());
    const bool changed = bytes != entry.bytes;
    if ((data[0] & 8) != 0)
        seal_list_index_file(bytes.data(), bytes.size(), nullptr);

    void *block = engine_alloc(bytes.size() + 1);
    if (block == nullptr)
        return 0;
    std::memcpy(block, bytes.data(), bytes.size());
    ListIndexHandle read(read_list_index_file(block, bytes.size(), IndexBlock::allocated, entry.kind,
                                              entry.path.c_str(), entry.stamp));
    if (!changed && read == nullptr)
        fuzz::fail("the unchanged index file of %s was refused", entry.path.c_str());
    if (read == nullptr)
        return 0;
    PolicyParams params;
    reset_params(&params);
    QualityParams q = params.quality;
    char *path = const_cast<char *>(entry.path.c_str());
    (entry.kind == ListKind::word_list ? q.wordlist : q.denylist) = path;
    for (int m : {3, 1, 0, -1, 6}) {
        q.match_length = m;
        for (const char *password : passwords) {
            const char *got = search(q, read.get(), entry.kind, password);
            if (got != nullptr && !fuzz::is_check_reason(got))
                fuzz::fail("unknown reason \"%s\"", got);
            if (!changed) {
                const char *expected = search(q, entry.index.get(), entry.kind, password);
                if ((got == nullptr) != (expected == nullptr) ||
                    (got != nullptr && std::strcmp(got, expected) != 0))
                    fuzz::fail("read back \"%s\", built \"%s\"", got ? got : "(none)",
                               expected ? expected : "(none)");
            }
        }
    }
    return 0;
}
