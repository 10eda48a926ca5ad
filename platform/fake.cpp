#include "platform/fake.h"

#include <cstring>

namespace platform {

namespace {
std::optional<std::string> text_or_none(const char *text) {
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}
}  // namespace

unsigned int FakeSystem::get_system_directory(char *buffer, unsigned int size) {
    system_directory_sizes.push_back(size);
    if (!system_directory) return 0;
    const std::string &d = *system_directory;
    // Too small: the buffer is left alone and the size needed, terminator included, is given.
    if (d.size() + 1 > size) return static_cast<unsigned int>(d.size() + 1);
    std::memcpy(buffer, d.c_str(), d.size() + 1);
    return static_cast<unsigned int>(d.size());
}

unsigned long FakeSystem::get_module_file_name(char *buffer, unsigned long size) {
    module_file_name_sizes.push_back(size);
    if (!module_file_name || size == 0) return 0;
    const std::string &m = *module_file_name;
    if (m.size() >= size) {
        // Cut as the oldest systems cut it: every byte filled, no terminator.
        std::memcpy(buffer, m.data(), size);
        return size;
    }
    std::memcpy(buffer, m.c_str(), m.size() + 1);
    return static_cast<unsigned long>(m.size());
}

long long FakeSystem::shell_execute(const char *verb, const char *file, const char *parameters,
                                   const char *directory, int show) {
    executions.push_back({text_or_none(verb), text_or_none(file), text_or_none(parameters),
                          text_or_none(directory), show});
    return 42;  // above 32: started
}

ScopedFakeSystem::ScopedFakeSystem() : m_previous(&system()) { set_system(this); }
ScopedFakeSystem::~ScopedFakeSystem() { set_system(m_previous); }

#ifndef _WIN32
System &default_system() {
    static FakeSystem none;
    return none;
}
#endif

}  // namespace platform
