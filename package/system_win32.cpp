#include "package/system_win32.h"

#include <climits>

#include "package/messages.h"
#include "package/stamp.h"

namespace package {

namespace {
constexpr char event_source[] = "tolvanic_win";
constexpr char event_source_key[] =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\tolvanic_win";
}  // namespace

SystemPolicyFile::SystemPolicyFile() noexcept {
    path_[0] = '\0';
    char directory[system_directory_capacity];
    const UINT length = GetSystemDirectoryA(directory, system_directory_capacity);
    if (length != 0 && length < system_directory_capacity)
        known_ = policy_path_in(directory, path_, sizeof path_);
}

const char *SystemPolicyFile::path() const noexcept { return known_ ? path_ : nullptr; }

FileStamp SystemPolicyFile::stamp() noexcept { return read_file_stamp(path()); }

std::uint64_t TickClock::milliseconds() noexcept { return GetTickCount64(); }

void TickClock::pause(unsigned int milliseconds) noexcept { Sleep(milliseconds); }

ApplicationEventLog::~ApplicationEventLog() {
    if (source_ != nullptr)
        DeregisterEventSource(static_cast<HANDLE>(source_));
}

void ApplicationEventLog::register_source() noexcept {
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, event_source_key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key,
                        &disposition) != ERROR_SUCCESS)
        return;
    // A source that an installer or an administrator set up is left as it is.
    if (disposition == REG_CREATED_NEW_KEY) {
        char module_path[MAX_PATH];
        const DWORD length = GetModuleFileNameA(module_, module_path, MAX_PATH);
        if (length != 0 && length < MAX_PATH)
            RegSetValueExA(key, "EventMessageFile", 0, REG_EXPAND_SZ,
                           reinterpret_cast<const BYTE *>(module_path), length + 1);
        const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
        RegSetValueExA(key, "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&types),
                       sizeof types);
    }
    RegCloseKey(key);
}

// Registered once; two threads that race both register and the loser gives its handle back.
HANDLE ApplicationEventLog::source() noexcept {
    if (void *known = source_; known != nullptr)
        return static_cast<HANDLE>(known);
    register_source();
    HANDLE handle = RegisterEventSourceA(nullptr, event_source);
    if (handle == nullptr)
        return nullptr;
    void *previous = InterlockedCompareExchangePointer(const_cast<void **>(&source_), handle, nullptr);
    if (previous != nullptr) {
        DeregisterEventSource(handle);
        return static_cast<HANDLE>(previous);
    }
    return handle;
}

void ApplicationEventLog::write(EventKind kind, const char *message) noexcept {
    HANDLE handle = source();
    if (handle == nullptr)
        return;
    const bool refusal = kind == EventKind::refused;
    LPCSTR strings[1] = {message};
    ReportEventA(handle, refusal ? EVENTLOG_WARNING_TYPE : EVENTLOG_ERROR_TYPE, 0,
                 refusal ? MSG_PASSWORD_REFUSED : MSG_POLICY_FAILURE, nullptr, 1, 0, strings,
                 nullptr);
}

Conversion AnsiConverter::to_narrow(WideText text, NarrowText *out) noexcept {
    if (text.length == 0 || text.chars == nullptr)
        return out->allocate(0) ? Conversion::exact : Conversion::failed;
    if (text.length > INT_MAX / 4)
        return Conversion::failed;
    const auto *chars = reinterpret_cast<const wchar_t *>(text.chars);
    const int count = static_cast<int>(text.length);
    // A code page of UTF-8 takes neither the no-best-fit flag nor the replacement report;
    // there only a lone surrogate has no form, and the invalid-character flag tells of it.
    const bool utf8 = GetACP() == CP_UTF8;
    const UINT code_page = utf8 ? CP_UTF8 : CP_ACP;  // the flag is only taken with CP_UTF8 named
    DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL replaced = FALSE;
    LPBOOL replaced_out = utf8 ? nullptr : &replaced;
    bool inexact = false;
    int size = WideCharToMultiByte(code_page, flags, chars, count, nullptr, 0, nullptr, replaced_out);
    if (size <= 0 && utf8 && GetLastError() == ERROR_NO_UNICODE_TRANSLATION) {
        flags = 0;
        inexact = true;
        size = WideCharToMultiByte(code_page, flags, chars, count, nullptr, 0, nullptr, nullptr);
    }
    if (size <= 0 || !out->allocate(static_cast<std::size_t>(size)))
        return Conversion::failed;
    replaced = FALSE;
    const int written = WideCharToMultiByte(code_page, flags, chars, count, out->data(), size,
                                            nullptr, replaced_out);
    if (written <= 0) {
        out->allocate(0);
        return Conversion::failed;
    }
    out->set_length(static_cast<std::size_t>(written));
    return inexact || replaced ? Conversion::inexact : Conversion::exact;
}

}  // namespace package
