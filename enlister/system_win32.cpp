#include "enlister/system_win32.h"

static_assert(result_success == ERROR_SUCCESS);
static_assert(result_file_not_found == ERROR_FILE_NOT_FOUND);

bool Win32System::open_key(const char *path) {
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &key_) == ERROR_SUCCESS;
}

long Win32System::query_value(const char *name, unsigned char *buffer, unsigned long *length) {
    DWORD size = *length;
    const LSTATUS result = RegQueryValueExA(key_, name, nullptr, nullptr, buffer, &size);
    *length = size;
    return result;
}

void Win32System::set_multi_string(const char *name, const unsigned char *value,
                                   unsigned long length) {
    RegSetValueExA(key_, name, 0, REG_MULTI_SZ, value, length);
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

void Win32System::initiate_restart(unsigned long timeout_seconds, unsigned long reason) {
    InitiateSystemShutdownExA(nullptr, nullptr, timeout_seconds, FALSE, TRUE, reason);
}
