// The steps of fileio's writing that decide what survives a crash or a power cut: each write,
// the flush of a file to the disk, the moves and links that put a file in its place, and the
// flush of a folder after them. They all go through here, so that tests can see their order
// and make any of them fail, as engine/alloc.h does for the engine's allocations.
#pragma once

#include <string>
#include <vector>

namespace fileio {

enum class IoStep {
    write,        // bytes written to a new or scratch file
    file_sync,    // a new file flushed to the disk
    keep_mode,    // a new file given the permissions (and owner) of the file it replaces
    link,         // an unnamed new file given a name
    rename,       // a file put in the place of another in one step
    folder_sync,  // a folder's entries flushed to the disk after a rename or link
};

const char *io_step_name(IoStep step);

struct IoEvent {
    IoStep step;
    std::string path;  // the file written or synced, the folder synced, the name linked or moved
    std::string to;    // the name a rename moves to
};

// Test hooks (fileio is never part of the filter package). While a record is set, every step
// that succeeds is appended to it; clear it with nullptr. One thread at a time.
void record_io_steps(std::vector<IoEvent> *record);
// The `countdown`-th next step of that kind fails (0: the next one) as if the system had
// refused it (an I/O error), and so do the `failures` - 1 steps of that kind after it; a
// negative countdown clears the hook.
void fail_io_step(IoStep step, int countdown, int failures = 1);

// For fileio itself: whether this step is to fail (the error then set as the system would),
// and the record of one that succeeded.
bool io_step_fails(IoStep step);
void io_step_done(IoStep step, const std::string &path, const std::string &to = std::string());

}  // namespace fileio
