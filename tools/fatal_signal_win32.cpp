#include <windows.h>

#include "tools/fatal_signal_platform.h"

namespace {

// Runs on a thread of its own; returning FALSE lets the default handler end the process. A
// process started with Ctrl-C ignored is not called for it at all.
BOOL WINAPI end_by_event(DWORD) {
    run_fatal_signal_hooks();
    return FALSE;
}

}  // namespace

void install_fatal_signal_handlers() { SetConsoleCtrlHandler(end_by_event, TRUE); }
