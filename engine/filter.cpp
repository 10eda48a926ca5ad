// The lookup in a binary filter file: the file opened and its header checked, the buckets of
// a password read, the known-answer test that vouches for the hashing.
#include "engine/filter.h"

#include "engine/filter_format.h"
#include "engine/filter_lookup.h"
#include "engine/regular_file.h"
#include "engine/wipe.h"

using namespace filter_format;

namespace {

// Closes the file on every path out of a scope.
struct FileCloser {
    // Set to nullptr once another owner has taken the file; the destructor then leaves it open.
    std::FILE *file;
    ~FileCloser() {
        if (file != nullptr)
            std::fclose(file);
    }
};

}  // namespace

// fread may deliver fewer bytes than asked, so the loop goes on until `size` is used up. A false
// result can leave the buffer partly filled. A size of 0 succeeds without reading.
bool read_exact(std::FILE *file, void *buffer, std::size_t size) {
    auto *bytes = static_cast<unsigned char *>(buffer);
    while (size > 0) {
        std::size_t got = std::fread(bytes, 1, size, file);
        if (got == 0)
            return false;  // end of file or a read error
        bytes += got;
        size -= got;
    }
    return true;
}


// filter->file stays nullptr until every check has passed, so after a fault there is nothing for
// the caller to close, and close_filter does no harm. On success the caller owns the open file.
FilterFault open_filter(const char *path, FilterFile *filter, FilterHeader *header_out) {
    filter->file = nullptr;
    if (path == nullptr)
        return FilterFault::cannot_open;
    std::FILE *file = nullptr;
    if (open_regular_file(path, FileUse::random_access, &file) != FileOpening::opened)
        return FilterFault::cannot_open;
    FileCloser closer{file};
    // Unbuffered, so that each read asks the system for exactly the bytes the lookup needs.
    std::setvbuf(file, nullptr, _IONBF, 0);

    unsigned char bytes[header_size];
    if (!read_exact(file, bytes, header_size))
        return FilterFault::cannot_read_header;
    FilterHeader header;
    decode_filter_header(bytes, &header);
    // Copied before validation, so a caller can look at a header that is then refused.
    if (header_out != nullptr)
        *header_out = header;
    FilterFault fault = validate_filter_header(header);
    if (fault != FilterFault::none)
        return fault;
    if (!seek_to(file, 0, SEEK_END))
        return FilterFault::cannot_seek;
    std::int64_t length = tell_position(file);
    if (length < 0)
        return FilterFault::cannot_seek;
    // The length must match exactly, so a file cut short or with bytes added is refused. A
    // capacity of 1000 calls for header_size + 4000 bytes.
    if (std::uint64_t(length) != header_size + 4 * header.capacity)
        return FilterFault::length;
    // Reads the same number of bytes from the start and from the end of the bucket area, for
    // check_written_buckets to judge.
    unsigned char first[unwritten_probe_size], last[unwritten_probe_size];
    const std::size_t probe = unwritten_probe_bytes(header);
    if (!seek_to(file, header_size, SEEK_SET) || !read_exact(file, first, probe) ||
        !seek_to(file, length - std::int64_t(probe), SEEK_SET) || !read_exact(file, last, probe))
        return FilterFault::cannot_seek;
    fault = check_written_buckets(header, first, last, probe);
    if (fault != FilterFault::none)
        return fault;

    filter->header = header;
    filter->buckets = header.capacity / 4;
    filter->file = file;
    // Hands the file over to `filter`. Without this the closer would close it on return and leave
    // filter->file dangling.
    closer.file = nullptr;
    return FilterFault::none;
}

void close_filter(FilterFile *filter) {
    if (filter->file != nullptr)
        std::fclose(filter->file);
    // Makes a second call do nothing.
    filter->file = nullptr;
}

// Tells a bucket with room left from a full one when the fingerprint is absent: with
// full_threshold 4, three entries give not_found and four give not_found_full. A bucket that can't
// be unpacked, or holds more entries than the header allows, gives failed, so damage is never
// reported as absence.
BucketRead judge_bucket(const unsigned char bytes[bucket_size], const FilterHeader &header,
                        std::uint64_t fingerprint) {
    std::uint64_t entries[max_entries_per_bucket] = {};
    const int count = unpack_bucket(bytes, entries);
    BucketRead result;
    if (count == malformed_bucket || unsigned(count) > header.bucket_capacity) {
        result = BucketRead::failed;
    } else {
        result = count < int(header.full_threshold) ? BucketRead::not_found
                                                    : BucketRead::not_found_full;
        for (int i = 0; i < count; ++i) {
            if (filter_entry_matches(entries[i], fingerprint, header.bucket_capacity)) {
                result = BucketRead::found;
                break;
            }
        }
    }
    // Reached on every path, since the loop breaks on a match and doesn't return.
    secure_wipe(entries, sizeof entries);
    return result;
}

// Seeks and then reads, so it moves the position of the shared file: two threads must not use one
// FilterFile at the same time. Bucket 2 starts at header_size + 2 * bucket_size; a number past the
// last bucket is refused before any seek.
BucketRead read_bucket(const FilterFile &filter, std::uint64_t bucket, std::uint64_t fingerprint) {
    if (bucket >= filter.buckets)
        return BucketRead::failed;
    if (!seek_to(filter.file, std::int64_t(header_size + bucket_size * bucket), SEEK_SET))
        return BucketRead::failed;
    WipedBuffer<unsigned char, bucket_size> bytes;
    if (!read_exact(filter.file, bytes.data(), bucket_size))
        return BucketRead::failed;
    return judge_bucket(bytes.data(), filter.header, fingerprint);
}

namespace {

// Supplies the file reads for filter_lookup_steps, which asks for buckets through the callback and
// turns their results into the answer.
int lookup_and_test(const FilterFile &filter, std::uint32_t index_value,
                    std::uint64_t fingerprint) {
    return filter_lookup_steps(filter.header, filter.buckets, index_value, fingerprint,
                               [&filter](std::uint64_t bucket, std::uint64_t f) {
                                   return read_bucket(filter, bucket, f);
                               });
}

}  // namespace

// Hashes with the type named in the header, since the entries can only match fingerprints made the
// same way. The digest is wiped as soon as the two values are drawn from it, and those once the
// lookup is over.
int filter_lookup(const FilterFile &filter, const char *password) {
    unsigned char digest[16];
    if (password == nullptr || !password_digest(filter.header.hash_type, password, digest))
        return filter_failed;
    std::uint32_t index_value = filter_index_value(digest);
    std::uint64_t fingerprint = filter_fingerprint(digest);
    secure_wipe(digest, sizeof digest);
    int result = lookup_and_test(filter, index_value, fingerprint);
    secure_wipe(&fingerprint, sizeof fingerprint);
    secure_wipe(&index_value, sizeof index_value);
    return result;
}

// For a digest made beforehand, which must be of the header's hash type. It is the caller's and is
// not wiped here.
int filter_lookup_digest(const FilterFile &filter, const unsigned char digest[16]) {
    return lookup_and_test(filter, filter_index_value(digest), filter_fingerprint(digest));
}

// Opens, checks and closes the file on each call. A file that can't be opened or fails a check
// gives filter_failed, not an answer about the password.
int check_filter(const char *path, const char *password) {
    if (path == nullptr || password == nullptr)
        return filter_failed;
    FilterFile filter;
    if (open_filter(path, &filter) != FilterFault::none)
        return filter_failed;
    int result = filter_lookup(filter, password);
    close_filter(&filter);
    // The fingerprint, 8 bytes of the password's hash, went by value through the lookup.
    wipe_stack_below();
    return result;
}
