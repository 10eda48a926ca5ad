// The real system services.
#include "platform/system.h"

#include <windows.h>
#include <shellapi.h>

namespace platform {

namespace {

class Win32System final : public System {
public:
    unsigned int get_system_directory(char *buffer, unsigned int size) override {
        return GetSystemDirectoryA(buffer, size);
    }
    unsigned long get_module_file_name(char *buffer, unsigned long size) override {
        return GetModuleFileNameA(nullptr, buffer, size);
    }
    long long shell_execute(const char *verb, const char *file, const char *parameters,
                           const char *directory, int show) override {
        HINSTANCE result = ShellExecuteA(nullptr, verb, file, parameters, directory, show);
        return static_cast<long long>(reinterpret_cast<INT_PTR>(result));
    }
};

}  // namespace

System &default_system() {
    static Win32System real;
    return real;
}

}  // namespace platform
