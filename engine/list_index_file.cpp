#include "engine/list_index_file.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/alloc.h"
#include "engine/list_index_layout.h"
#include "engine/list_index_store_platform.h"
#include "engine/list_lines.h"
#include "engine/normalize.h"
#include "engine/sha256.h"
#include "engine/suffix_array.h"

namespace {

// The format's version: a change of the layout, of the line hash that places the table's
// entries (list_index.cpp) or of what the arrays mean needs a new one.
constexpr char file_magic[8] = {'T', 'L', 'V', 'L', 'I', 'D', 'X', '1'};
// Written as a number: a file from a machine of the other byte order does not read as one.
constexpr std::uint64_t byte_order_mark = 0x0102030405060708ull;

struct Header {
    char magic[8];
    std::uint64_t byte_order;
    std::uint64_t kind;
    std::uint64_t device, identity, size;
    std::int64_t write_time, change_time;
    std::uint64_t lines, longest, distinct, text_length, table_slots, order_count, first_suffix;
    std::uint64_t rules;     // the normalisation the word list's lines went through
    char digest[72];         // SHA-256 of the list's bytes in hexadecimal, NUL-padded
    std::uint64_t checksum;  // over the header with this field 0, then the three arrays
};
static_assert(sizeof(Header) % 8 == 0 && Sha256::hex_size <= 72);

// A fast checksum against damage (not against a forger: the file's trust is its owner's).
class Checksum {
public:
    void add(const void *data, std::size_t length) {
        const auto *bytes = static_cast<const unsigned char *>(data);
        std::size_t k = 0;
        for (; k + 32 <= length; k += 32) {
            for (int lane = 0; lane < 4; ++lane) {
                std::uint64_t word;
                std::memcpy(&word, bytes + k + 8 * lane, 8);
                lanes_[lane] = (lanes_[lane] + word) * 0x9E3779B97F4A7C15ull;
                lanes_[lane] ^= lanes_[lane] >> 32;
            }
        }
        for (; k < length; ++k)
            lanes_[0] = (lanes_[0] ^ bytes[k]) * 0x100000001B3ull;
        lanes_[1] += length;
    }
    std::uint64_t value() const {
        std::uint64_t h = 0;
        for (const std::uint64_t lane : lanes_) {
            h = (h ^ lane) * 0xFF51AFD7ED558CCDull;
            h ^= h >> 33;
        }
        return h;
    }

private:
    std::uint64_t lanes_[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull,
                               0xA4093822299F31D0ull, 0x082EFA98EC4E6C89ull};
};

std::uint64_t header_checksum(Header header) {
    header.checksum = 0;
    Checksum sum;
    sum.add(&header, sizeof header);
    return sum.value();
}

// The look-alike normalisation of every byte: an index made by a program that normalised
// otherwise does not match.
std::uint64_t normalisation_rules() {
    char bytes[256], normalised[256];
    for (int c = 1; c < 256; ++c)
        bytes[c - 1] = static_cast<char>(c);
    bytes[255] = 0;
    normalize_text(normalised, bytes);
    Checksum sum;
    sum.add(normalised, 255);
    return sum.value();
}

bool power_of_two(std::uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }

// The text with its closing NUL and zero bytes up to a multiple of 8, so that the table and
// the suffix array after it are aligned in the file and in a mapping of it.
std::size_t padded_text(std::size_t text_length) { return (text_length + 1 + 7) & ~std::size_t{7}; }

}  // namespace

bool write_list_index_file(const ListIndex *index, std::FILE *file) noexcept {
    if (index == nullptr || file == nullptr || index->state != ListIndexState::ready ||
        !index->complete || !index->settled)
        return false;
    const bool words = index->kind == ListKind::word_list;
    Header header{};
    std::memcpy(header.magic, file_magic, sizeof file_magic);
    header.byte_order = byte_order_mark;
    header.kind = words ? 1 : 2;
    header.device = index->stamp.device;
    header.identity = index->stamp.index;
    header.size = index->stamp.size;
    header.write_time = index->stamp.write_time;
    header.change_time = index->stamp.change_time;
    header.lines = index->lines;
    header.longest = index->longest;
    header.distinct = index->distinct;
    header.text_length = index->text_length;
    header.table_slots = index->table_mask + 1;
    header.order_count = words ? index->text_length + 1 : 0;
    header.first_suffix = words ? index->first_suffix : 0;
    header.rules = normalisation_rules();
    std::memcpy(header.digest, index->digest, sizeof index->digest);

    const unsigned char zeros[8] = {};
    const std::size_t padding = padded_text(index->text_length) - index->text_length;
    Checksum sum;
    const std::uint64_t head = header_checksum(header);
    sum.add(&head, sizeof head);
    sum.add(index->text, index->text_length);
    sum.add(zeros, padding);
    sum.add(index->table, header.table_slots * sizeof(std::uint32_t));
    if (words)
        sum.add(index->order, header.order_count * sizeof(std::int32_t));
    header.checksum = sum.value();

    return std::fwrite(&header, sizeof header, 1, file) == 1 &&
           std::fwrite(index->text, 1, index->text_length, file) == index->text_length &&
           std::fwrite(zeros, 1, padding, file) == padding &&
           std::fwrite(index->table, sizeof(std::uint32_t), header.table_slots, file) ==
               header.table_slots &&
           (!words || std::fwrite(index->order, sizeof(std::int32_t), header.order_count, file) ==
                          header.order_count) &&
           std::fflush(file) == 0;
}

