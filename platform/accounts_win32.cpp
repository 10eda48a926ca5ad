// The real account services.
#include "platform/accounts_win32.h"

#include "engine/wipe.h"

#include <windows.h>
#include <dsgetdc.h>
#include <lm.h>

#include <cstddef>

namespace platform {

// The seam's records are the system's own, so the buffers pass through unchanged.
static_assert(sizeof(UserInfo1) == sizeof(USER_INFO_1));
static_assert(offsetof(UserInfo1, usri1_name) == offsetof(USER_INFO_1, usri1_name));
static_assert(offsetof(UserInfo1, usri1_password_age) == offsetof(USER_INFO_1, usri1_password_age));
static_assert(offsetof(UserInfo1, usri1_flags) == offsetof(USER_INFO_1, usri1_flags));
static_assert(offsetof(UserInfo1, usri1_script_path) == offsetof(USER_INFO_1, usri1_script_path));
static_assert(sizeof(UserInfo1003) == sizeof(USER_INFO_1003));
static_assert(sizeof(std::uint32_t) == sizeof(DWORD));
static_assert(sizeof(WideChar) == sizeof(WCHAR));

bool wide_to_code_page(unsigned int code_page, const WideChar *text, char *out,
                       std::size_t capacity, bool *lossy) {
    if (lossy != nullptr) *lossy = false;
    if (capacity == 0) return false;
    out[0] = '\0';
    int length = lstrlenW(text);
    // No best fit: a character the code page lacks must not become a different letter. UTF-8
    // (a system's ANSI code page when so set) lacks none and takes neither that flag nor a
    // default character; there only a broken surrogate pair fails, and fails the conversion.
    const bool utf8 = code_page == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    static const char mark[2] = {unrepresentable_mark, '\0'};
    const char *default_char = utf8 ? nullptr : mark;
    // The longest head of the text whose conversion fits: never a cut inside a character.
    int longest = static_cast<int>(capacity - 1 < static_cast<std::size_t>(length)
                                       ? capacity - 1 : static_cast<std::size_t>(length));
    for (int n = longest; n > 0; --n) {  // each character takes one byte at least
        if (n < length && IS_HIGH_SURROGATE(text[n - 1])) continue;
        BOOL used_default = FALSE;
        BOOL *used = utf8 ? nullptr : &used_default;
        int bytes = WideCharToMultiByte(code_page, flags, text, n, nullptr, 0, default_char, used);
        if (bytes <= 0) return false;
        if (static_cast<std::size_t>(bytes) >= capacity) continue;
        WideCharToMultiByte(code_page, flags, text, n, out, bytes, default_char, used);
        out[bytes] = '\0';
        if (lossy != nullptr) *lossy = used_default != FALSE;
        return true;
    }
    return length == 0;
}

namespace {

class Win32Accounts final : public Accounts {
public:
    bool get_computer_name_ex(int format, char *buffer, std::uint32_t *size) override {
        DWORD n = *size;
        BOOL ok = GetComputerNameExA(static_cast<COMPUTER_NAME_FORMAT>(format), buffer, &n);
        *size = n;
        return ok != FALSE;
    }
    bool get_computer_name(char *buffer, std::uint32_t *size) override {
        DWORD n = *size;
        BOOL ok = GetComputerNameA(buffer, &n);
        *size = n;
        return ok != FALSE;
    }
    NetStatus net_user_enum(const WideChar *server, std::uint32_t level, std::uint32_t filter,
                            unsigned char **buffer, std::uint32_t preferred_length,
                            std::uint32_t *entries_read, std::uint32_t *total_entries,
                            std::uint32_t *resume_handle) override {
        DWORD read = 0, total = 0, resume = *resume_handle;
        LPBYTE data = nullptr;
        NET_API_STATUS status = NetUserEnum(server, level, filter, &data, preferred_length, &read,
                                            &total, &resume);
        *buffer = data;
        *entries_read = read;
        *total_entries = total;
        *resume_handle = resume;
        return status;
    }
    NetStatus net_api_buffer_free(void *buffer) override { return NetApiBufferFree(buffer); }
    NetStatus net_user_set_info(const WideChar *server, const WideChar *user, std::uint32_t level,
                                const unsigned char *buffer,
                                std::uint32_t *parameter_error) override {
        DWORD error = 0;
        NET_API_STATUS status = NetUserSetInfo(server, user, level, const_cast<LPBYTE>(buffer),
                                               parameter_error != nullptr ? &error : nullptr);
        if (parameter_error != nullptr) *parameter_error = error;
        return status;
    }
    NetStatus ds_get_dc_name(const WideChar *domain, std::uint32_t flags, WideChar *controller,
                             std::size_t capacity) override {
        if (capacity == 0) return ERROR_INSUFFICIENT_BUFFER;
        controller[0] = L'\0';
        PDOMAIN_CONTROLLER_INFOW info = nullptr;
        DWORD status = DsGetDcNameW(nullptr, domain, nullptr, nullptr, flags, &info);
        if (status == ERROR_SUCCESS && info != nullptr && info->DomainControllerName != nullptr)
            lstrcpynW(controller, info->DomainControllerName, static_cast<int>(capacity));
        if (info != nullptr) NetApiBufferFree(info);
        return status;
    }

