// Compiled with -fms-extensions: clang's __try/__except.
#include "package/guard_win32.h"

#include <malloc.h>

#include <cstdio>

namespace package {

namespace {

struct Caught {
    DWORD code = 0;
    void *address = nullptr;
};

// Every exception that would end the process is taken, hardware faults and exceptions raised
// by the system's functions alike; a debugger's breakpoints and single steps and the
// informational ones (a thread's name for a debugger) go on to whoever waits for them.
int take(EXCEPTION_POINTERS *pointers, Caught *caught) {
    const DWORD code = pointers->ExceptionRecord->ExceptionCode;
    if ((code & 0x80000000u) == 0 || code == EXCEPTION_BREAKPOINT || code == EXCEPTION_SINGLE_STEP)
        return EXCEPTION_CONTINUE_SEARCH;
    caught->code = code;
    caught->address = pointers->ExceptionRecord->ExceptionAddress;
    return EXCEPTION_EXECUTE_HANDLER;
}

// No C++ object lives in this frame: nothing here needs unwinding.
bool guarded(void (*body)(void *), void *context, Caught *caught) {
    __try {
        body(context);
        return true;
    } __except (take(GetExceptionInformation(), caught)) {
        return false;
    }
}

// The size of the module's image in memory, from its own headers.
std::uintptr_t image_size(HMODULE module) {
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(module);
    const auto *headers = reinterpret_cast<const IMAGE_NT_HEADERS *>(
        reinterpret_cast<const unsigned char *>(module) + dos->e_lfanew);
    return headers->OptionalHeader.SizeOfImage;
}

}  // namespace

StructuredGuard::StructuredGuard(HMODULE module) noexcept : module_(module) {
    char path[MAX_PATH];
    const DWORD length = module != nullptr ? GetModuleFileNameA(module, path, MAX_PATH) : 0;
    if (length == 0 || length >= MAX_PATH)
        return;
    const char *name = path;
    for (const char *p = path; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/')
            name = p + 1;
    std::snprintf(name_, sizeof name_, "%s", name);
}

bool StructuredGuard::run(void (*body)(void *), void *context, Fault *fault) noexcept {
    Caught caught;
    if (guarded(body, context, &caught))
        return true;
    // The overflow spent the stack's guard page; without a new one the next overflow on this
    // thread would end the process.
    if (caught.code == EXCEPTION_STACK_OVERFLOW)
        _resetstkoflw();
    fault->code = caught.code;
    const auto address = reinterpret_cast<std::uintptr_t>(caught.address);
    const auto base = reinterpret_cast<std::uintptr_t>(module_);
    if (module_ != nullptr && address >= base && address - base < image_size(module_))
        std::snprintf(fault->where, sizeof fault->where, "%s+0x%llx", name_,
                      static_cast<unsigned long long>(address - base));
    else
        std::snprintf(fault->where, sizeof fault->where, "0x%llx",
                      static_cast<unsigned long long>(address));
    return false;
}

}  // namespace package