ListIndex *read_list_index_file(void *block, std::size_t size, IndexBlock kind_of_block,
                                ListKind kind, const char *path, const ListFileStamp &stamp,
                                const ListIndexOptions &options) noexcept {
    // The block is the index's from here on, whatever the outcome.
    struct Owner {
        void *block;
        std::size_t size;
        IndexBlock kind;
        ~Owner() { release_index_block(block, size, kind); }
    } owner{block, size, kind_of_block};
    if (block == nullptr || path == nullptr || size < sizeof(Header))
        return nullptr;
    Header header;
    std::memcpy(&header, block, sizeof header);
    const bool words = kind == ListKind::word_list;
    // What the list as it is now allows: its text (distinct lines, each with its NUL) is at
    // most the file's size and one more byte, its lines as many.
    const std::uint64_t bound = stamp.size + 1;
    if (std::memcmp(header.magic, file_magic, sizeof file_magic) != 0 ||
        header.byte_order != byte_order_mark || header.kind != (words ? 1u : 2u) ||
        header.device != stamp.device || header.identity != stamp.index ||
        header.size != stamp.size || header.write_time != stamp.write_time ||
        header.change_time != stamp.change_time || header.text_length > bound ||
        header.text_length > suffix_array_text_limit || header.lines > bound ||
        header.distinct > header.lines || header.distinct > header.text_length ||
        header.longest > list_line_limit || !power_of_two(header.table_slots) ||
        header.table_slots < 16 || header.table_slots > 2 * bound + 16 ||
        header.distinct >= header.table_slots ||
        header.order_count != (words ? header.text_length + 1 : 0) ||
        header.first_suffix != (words ? header.distinct + 1 : 0) ||
        header.rules != normalisation_rules() ||
        std::memchr(header.digest, 0, Sha256::hex_size) == nullptr)
        return nullptr;
    const auto text_length = static_cast<std::size_t>(header.text_length);
    const auto slots = static_cast<std::size_t>(header.table_slots);
    const auto order_count = static_cast<std::size_t>(header.order_count);
    const std::size_t text_bytes = padded_text(text_length);
    if (size != sizeof header + text_bytes + slots * 4 + order_count * 4 ||
        size > options.memory_limit)
        return nullptr;
    auto *bytes = static_cast<unsigned char *>(block);
    auto *text = bytes + sizeof header;
    auto *table = reinterpret_cast<std::uint32_t *>(text + text_bytes);
    auto *order = reinterpret_cast<std::int32_t *>(text + text_bytes + slots * 4);

    Checksum sum;
    const std::uint64_t head = header_checksum(header);
    sum.add(&head, sizeof head);
    // The same pieces as the writer's (the checksum depends on where they are cut).
    sum.add(text, text_length);
    sum.add(text + text_length, text_bytes - text_length);
    sum.add(table, slots * sizeof(std::uint32_t));
    if (words)
        sum.add(order, order_count * sizeof(std::int32_t));
    if (sum.value() != header.checksum)
        return nullptr;
    // The text ends with a line's NUL and one more, so that every search from an offset
    // within it, or at its end, stops there; the table's entries are such offsets, as many as
    // the distinct lines (so an empty slot ends every probe); the suffix array's entries are
    // positions of the text or its end. Entries that start no line, or an order that is not
    // sorted, would be damage, which the checksum tells.
    if ((text_length > 0 && text[text_length - 1] != 0) || text[text_length] != 0)
        return nullptr;
    std::size_t filled = 0;
    std::uint32_t outside = 0;
    for (std::size_t k = 0; k < slots; ++k) {
        const std::uint32_t entry = table[k];
        filled += entry != 0;
        outside |= static_cast<std::uint32_t>(entry > text_length);
    }
    for (std::size_t k = 0; k < order_count; ++k)
        outside |= static_cast<std::uint32_t>(order[k] < 0) |
                   static_cast<std::uint32_t>(static_cast<std::size_t>(order[k]) > text_length);
    if (outside != 0 || filled != header.distinct)
        return nullptr;

    void *record = engine_alloc(sizeof(ListIndex));
    if (record == nullptr)
        return nullptr;
    auto *ix = new (record) ListIndex;
    ix->kind = kind;
    ix->path = copy_text(path);
    if (ix->path == nullptr) {
        free_list_index(ix);
        return nullptr;
    }
    ix->block = block;
    ix->block_size = size;
    ix->block_kind = kind_of_block;
    owner.block = nullptr;
    ix->text = text;
    ix->text_length = text_length;
    ix->text_capacity = text_length + 1;
    ix->table = table;
    ix->table_mask = slots - 1;
    ix->order = words ? order : nullptr;
    ix->first_suffix = static_cast<std::size_t>(header.first_suffix);
    ix->stamp = stamp;
    std::memcpy(ix->digest, header.digest, sizeof ix->digest);
    ix->digest[sizeof ix->digest - 1] = '\0';
    ix->lines = static_cast<std::size_t>(header.lines);
    ix->longest = static_cast<std::size_t>(header.longest);
    ix->distinct = static_cast<std::size_t>(header.distinct);
    ix->complete = true;
    ix->settled = true;
    ix->state = ListIndexState::ready;
    ix->memory = size + sizeof(ListIndex) + std::strlen(path) + 1;
    ix->build_peak = ix->memory;
    return ix;
}