    bool ansi_to_wide(const char *text, std::size_t length, WideChar *out,
                      std::size_t capacity) override {
        if (capacity == 0) return false;
        out[0] = L'\0';
        if (length == 0) return true;
        int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, static_cast<int>(length),
                                    nullptr, 0);
        if (n <= 0) return false;
        if (static_cast<std::size_t>(n) < capacity) {
            MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), out, n);
            out[n] = L'\0';
            return true;
        }
        // Too long: convert all of it, keep the first capacity - 1 characters. The text may
        // be a password: the copy is a wiped buffer.
        WipedBuffer<WideChar> all;
        if (!all.allocate(static_cast<std::size_t>(n))) return false;
        MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, static_cast<int>(length),
                            all.data(), n);
        std::size_t keep = capacity - 1;
        if (keep > 0 && IS_HIGH_SURROGATE(all[keep - 1])) --keep;
        for (std::size_t i = 0; i < keep; ++i) out[i] = all[i];
        out[keep] = L'\0';
        return true;
    }

    bool wide_to_ansi(const WideChar *text, char *out, std::size_t capacity,
                      bool *lossy) override {
        return wide_to_code_page(GetACP(), text, out, capacity, lossy);
    }

    void lower_case(WideChar *text, std::size_t length) override {
        while (length > 0) {  // in pieces the call can count
            const DWORD piece = length > 0x40000000u ? 0x40000000u : static_cast<DWORD>(length);
            CharLowerBuffW(text, piece);
            text += piece;
            length -= piece;
        }
    }

    bool status_text(NetStatus status, char *out, std::size_t capacity) override {
        if (capacity == 0) return false;
        out[0] = '\0';
        const DWORD size = capacity > 0xFFFFu ? 0xFFFFu : static_cast<DWORD>(capacity);
        DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, status, 0, out, size, nullptr);
        // The network-management codes have their texts in a module of their own.
        if (length == 0 && status >= NERR_BASE && status <= MAX_NERR) {
            HMODULE messages = LoadLibraryExA("netmsg.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
            if (messages != nullptr) {
                length = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        messages, status, 0, out, size, nullptr);
                FreeLibrary(messages);
            }
        }
        if (length == 0 || length >= size) {
            out[0] = '\0';
            return false;
        }
        while (length > 0 && (out[length - 1] == '\r' || out[length - 1] == '\n' ||
                              out[length - 1] == ' '))
            out[--length] = '\0';
        return length > 0;
    }
};

}  // namespace

Accounts &default_accounts() {
    // Never destroyed: a thread still reading accounts when the program ends may call it
    // while the program's static objects are being destroyed.
    static Win32Accounts *real = new Win32Accounts;
    return *real;
}

}  // namespace platform
