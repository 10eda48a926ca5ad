// Replacing a file so that no failure leaves a half-written one in its place: the new content
// goes to a file beside it, reaches the disk, and then takes the old file's place in one step,
// which is made durable in its folder too. The one way every program of the suite writes a
// file that others read: Configuration's policy file, the tool's filters.
//
// What stands at the destination is looked at before anything is written:
// - nothing: the file is created (unless the rule says the file must exist);
// - a regular file: it is replaced, and the new file keeps its permissions (and, where the
//   system lets the writer give it, its owner): a filter made private stays private;
// - a symbolic link: the file it leads to is replaced, in that file's folder, and the link
//   stays as it is; a link that leads to nothing is refused, since the file would be created
//   where the command line does not show;
// - anything else (a directory, a FIFO, a device, a socket): refused with "Not a regular
//   file", so that no program run as an administrator ever replaces /dev/null or a pipe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fileio {

enum class FileMode { text, binary };

// What a replacement asks of the file already at the destination.
enum class Destination {
    created_or_replaced,  // created where there is none (the tool's filters)
    // Only an existing file that may be written is replaced: a save never creates the policy
    // where there was none, and never overrides a file made read-only on purpose.
    existing_writable,
};

// The detail of the refusal of a destination that is there but not a regular file, as the
// policy readers say it.
inline constexpr char not_regular_file[] = "Not a regular file";

// A new file for `destination`, written in full and then put in its place by commit(); until
// then the destination is untouched. Where the system can, the new file has no name before
// commit(), so that nothing is left behind however the program ends (even killed); elsewhere
// it has a short name beside the destination, which a fatal signal removes (see
// fileio/cleanup.h), and which an ordinary failure or abandon() removes at once.
class NewFile {
public:
    NewFile() = default;
    ~NewFile() { abandon(); }
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;

    // Looks at the destination (see above) and makes the file in the folder of the file that
    // will be replaced: with the old file's permissions, or readable by everyone as a new file
    // is under the umask.
    bool create(const std::string &destination, std::string &error,
                Destination rule = Destination::created_or_replaced);
    bool write(const void *data, std::size_t size, std::string &error);
    // The same as write(), for a large block that will not be read back soon: on Linux it
    // goes past the system's cache where the file system takes that and the block's address
    // and the file's position are multiples of 4096 (the rest as write() does). A fifth of
    // the time of write() and the flush on the build machine: write() takes a cache page for
    // each 4 KiB (bench/filter_build_bench: file_writing).
    bool write_uncached(const void *data, std::size_t size, std::string &error);
    // Flushes the file to the disk and closes it; looks at the destination once more (a
    // directory, FIFO or device put there since create() is refused all the same); puts the
    // file in its place in one step, and makes that step durable in the folder. On Windows a
    // reader that holds the old file without sharing its deletion (as the filter package does
    // for a moment at every password) is waited for about a second before the replacement
    // fails with the system's reason.
    bool commit(std::string &error);
    // Drops the file, if any; the destination stays as it was.
    void abandon();
    bool is_open() const { return handle_ != invalid; }
    // Whether the file has a name before commit() (the fallback where unnamed files are not
    // supported, and always on Windows).
    bool named() const { return !temp_.empty(); }
    // The file that commit() replaces: the destination, or the file its link leads to.
    const std::string &target() const { return target_; }

private:
    // Puts the closed, named file in the target's place.
    bool replace_target(std::string &error);

    static constexpr std::intptr_t invalid = -1;
    std::intptr_t handle_ = invalid;  // a descriptor, or a Windows file handle
    std::string destination_;         // as the caller named it, for the messages
    std::string target_;
    Destination rule_ = Destination::created_or_replaced;
    std::string temp_;  // the temporary name, empty while the file has none
    int cleanup_slot_ = -1;
};

// The whole of a small file at once (Configuration's policy file): create(), one write() and
// commit() of a NewFile. In text mode each line feed is written as the platform ends lines
// (CR LF on Windows). False when any step failed, the destination then as it was, and `error`
// says why.
bool replace_contents(const std::string &destination, const void *bytes, std::size_t length,
                      FileMode mode, Destination rule, std::string &error);

// Tests: whether NewFile and ScratchFile may use unnamed files where the system has them
// (the default), or always take the named fallback.
void set_unnamed_files(bool allowed);

// The short name of a temporary file in `folder` (with its separator, may be empty): short
// enough that any destination name the file system allows can sit beside it.
std::string temporary_name(const std::string &folder, unsigned attempt);

// The folder part of a path, with its trailing separator; empty for a bare name.
std::string folder_of(const std::string &path);

}  // namespace fileio
