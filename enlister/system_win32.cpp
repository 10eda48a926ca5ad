#include "enlister/system_win32.h"

#include <string>

static_assert(result_success == ERROR_SUCCESS);
static_assert(result_file_not_found == ERROR_FILE_NOT_FOUND);
static_assert(result_more_data == ERROR_MORE_DATA);
static_assert(type_multi_string == REG_MULTI_SZ);

namespace {

// The key path and value name are plain ASCII: widened unit by unit.
std::wstring wide(const char *text) {
    std::wstring result;
    for (; *text != '\0'; ++text)
        result += static_cast<wchar_t>(static_cast<unsigned char>(*text));
    return result;
}

}  // namespace

long Win32System::open_key(const char *path) {
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(path).c_str(), 0, KEY_ALL_ACCESS, &key_);
}

// The wide calls hand text values over as the registry holds them: the ANSI ones would turn
// every character outside the code page into "?", and cut an odd byte.
long Win32System::query_value(const char *name, unsigned char *buffer, unsigned long *length,
                              unsigned long *type) {
    DWORD size = *length;
    DWORD value_type = REG_NONE;
    const LSTATUS result = RegQueryValueExW(key_, wide(name).c_str(), nullptr, &value_type, buffer, &size);
    *length = size;
    *type = value_type;
    return result;
}

long Win32System::set_multi_string(const char *name, const unsigned char *value,
                                   unsigned long length) {
    // The registry counts a NUL character that follows a text value into the value when the
    // value's own last character is not NUL: the bytes behind it are made non-NUL, so that
    // exactly `length` bytes are stored.
    std::string data(reinterpret_cast<const char *>(value), length);
    data.append(2, '\xFF');
    return RegSetValueExW(key_, wide(name).c_str(), 0, REG_MULTI_SZ,
                          reinterpret_cast<const BYTE *>(data.data()), length);
}

void Win32System::close_key() {
    RegCloseKey(key_);
    key_ = nullptr;
}

bool Win32System::ask_yes_no(const char *text, const char *caption) {
    return MessageBoxA(nullptr, text, caption,
                       MB_YESNO | MB_ICONQUESTION | MB_SYSTEMMODAL | MB_SETFOREGROUND) == IDYES;
}

bool Win32System::open_process_token() {
    return OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token_) != 0;
}

bool Win32System::lookup_privilege(const char *name) {
    return LookupPrivilegeValueA(nullptr, name, &privilege_) != 0;
}

unsigned long Win32System::enable_privilege() {
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Luid = privilege_;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    const BOOL adjusted = AdjustTokenPrivileges(token_, FALSE, &privileges, 0, nullptr, nullptr);
    const DWORD error = GetLastError();
    // A refused call always counts as an error, whatever the last error says.
    return adjusted || error != ERROR_SUCCESS ? error : ERROR_ACCESS_DENIED;
}

unsigned long Win32System::initiate_restart(unsigned long timeout_seconds, unsigned long reason) {
    if (InitiateSystemShutdownExA(nullptr, nullptr, timeout_seconds, FALSE, TRUE, reason))
        return 0;
    const DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
}

void Win32System::report(const char *line) {
    // A program of the graphical subsystem has a standard error only when its starter gave it
    // one (a redirection, a pipe); otherwise the line goes nowhere.
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE)
        return;
    const std::string text = std::string(line) + "\r\n";
    DWORD written = 0;
    WriteFile(error, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}
