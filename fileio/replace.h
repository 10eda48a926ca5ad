// Replacing a file so that no failure leaves a half-written one in its place: the new content
// goes to a file beside it, reaches the disk, and then takes the old file's place in one step.
// Shared by Configuration's policy writer and the tool's filter builder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fileio {

enum class FileMode { text, binary };

// Writes `length` bytes to `path` (created, or emptied when it exists), in text mode (the
// platform's line ends) or byte for byte, makes sure they reached the disk and closes the
// file. False when any step failed; `error` (may be nullptr) then says why.
bool write_durably(const char *path, const void *bytes, std::size_t length, FileMode mode,
                   std::string *error);

// Whether `path` is an existing regular file that may be written (not made read-only).
bool is_writable_file(const char *path);

// Puts `from` in the place of `to` in one step; `to` need not exist. Readers hold `to` open for
// a moment now and then (the filter package opens its files for every password), and on
// Windows one that does not share deletion denies the replacement: that failure is tried
// again for about a second before it counts. `error` (may be nullptr) gets the system's text.
bool replace_file(const char *from, const char *to, std::string *error);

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

    // Makes the file in the destination's folder, readable by everyone as a new file is.
    bool create(const std::string &destination, std::string &error);
    bool write(const void *data, std::size_t size, std::string &error);
    // Flushes the file to the disk, closes it and puts it in the destination's place.
    bool commit(std::string &error);
    // Drops the file, if any; the destination stays as it was.
    void abandon();
    bool is_open() const { return handle_ != invalid; }
    // Whether the file has a name before commit() (the fallback where unnamed files are not
    // supported, and always on Windows).
    bool named() const { return !temp_.empty(); }

private:
    // Puts the closed, named file in the destination's place.
    bool replace_destination(std::string &error);

    static constexpr std::intptr_t invalid = -1;
    std::intptr_t handle_ = invalid;  // a descriptor, or a Windows file handle
    std::string destination_;
    std::string temp_;  // the temporary name, empty while the file has none
    int cleanup_slot_ = -1;
};

// Tests: whether NewFile and ScratchFile may use unnamed files where the system has them
// (the default), or always take the named fallback.
void set_unnamed_files(bool allowed);

// The short name of a temporary file in `folder` (with its separator, may be empty): short
// enough that any destination name the file system allows can sit beside it.
std::string temporary_name(const std::string &folder, unsigned attempt);

// The folder part of a path, with its trailing separator; empty for a bare name.
std::string folder_of(const std::string &path);

}  // namespace fileio
