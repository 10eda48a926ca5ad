// The three functions that the security authority calls on a password filter package. They
// run inside its process, on many threads at once: nothing may throw or crash out of them.
#include <windows.h>
#include <winternl.h>

#include "package/judge.h"
#include "package/system_win32.h"

namespace {

HMODULE this_module = nullptr;

struct Filter {
    package::SystemPolicyFile file;
    package::TickClock clock;
    package::ApplicationEventLog log{this_module};
    package::AnsiConverter converter;
    package::PasswordJudge judgement{file, clock, log, converter};
};

Filter &filter() {
    static Filter instance;
    return instance;
}

// Length counts bytes and the buffer has no terminator; an odd last byte is no character.
package::WideText wide(const UNICODE_STRING *text) {
    if (text == nullptr || text->Buffer == nullptr)
        return {nullptr, 0};
    return {reinterpret_cast<const char16_t *>(text->Buffer), text->Length / sizeof(WCHAR)};
}

constexpr NTSTATUS status_success = 0;

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        this_module = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

BOOLEAN NTAPI InitializeChangeNotify(void) { return TRUE; }

BOOLEAN NTAPI PasswordFilter(PUNICODE_STRING AccountName, PUNICODE_STRING FullName,
                             PUNICODE_STRING Password, BOOLEAN SetOperation) {
    // Set and change are judged alike: the old password is never at hand.
    (void)SetOperation;
    try {
        return filter().judgement.judge(wide(AccountName), wide(FullName), wide(Password)) ? TRUE : FALSE;
    } catch (...) {
        return FALSE;
    }
}

NTSTATUS NTAPI PasswordChangeNotify(PUNICODE_STRING UserName, ULONG RelativeId,
                                    PUNICODE_STRING NewPassword) {
    (void)UserName;
    (void)RelativeId;
    (void)NewPassword;
    return status_success;
}

}  // extern "C"
