// A stand-in for the system services, for tests: answers as the real calls answer, including
// their cut and failing results, and records what was started.
#pragma once

#include "platform/system.h"

#include <optional>
#include <string>
#include <vector>

namespace platform {

class FakeSystem : public System {
public:
    struct Execution {
        std::optional<std::string> verb, file, parameters, directory;
        int show;
    };

    std::optional<std::string> system_directory;  // none: the call fails
    std::optional<std::string> module_file_name;  // none: the call fails
    std::vector<Execution> executions;
    std::vector<unsigned int> system_directory_sizes;  // the sizes offered, per call
    std::vector<unsigned long> module_file_name_sizes;

    unsigned int get_system_directory(char *buffer, unsigned int size) override;
    unsigned long get_module_file_name(char *buffer, unsigned long size) override;
    long long shell_execute(const char *verb, const char *file, const char *parameters,
                           const char *directory, int show) override;
};

// Installs a fake for the lifetime of the object, then puts back what was there.
class ScopedFakeSystem : public FakeSystem {
public:
    ScopedFakeSystem();
    ~ScopedFakeSystem() override;
    ScopedFakeSystem(const ScopedFakeSystem &) = delete;
    ScopedFakeSystem &operator=(const ScopedFakeSystem &) = delete;

private:
    System *m_previous;
};

}  // namespace platform
