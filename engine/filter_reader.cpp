#include "engine/filter_reader.h"

#include <cstdlib>
#include <cstring>

#include "engine/alloc.h"
#include "engine/filter_lookup.h"
#include "engine/wipe.h"

using namespace filter_format;

FilterFault FilterReader::open(const char *path, FilterHeader *header_out) noexcept {
    close();
    FilterStorage storage;
    if (!storage.open(path))
        return FilterFault::cannot_open;
    unsigned char bytes[header_size];
    if (!storage.read(0, bytes, header_size))
        return FilterFault::cannot_read_header;
    FilterHeader header;
    decode_filter_header(bytes, &header);
    if (header_out != nullptr)
        *header_out = header;
    const FilterFault fault = validate_filter_header(header);
    if (fault != FilterFault::none)
        return fault;
    if (storage.size() != header_size + 4 * header.capacity)
        return FilterFault::length;
    unsigned char first[unwritten_probe_size], last[unwritten_probe_size];
    const std::size_t probe = unwritten_probe_bytes(header);
    if (!storage.read(header_size, first, probe) ||
        !storage.read(storage.size() - probe, last, probe))
        return FilterFault::cannot_read_header;
    const FilterFault written = check_written_buckets(header, first, last, probe);
    if (written != FilterFault::none)
        return written;
    storage_ = static_cast<FilterStorage &&>(storage);
    header_ = header;
    buckets_ = header.capacity / 4;
    return FilterFault::none;
}

void FilterReader::close() noexcept {
    storage_.close();
    header_ = FilterHeader{};
    buckets_ = 0;
}

bool FilterReader::still_current(const char *path) const noexcept {
    ListFileStamp now;
    return is_open() && read_path_stamp(path, &now) && now == storage_.stamp();
}

std::size_t FilterReader::begin_load(std::uint64_t lookups) noexcept {
    constexpr std::uint64_t page = 4096;
    return is_open() && lookups >= storage_.size() / page ? storage_.begin_load() : 0;
}

BucketRead FilterReader::read_bucket(std::uint64_t bucket, std::uint64_t fingerprint) const noexcept {
    if (bucket >= buckets_)
        return BucketRead::failed;
    WipedBuffer<unsigned char, bucket_size> bytes;
    if (!storage_.read(header_size + bucket_size * bucket, bytes.data(), bucket_size))
        return BucketRead::failed;
    return judge_bucket(bytes.data(), header_, fingerprint);
}

int FilterReader::lookup_fingerprint(std::uint32_t index_value,
                                     std::uint64_t fingerprint) const noexcept {
    if (!is_open())
        return filter_failed;
    return filter_lookup_steps(header_, buckets_, index_value, fingerprint,
                               [this](std::uint64_t bucket, std::uint64_t f) {
                                   return read_bucket(bucket, f);
                               });
}

int FilterReader::lookup(const char *password) const noexcept {
    unsigned char digest[16];
    if (!is_open() || password == nullptr || !password_digest(header_.hash_type, password, digest))
        return filter_failed;
    std::uint32_t index_value = filter_index_value(digest);
    std::uint64_t fingerprint = filter_fingerprint(digest);
    secure_wipe(digest, sizeof digest);
    const int result = lookup_fingerprint(index_value, fingerprint);
    secure_wipe(&fingerprint, sizeof fingerprint);
    secure_wipe(&index_value, sizeof index_value);
    return result;
}

int FilterReader::lookup_digest(const unsigned char digest[16]) const noexcept {
    return lookup_fingerprint(filter_index_value(digest), filter_fingerprint(digest));
}

void FilterReader::lookup_digests(const unsigned char (*digests)[16], std::size_t count,
                                  int *results) const noexcept {
    if (!is_open()) {
        for (std::size_t i = 0; i < count; ++i)
            results[i] = filter_failed;
        return;
    }
    auto read = [this](std::uint64_t bucket, std::uint64_t f) { return read_bucket(bucket, f); };
    // Both buckets of a digest are fetched ahead (most first buckets of a full table are full,
    // sending the lookup to the other), a window of them in flight at once, so that their
    // misses overlap instead of following one another.
    constexpr std::size_t ahead = 16;
    auto first_bucket = [&](std::size_t i) {
        return filter_first_bucket(filter_index_value(digests[i]), buckets_);
    };
    auto fetch = [&](std::size_t i) {
        const std::uint64_t first = first_bucket(i);
        storage_.prefetch(header_size + bucket_size * first);
        storage_.prefetch(header_size + bucket_size *
                                            filter_other_bucket(first, filter_fingerprint(digests[i]),
                                                                buckets_));
    };
    for (std::size_t i = 0; i < count && i < ahead; ++i)
        fetch(i);
    for (std::size_t i = 0; i < count; ++i) {
        if (i + ahead < count)
            fetch(i + ahead);
        const std::uint64_t fingerprint = filter_fingerprint(digests[i]);
        const std::uint64_t first = first_bucket(i);
        BucketRead answer = read(first, fingerprint);
        if (answer == BucketRead::not_found_full)
            answer = read(filter_other_bucket(first, fingerprint, buckets_), fingerprint);
        results[i] = filter_answer(answer);
    }
    if (filter_known_answer_test(header_, buckets_, read) != filter_found) {
        for (std::size_t i = 0; i < count; ++i)
            results[i] = filter_failed;
    }
    // The fingerprints of the batch went through this frame's locals.
    wipe_stack_below();
}

bool HeldFilter::hold(const char *path) noexcept {
    release();
    const std::size_t length = std::strlen(path);
    path_ = static_cast<char *>(engine_alloc(length + 1));
    if (path_ == nullptr)
        return false;
    std::memcpy(path_, path, length + 1);
    looked_at_ = list_file_clock();
    if (reader_.open(path) != FilterFault::none) {
        release();
        return false;
    }
    return true;
}

void HeldFilter::release() noexcept {
    reader_.close();
    std::free(path_);
    path_ = nullptr;
}

const FilterReader *HeldFilter::current(const char *path) noexcept {
    if (path_ == nullptr || std::strcmp(path, path_) != 0)
        return hold(path) ? &reader_ : nullptr;
    // A clock set back counts as a second gone by.
    const std::int64_t now = list_file_clock();
    if (now < looked_at_ || now - looked_at_ >= look_every_) {
        looked_at_ = now;
        if (!reader_.still_current(path_) && !hold(path))
            return nullptr;
    }
    return &reader_;
}

int HeldFilter::check(const char *path, const char *password) noexcept {
    if (path == nullptr || password == nullptr)
        return filter_failed;
    const FilterReader *reader = current(path);
    if (reader == nullptr)
        return filter_failed;
    const int result = reader->lookup(password);
    // The fingerprint, 8 bytes of the password's hash, went by value through the lookup.
    wipe_stack_below();
    return result;
}

int HeldFilter::check_digest(const char *path, const unsigned char digest[16],
                             unsigned hash_type) noexcept {
    if (path == nullptr || digest == nullptr)
        return filter_failed;
    const FilterReader *reader = current(path);
    if (reader == nullptr || reader->header().hash_type != hash_type)
        return filter_failed;
    const int result = reader->lookup_digest(digest);
    wipe_stack_below();
    return result;
}
