// Structured exception handling around the package's work.
#pragma once

#include <windows.h>

#include "package/guard.h"

namespace package {

class StructuredGuard : public FaultGuard {
  public:
    // `module`: the package's own module, which a fault's address is told relative to.
    explicit StructuredGuard(HMODULE module) noexcept;
    using FaultGuard::run;
    bool run(void (*body)(void *), void *context, Fault *fault) noexcept override;

  private:
    HMODULE module_;
    char name_[MAX_PATH] = "";  // the module's file name, without its folder
};

}  // namespace package
