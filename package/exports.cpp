// The three functions that the security authority calls on a password filter package. They
// run inside its process, on many threads at once: nothing may throw or crash out of them.
#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <cstdint>
#include <new>

#include "package/counted_text.h"
#include "package/guard_win32.h"
#include "package/judge.h"
#include "package/system_win32.h"

namespace {

HMODULE this_module = nullptr;

#ifdef TOLVANIC_FAULT_INJECTION
// Test builds only: TolvanicTestFault arms a fault at a phase of the next call that reaches it.
std::atomic<int> armed_phase{-1};
std::atomic<DWORD> armed_code{0};
std::atomic<int> armed_passes{0};
volatile std::uintptr_t nowhere = 0;  // read at run time, so the write below is really made
volatile int dividend = 1000, zero = 0;

void fault_point(package::Phase phase) {
    if (armed_phase.load() != static_cast<int>(phase) || armed_passes.fetch_sub(1) > 0)
        return;
    int expected = static_cast<int>(phase);
    if (!armed_phase.compare_exchange_strong(expected, -1))
        return;
    const DWORD code = armed_code;
    if (code == EXCEPTION_ACCESS_VIOLATION)
        *reinterpret_cast<volatile int *>(nowhere) = 1;
    if (code == EXCEPTION_INT_DIVIDE_BY_ZERO)
        armed_code = static_cast<DWORD>(dividend / zero);
    RaiseException(code, 0, 0, nullptr);
}
constexpr void (*fault_hook)(package::Phase) = fault_point;
#else
constexpr void (*fault_hook)(package::Phase) = nullptr;
#endif

// The filter's seams and judgement, made at the first call and never destroyed: the package
// stays loaded as long as the process runs, and nothing of it may be left to run when the
// process ends after it was unloaded.
struct Filter {
    package::SystemPolicyFiles files;
    package::TickClock clock;
    package::ApplicationEventLog log{this_module};
    package::AnsiConverter converter;
    package::LocalDiskRule paths;
    package::StructuredGuard guard{this_module};
    package::PasswordJudge judgement{
        package::Seams{files, clock, log, converter, paths, guard, fault_hook},
        TOLVANIC_VERSION};
};

alignas(Filter) unsigned char filter_storage[sizeof(Filter)];
Filter *filter_instance = nullptr;
INIT_ONCE filter_once = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK make_filter(PINIT_ONCE, PVOID, PVOID *) {
    filter_instance = new (filter_storage) Filter;
    return TRUE;
}

package::PasswordJudge &judgement() {
    InitOnceExecuteOnce(&filter_once, make_filter, nullptr, nullptr);
    return filter_instance->judgement;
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

// The package is ready whatever the policy holds: a package that said otherwise would not be
// called, and passwords would then be set unjudged.
BOOLEAN NTAPI InitializeChangeNotify(void) {
    judgement().start();
    return TRUE;
}

BOOLEAN NTAPI PasswordFilter(PUNICODE_STRING AccountName, PUNICODE_STRING FullName,
                             PUNICODE_STRING Password, BOOLEAN SetOperation) {
    // Set and change are judged alike: the old password is never at hand.
    (void)SetOperation;
    return judgement().judge(package::counted_text(AccountName), package::counted_text(FullName),
                             package::counted_text(Password))
               ? TRUE
               : FALSE;
}

NTSTATUS NTAPI PasswordChangeNotify(PUNICODE_STRING UserName, ULONG RelativeId,
                                    PUNICODE_STRING NewPassword) {
    (void)UserName;
    (void)RelativeId;
    (void)NewPassword;
    return status_success;
}

#ifdef TOLVANIC_FAULT_INJECTION
// Test builds only: the next call that reaches `phase` (a package::Phase) faults with `code`
// there, once it has passed `passes` fault points of that phase (a load has one at its start,
// one at each policy file it opens and one once its lists are read): a real access violation
// or division by zero for those codes, a raised exception otherwise.
__declspec(dllexport) void WINAPI TolvanicTestFault(int phase, DWORD code, int passes) {
    armed_code = code;
    armed_passes = passes;
    armed_phase = phase;
}
#endif

}  // extern "C"