bool seal_list_index_file(void *block, std::size_t size, const ListFileStamp *stamp) noexcept {
    if (block == nullptr || size < sizeof(Header))
        return false;
    Header header;
    std::memcpy(&header, block, sizeof header);
    if (stamp != nullptr) {
        header.device = stamp->device;
        header.identity = stamp->index;
        header.size = stamp->size;
        header.write_time = stamp->write_time;
        header.change_time = stamp->change_time;
    }
    // Cut as the reader cuts, where the counts allow; anything else as one piece.
    auto *bytes = static_cast<unsigned char *>(block);
    const std::size_t rest = size - sizeof header;
    const std::uint64_t text = header.text_length, slots = header.table_slots;
    Checksum sum;
    const std::uint64_t head = header_checksum(header);
    sum.add(&head, sizeof head);
    if (text <= rest && padded_text(static_cast<std::size_t>(text)) <= rest &&
        slots * 4 <= rest - padded_text(static_cast<std::size_t>(text))) {
        const std::size_t t = static_cast<std::size_t>(text);
        const std::size_t table_at = padded_text(t);
        const std::size_t table_bytes = static_cast<std::size_t>(slots) * 4;
        sum.add(bytes + sizeof header, t);
        sum.add(bytes + sizeof header + t, table_at - t);
        sum.add(bytes + sizeof header + table_at, table_bytes);
        if (header.kind == 1)
            sum.add(bytes + sizeof header + table_at + table_bytes, rest - table_at - table_bytes);
    } else {
        sum.add(bytes + sizeof header, rest);
    }
    header.checksum = sum.value();
    std::memcpy(block, &header, sizeof header);
    return true;
}

void release_index_block(void *block, std::size_t size, IndexBlock kind) noexcept {
    if (block == nullptr)
        return;
    if (kind == IndexBlock::mapped)
        unmap_stored_index(block, size);
    else
        std::free(block);
}

void *read_index_block(std::FILE *file, std::size_t limit, std::size_t *size) noexcept {
    *size = 0;
    std::size_t capacity = 1 << 16, length = 0;
    auto *block = static_cast<unsigned char *>(engine_alloc(capacity));
    while (block != nullptr) {
        length += std::fread(block + length, 1, capacity - length, file);
        if (length < capacity)
            break;
        if (capacity > limit) {
            std::free(block);
            return nullptr;
        }
        auto *grown = static_cast<unsigned char *>(engine_alloc(2 * capacity));
        if (grown != nullptr)
            std::memcpy(grown, block, length);
        std::free(block);
        block = grown;
        capacity *= 2;
    }
    if (block == nullptr || std::ferror(file)) {
        std::free(block);
        return nullptr;
    }
    *size = length;
    return block;
}
