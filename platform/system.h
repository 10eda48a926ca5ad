// The system services of the dialog programs' shell: one thin seam, the real calls on
// Windows, a fake in tests (platform/fake.h).
#pragma once

namespace platform {

class System {
public:
    virtual ~System() = default;
    // GetSystemDirectoryA: the length copied without the terminator, or the size needed
    // (terminator included) when the buffer is too small, or 0 on failure.
    virtual unsigned int get_system_directory(char *buffer, unsigned int size) = 0;
    // GetModuleFileNameA for the running program: the length copied; `size` when the path
    // was cut (the text may then lack its terminator); 0 on failure.
    virtual unsigned long get_module_file_name(char *buffer, unsigned long size) = 0;
    // ShellExecuteA with no owner window. The result is the call's own.
    virtual long long shell_execute(const char *verb, const char *file, const char *parameters,
                                   const char *directory, int show) = 0;
};

// The implementation in use: the one set last, else the build's default (the real calls on
// Windows, an empty fake elsewhere).
System &system();
void set_system(System *system);

constexpr int sw_show = 5;  // SW_SHOW

}  // namespace platform
