// The rule that the package reads only files on this computer's fixed disks: a network path
// (\\server\share, \\?\UNC\...), a mapped network drive, a removable, optical or RAM disk, a
// drive substituted onto a network path, a symbolic link that leads to any of these, or a device
// path is refused before anything is opened. Reading a file over the network from inside the security authority would hold up
// every password operation for as long as the network does not answer.
#pragma once

#include <cstddef>

namespace package {

enum class DriveKind { fixed, network, removable, optical, ram_disk, missing, unknown };

class Drives {
  public:
    virtual ~Drives() = default;
    virtual DriveKind kind(char letter) noexcept = 0;
    // True for a drive substituted onto a folder, with that folder in `target` ("C:\folder" or
    // "UNC\server\share\folder").
    virtual bool substituted(char letter, char *target, std::size_t size) noexcept = 0;
    // True when the file or folder at `path` (written out in full) is a symbolic link, with
    // where it leads in `target`: a full path ("C:\folder", "UNC\server\share"), or one
    // relative to the link's folder when *relative. Looks at the link alone, never follows it.
    virtual bool symbolic_link(const char *path, char *target, std::size_t size,
                               bool *relative) noexcept = 0;
};

// nullptr when `full_path` (as the system writes a path out in full) is on a local fixed
// disk; otherwise a constant text saying why not.
const char *not_local_reason(const char *full_path, Drives &drives) noexcept;

}  // namespace package
