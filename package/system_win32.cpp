#include "package/system_win32.h"

#include <winioctl.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/alloc.h"
#include "package/local_path.h"
#include "package/messages.h"
#include "package/stamp.h"

namespace package {

namespace {
// This name must stay equal to the last part of event_source_key, or the registered message file
// would belong to another source.
constexpr char event_source[] = "tolvanic_win";
constexpr char event_source_key[] =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\tolvanic_win";
}  // namespace

SystemPolicyFiles::SystemPolicyFiles() noexcept {
    path_[0] = '\0';
    char directory[system_directory_capacity];
    const UINT length = GetSystemDirectoryA(directory, system_directory_capacity);
    // When the buffer is too small the call returns the size it needs, so a length at or above the
    // capacity means that directory was not filled. known_ then stays false and main_path() gives
    // null.
    if (length != 0 && length < system_directory_capacity)
        known_ = policy_path_in(directory, path_, sizeof path_);
}

const char *SystemPolicyFiles::main_path() const noexcept { return known_ ? path_ : nullptr; }

FileStamp SystemPolicyFiles::stamp(const char *path) noexcept { return read_file_stamp(path); }

// The 64-bit count does not wrap after 49.7 days as the 32-bit tick count does.
std::uint64_t TickClock::milliseconds() noexcept { return GetTickCount64(); }

void TickClock::pause(unsigned int milliseconds) noexcept { Sleep(milliseconds); }

// Counts 100-nanosecond steps, which is why file_ticks_per_second() is 10000000. The halves are
// joined by shifts, as a FILETIME need not be aligned for a 64-bit read.
std::uint64_t TickClock::file_time() noexcept {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// Best effort: nothing is reported to the caller. Without the right to write under
// HKEY_LOCAL_MACHINE it returns early, and source() still goes on to open the event source.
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
        // A path cut to fit returns MAX_PATH, so only a complete path is stored. The length
        // excludes the terminator, which registry strings must include, hence length + 1.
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
    // The usual path once a handle is stored: no registry access and no new handle.
    if (void *known = source_; known != nullptr)
        return static_cast<HANDLE>(known);
    register_source();
    HANDLE handle = RegisterEventSourceA(nullptr, event_source);
    if (handle == nullptr)
        return nullptr;
    // Stores the handle only if source_ is still null and returns what was there before. Null
    // means that this thread's handle is now the shared one; otherwise another thread came first
    // and its handle is used.
    void *previous = InterlockedCompareExchangePointer(const_cast<void **>(&source_), handle, nullptr);
    if (previous != nullptr) {
        DeregisterEventSource(handle);
        return static_cast<HANDLE>(previous);
    }
    // The handle stays open for later writes, so callers must not deregister it.
    return handle;
}

bool ApplicationEventLog::write(EventKind kind, const char *const *strings,
                                std::size_t count) noexcept {
    HANDLE handle = source();
    if (handle == nullptr)
        return false;
    WORD type = EVENTLOG_INFORMATION_TYPE;
    DWORD id = MSG_POLICY_LOADED;
    switch (kind) {
    case EventKind::refused:
        type = EVENTLOG_WARNING_TYPE;
        id = MSG_PASSWORD_REFUSED;
        break;
    case EventKind::policy_failure:
        type = EVENTLOG_ERROR_TYPE;
        id = MSG_POLICY_FAILURE;
        break;
    case EventKind::started:
        id = MSG_STARTED;
        break;
    case EventKind::policy_loaded:
        id = MSG_POLICY_LOADED;
        break;
    case EventKind::fault:
        type = EVENTLOG_ERROR_TYPE;
        id = MSG_FAULT;
        break;
    case EventKind::started_without_policy:
        type = EVENTLOG_ERROR_TYPE;
        id = MSG_STARTED_WITHOUT_POLICY;
        break;
    }
    if (count > event_strings_limit)
        return false;
    return ReportEventA(handle, type, 0, id, nullptr, static_cast<WORD>(count), 0,
                        const_cast<LPCSTR *>(strings), nullptr) != FALSE;
}

// Converts in two passes, one to learn the size and one to write. The result is exact, inexact
// when characters were replaced, or failed when there is no usable text.
Conversion AnsiConverter::to_narrow(WideText text, NarrowText *out) noexcept {
    // Empty input is settled here because WideCharToMultiByte treats a count of zero as an error.
    if (text.length == 0 || text.chars == nullptr)
        return out->allocate(0) ? Conversion::exact : Conversion::failed;
    // Keeps both the count and the size in bytes within an int. UTF-8 needs at most 3 bytes for a
    // UTF-16 unit, so the longest text, 536870911 units, needs 1610612733 bytes, below INT_MAX.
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
    // The strict call failed on a lone surrogate. Without the flag the system puts a replacement
    // character in its place, so the text can still be produced but is marked inexact. The second
    // pass must use the same cleared flags, or it would fail again.
    if (size <= 0 && utf8 && GetLastError() == ERROR_NO_UNICODE_TRANSLATION) {
        flags = 0;
        inexact = true;
        size = WideCharToMultiByte(code_page, flags, chars, count, nullptr, 0, nullptr, nullptr);
    }
    if (size <= 0 || !out->allocate(static_cast<std::size_t>(size)))
        return Conversion::failed;
    // Cleared so that the answer comes from the pass that writes the text, not from the sizing
    // pass.
    replaced = FALSE;
    const int written = WideCharToMultiByte(code_page, flags, chars, count, out->data(), size,
                                            nullptr, replaced_out);
    if (written <= 0) {
        out->allocate(0);
        return Conversion::failed;
    }
    out->set_length(static_cast<std::size_t>(written));
    // With UTF-8 replaced stays FALSE, because replaced_out is null there; inexact alone carries
    // the answer.
    return inexact || replaced ? Conversion::inexact : Conversion::exact;
}

namespace {

// Answers questions about drives and links from the live system. It holds no state, so each call
// sees the drives as they are at that moment.
class SystemDrives : public Drives {
  public:
    DriveKind kind(char letter) noexcept override {
        // GetDriveTypeA needs the trailing backslash of a root; QueryDosDeviceA in substituted()
        // must be given the name without it.
        const char root[4] = {letter, ':', '\\', '\0'};
        switch (GetDriveTypeA(root)) {
        case DRIVE_FIXED: return DriveKind::fixed;
        case DRIVE_REMOTE: return DriveKind::network;
        case DRIVE_REMOVABLE: return DriveKind::removable;
        case DRIVE_CDROM: return DriveKind::optical;
        case DRIVE_RAMDISK: return DriveKind::ram_disk;
        case DRIVE_NO_ROOT_DIR: return DriveKind::missing;
        default: return DriveKind::unknown;
        }
    }
    // A substituted drive's device is "\\??\\" and its folder; a disk's is a device name.
    bool substituted(char letter, char *target, std::size_t size) noexcept override {
        const char name[3] = {letter, ':', '\0'};
        char device[1024];
        const DWORD length = QueryDosDeviceA(name, device, sizeof device);
        if (length <= 4 || std::strncmp(device, "\\??\\", 4) != 0)
            return false;
        std::snprintf(target, size, "%s", device + 4);
        return true;
    }
    // Reads where a symbolic link leads. A path without the reparse attribute returns false with
    // target and *relative untouched.
    bool symbolic_link(const char *path, char *target, std::size_t size,
                       bool *relative) noexcept override {
        const DWORD attributes = GetFileAttributesA(path);
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
            return false;
        // The link itself, not where it leads.
        HANDLE link = CreateFileA(path, FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                  nullptr);
        if (link == INVALID_HANDLE_VALUE)
            return false;
        auto *data = static_cast<unsigned char *>(engine_alloc(MAXIMUM_REPARSE_DATA_BUFFER_SIZE));
        DWORD returned = 0;
        const bool read = data != nullptr &&
                          DeviceIoControl(link, FSCTL_GET_REPARSE_POINT, nullptr, 0, data,
                                          MAXIMUM_REPARSE_DATA_BUFFER_SIZE, &returned, nullptr);
        // The reparse data is already in memory, so the link is not needed while it is parsed.
        CloseHandle(link);
        bool found = false;
        // The symbolic link's reparse data: its tag, its length, a reserved word, the offset and
        // length of its substitute name, of its print name, its flags, then the names (UTF-16).
        if (read && returned >= 20 && reparse_tag(data) == IO_REPARSE_TAG_SYMLINK) {
            // Reads a little-endian 16-bit value byte by byte, whatever the alignment.
            auto word = [&](std::size_t at) {
                return static_cast<std::size_t>(data[at] | data[at + 1] << 8);
            };
            // Both are in bytes, and the offset counts from the start of the names at byte 20, not
            // from the start of the data.
            const std::size_t offset = word(8), length = word(10);
            const unsigned long flags = data[16] | data[17] << 8 | data[18] << 16 |
                                        static_cast<unsigned long>(data[19]) << 24;
            // Keeps the name inside the bytes actually returned: offset 0 and length 26 need at
            // least 46 bytes. An odd length cannot be UTF-16.
            if (20 + offset + length <= returned && length % 2 == 0) {
                const auto *name = reinterpret_cast<const wchar_t *>(data + 20 + offset);
                int count = static_cast<int>(length / 2);
                // "\\??\\C:\\folder", "\\??\\UNC\\server\\share", or a relative path.
                if (count >= 4 && name[0] == L'\\' && name[1] == L'?' && name[2] == L'?' &&
                    name[3] == L'\\') {
                    name += 4;
                    count -= 4;
                }
                const int written = WideCharToMultiByte(CP_ACP, 0, name, count, target,
                                                        static_cast<int>(size) - 1, nullptr, nullptr);
                // An empty name also makes the conversion return 0, so count tells it apart from a
                // failure. The output has no terminator of its own; size - 1 above left room for
                // the one added here.
                if (written > 0 || count == 0) {
                    target[written > 0 ? written : 0] = '\0';
                    *relative = (flags & 1) != 0;  // SYMLINK_FLAG_RELATIVE
                    found = true;
                }
            }
        }
        // Also correct after a failed allocation, since free accepts null.
        std::free(data);
        if (!found) {
            // A link that cannot be read is taken as one that leads off this computer.
            std::snprintf(target, size, "UNC\\unknown");
            *relative = false;
        }
        // A reparse point with another tag, such as a mount point, gives false here although
        // target has been filled in. Use target and *relative only when the result is true.
        return found || reparse_is_link(path);
    }

