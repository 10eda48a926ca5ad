// Starting a program from a Windows test. A loaded Wine server now and then fails a start
// before the program runs at all (CreateProcess gives ERROR_INTERNAL_ERROR, 1359): that is the
// harness's trouble, not the program's answer, so a failed start is tried again a few times.
#pragma once

#ifdef _WIN32
#include <windows.h>

// CreateProcessA with no security attributes, no creation flags, the caller's environment and
// folder. False when every attempt failed; GetLastError() then holds the last attempt's error.
inline bool start_process(const char *application, char *command_line, bool inherit_handles,
                          STARTUPINFOA *startup, PROCESS_INFORMATION *process) {
    constexpr int attempts = 4;
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessA(application, command_line, nullptr, nullptr, inherit_handles ? TRUE : FALSE,
                           0, nullptr, nullptr, startup, process))
            return true;
        const DWORD error = GetLastError();
        if (attempt == attempts)
            return false;
        Sleep(250 * attempt);
        SetLastError(error);
    }
}
#endif
