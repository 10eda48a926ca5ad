// Work that a hardware fault must not carry out of the package: a guard runs it and reports a
// fault that stopped it instead of letting it end the process. On Windows that is structured
// exception handling; the native tests hand in a guard of their own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace package {

struct Fault {
    std::uint32_t code = 0;  // the system's exception code
    char where[80] = "";     // where it happened: "tolvanic_win.dll+0x1a2b", or an address
};

class FaultGuard {
  public:
    virtual ~FaultGuard() = default;
    // Runs body(context): true when it ran to its end, false when a fault stopped it, *fault
    // then saying which. What the body held when it stopped (locks, memory) it still holds:
    // a body that takes a lock runs the work under it through a guard of its own.
    virtual bool run(void (*body)(void *), void *context, Fault *fault) noexcept = 0;

    // Runs `work()` (a callable) under the guard.
    template <typename Work>
    bool run(Work &work, Fault *fault) noexcept {
        return run([](void *context) { (*static_cast<Work *>(context))(); }, &work, fault);
    }
};

}  // namespace package
