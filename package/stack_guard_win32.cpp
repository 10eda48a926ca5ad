// The stack protector's guard value and its failure, for the DLL alone. The compiler's own
// library would make the guard in a static constructor that asks the cryptographic provider
// for it, loading the provider's DLLs inside the DLL's start-up, under the loader lock of the
// security authority. Here the guard is made without loading anything, as the system's own
// runtime makes its stack cookie: from the clocks, the process and thread, and addresses that
// the layout randomisation chose, and from the processor's random number instruction where
// it has one. It guards against overwriting a return address, not against reading the guard.
#include <windows.h>

#include <cstdint>

extern "C" {
// Read by every function the stack protector guards; set once, at the DLL's attach.
std::uintptr_t __stack_chk_guard = 0;
}

namespace {

// The instruction's result when the processor has it and it gives one within a few tries.
__attribute__((target("rdrnd"), no_stack_protector)) bool hardware_random(std::uint64_t *out) {
    unsigned int eax = 1, ebx = 0, ecx = 0, edx = 0;
    __asm__("cpuid" : "+a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx));
    if ((ecx & (1u << 30)) == 0)
        return false;
    for (int attempt = 0; attempt < 10; ++attempt) {
        unsigned long long value = 0;
        if (__builtin_ia32_rdrand64_step(&value)) {
            *out = value;
            return true;
        }
    }
    return false;
}

__attribute__((no_stack_protector)) std::uint64_t mixed(std::uint64_t x) {
    // A 64-bit finaliser: every bit of the input reaches every bit of the output.
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return x;
}

}  // namespace

// Called first at the DLL's attach, before any guarded function runs; itself unguarded, since
// the guard changes under it.
extern "C" __attribute__((no_stack_protector)) void tolvanic_set_stack_guard(HINSTANCE module) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    std::uint64_t value = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    value = mixed(value ^ static_cast<std::uint64_t>(counter.QuadPart));
    value = mixed(value ^ (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32 |
                           GetCurrentThreadId()));
    value = mixed(value ^ GetTickCount64());
    value = mixed(value ^ reinterpret_cast<std::uintptr_t>(&now));    // the stack's place
    value = mixed(value ^ reinterpret_cast<std::uintptr_t>(module));  // the DLL's place
    std::uint64_t hardware = 0;
    if (hardware_random(&hardware))
        value = mixed(value ^ hardware);
    // Never the value the guard had before, which every frame still running holds.
    __stack_chk_guard = value != 0 ? value : 0x2B992DDFA232ull;
}

// A guard found overwritten: the stack is not what the code left there, so nothing may run on
// it, not even a handler. The process ends at once, as the system's runtime ends it.
extern "C" [[noreturn]] __attribute__((no_stack_protector)) void __stack_chk_fail() {
    // The fast-fail interrupt with FAST_FAIL_STACK_COOKIE_CHECK_FAILURE: no handler runs.
    __asm__ volatile("int $0x29" : : "c"(2) : "memory");
    __builtin_unreachable();
}
