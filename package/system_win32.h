// The judgement's seams on Windows: the policy file in the System directory, the tick count,
// the Application event log and the ANSI code page.
#pragma once

#include <windows.h>

#include "engine/policy_path.h"
#include "package/judge.h"

namespace package {

class SystemPolicyFile : public PolicyFile {
  public:
    SystemPolicyFile() noexcept;
    const char *path() const noexcept override;
    FileStamp stamp() noexcept override;

  private:
    char path_[policy_path_capacity];
    bool known_ = false;
};

class TickClock : public Clock {
  public:
    std::uint64_t milliseconds() noexcept override;
    void pause(unsigned int milliseconds) noexcept override;
};

// Event source "tolvanic_win" in the Application log. The source is registered with the log on
// first use (when no installer did so), its messages in this module's message table.
class ApplicationEventLog : public EventLog {
  public:
    explicit ApplicationEventLog(HMODULE module) noexcept : module_(module) {}
    ~ApplicationEventLog() override;
    void write(EventKind kind, const char *message) noexcept override;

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

}  // namespace package
