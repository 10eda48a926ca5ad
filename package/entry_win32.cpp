// The DLL's entry point and the few pieces of the C runtime's start-up that the package needs,
// in place of that start-up: the runtime's DLL start-up brings thread-local storage and TLS
// callbacks, which would run on every thread that the security authority starts or ends.
//
// Done here when the DLL is loaded, under the loader lock, so nothing that loads a library,
// starts a thread or waits: the stack protector's guard (stack_guard_win32.cpp), the runtime's
// relocations, then the constructors of static objects. Everything else waits for the first
// call of an export (InitializeChangeNotify). Nothing is registered to run when the process
// ends: the package's objects live as long as the process.
#include <windows.h>

#include <cstdint>

extern "C" {

using Constructor = void (*)();
// Made by the linker: -1 or the count, the constructors, a null pointer.
extern Constructor __CTOR_LIST__[];
void _pei386_runtime_relocator();
void tolvanic_set_stack_guard(HINSTANCE module);
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

}  // extern "C"

namespace {

void run_constructors() {
    std::uintptr_t count = reinterpret_cast<std::uintptr_t>(__CTOR_LIST__[0]);
    if (count == static_cast<std::uintptr_t>(-1))
        for (count = 0; __CTOR_LIST__[count + 1] != nullptr; ++count) {
        }
    // In the order the C runtime runs them: the last one first.
    for (std::uintptr_t i = count; i >= 1; --i)
        __CTOR_LIST__[i]();
}

// What the C runtime's atexit registers in the DLL (mingw-w64's printf registers the cleanup of
// its lock) runs when the DLL is unloaded, as the runtime's DLL start-up would have it, never
// from the process's own exit list after the DLL has gone.
using ExitFunction = void (*)();
constexpr int exit_function_room = 32;
ExitFunction exit_functions[exit_function_room];
int exit_function_count = 0;

// Function-local statics are made once, under this lock, by the C++ runtime's guard protocol
// below (the library's own would bring the threads runtime and its TLS callbacks). One lock
// for all of them, re-entrant, since making one static may make another.
CRITICAL_SECTION statics_lock;

}  // namespace

extern "C" {

// Unguarded by the stack protector: the guard is set inside it.
__attribute__((no_stack_protector)) BOOL WINAPI tolvanic_dll_entry(HINSTANCE instance, DWORD reason,
                                                                   LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        tolvanic_set_stack_guard(instance);
        InitializeCriticalSection(&statics_lock);
        _pei386_runtime_relocator();
        run_constructors();
    }
    const BOOL result = DllMain(instance, reason, reserved);
    if (reason == DLL_PROCESS_DETACH)
        while (exit_function_count > 0)
            exit_functions[--exit_function_count]();
    return result;
}

int atexit(ExitFunction function) {
    EnterCriticalSection(&statics_lock);
    const bool room = exit_function_count < exit_function_room;
    if (room)
        exit_functions[exit_function_count++] = function;
    LeaveCriticalSection(&statics_lock);
    return room ? 0 : -1;
}

// The guard is 64 bits; its first byte tells, to the compiler's own inline test too, whether
// the static is made.
int __cxa_guard_acquire(std::uint64_t *guard) {
    auto *made = reinterpret_cast<volatile unsigned char *>(guard);
    if (__atomic_load_n(made, __ATOMIC_ACQUIRE) != 0)
        return 0;
    EnterCriticalSection(&statics_lock);
    if (*made != 0) {
        LeaveCriticalSection(&statics_lock);
        return 0;
    }
    return 1;  // the caller makes the static, then calls release (or abort)
}

void __cxa_guard_release(std::uint64_t *guard) {
    __atomic_store_n(reinterpret_cast<volatile unsigned char *>(guard), 1, __ATOMIC_RELEASE);
    LeaveCriticalSection(&statics_lock);
}

void __cxa_guard_abort(std::uint64_t *) { LeaveCriticalSection(&statics_lock); }

}  // extern "C"