  private:
    static DWORD reparse_tag(const unsigned char *data) {
        return data[0] | data[1] << 8 | data[2] << 16 | static_cast<DWORD>(data[3]) << 24;
    }
    // Whether a reparse point is a symbolic link, as its folder's listing tells.
    static bool reparse_is_link(const char *path) {
        // The search reads the entry in the parent folder, so it works even when the link's own
        // data could not be read. For a reparse point dwReserved0 holds the tag.
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA(path, &found);
        if (search == INVALID_HANDLE_VALUE)
            return false;
        FindClose(search);
        return found.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
    }
};

constexpr char not_resolved[] =
    "not on a local fixed disk (its full path cannot be told); the password filter reads its "
    "policy, lists and filter only from this computer's fixed disks";

}  // namespace

// A path that cannot be expanded, for lack of memory too, is refused with not_resolved. The reason
// returned is not the caller's to free.
const char *LocalDiskRule::refuse(const char *path) noexcept {
    // Written out in full as the system would take it (no file is looked at): a relative path
    // is on the drive of the current folder, which may be a network one.
    const DWORD size = GetFullPathNameA(path, 0, nullptr, nullptr);
    if (size == 0)
        return not_resolved;
    char *full = static_cast<char *>(engine_alloc(size));
    if (full == nullptr)
        return not_resolved;
    // The first call counted the terminator and this one does not: "C:\p.txt" gives size 9 and
    // written 8. If written is not below size, the full path grew between the calls, for example
    // because the current folder changed, and the buffer holds no valid path.
    const DWORD written = GetFullPathNameA(path, size, full, nullptr);
    SystemDrives drives;
    const char *verdict =
        written == 0 || written >= size ? not_resolved : not_local_reason(full, drives);
    // The verdict outlives this buffer, so not_local_reason must not return a pointer into it.
    std::free(full);
    return verdict;
}

}  // namespace package
