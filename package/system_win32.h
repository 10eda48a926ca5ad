// The judgement's seams on Windows: the policy file in the System directory and the stamps of
// files, the tick count, the Application event log, the ANSI code page, the system's
// comparison of account names and the rule that the package reads local fixed disks only.
#pragma once

#include <windows.h>

#include "engine/policy_path.h"
#include "package/seams.h"

namespace package {

class SystemPolicyFiles : public PolicyFiles {
  public:
    SystemPolicyFiles() noexcept;
    const char *main_path() const noexcept override;
    FileStamp stamp(const char *path) noexcept override;

  private:
    char path_[policy_path_capacity];
    bool known_ = false;
};

class TickClock : public Clock {
  public:
    std::uint64_t milliseconds() noexcept override;
    void pause(unsigned int milliseconds) noexcept override;
    std::uint64_t file_time() noexcept override;
    std::uint64_t file_ticks_per_second() noexcept override { return 10000000; }
};

// Event source "tolvanic_win" in the Application log. The source is registered with the log on
// first use (when no installer did so), its messages in this module's message table.
class ApplicationEventLog : public EventLog {
  public:
    explicit ApplicationEventLog(HMODULE module) noexcept : module_(module) {}
    bool write(EventKind kind, const char *const *strings, std::size_t count) noexcept override;

  private:
    HANDLE source() noexcept;
    void register_source() noexcept;
    HMODULE module_;
    void *volatile source_ = nullptr;
};

class AnsiConverter : public TextConverter {
  public:
    Conversion to_narrow(WideText text, NarrowText *out) noexcept override;
};

// Only files on this computer's fixed disks: a network path (\\server\share, \\?\UNC\...), a
// mapped network drive, a removable, optical or RAM disk, a drive substituted onto a network
// path, or a device path is refused, before anything is opened. Reading a file over the
// network from inside the security authority would hold up every password operation as long
// as the network does not answer.
class LocalDiskRule : public PathRule {
  public:
    const char *refuse(const char *path) noexcept override;
};

}  // namespace package
