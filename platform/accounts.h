// The account services of Renew Credential: computer names, the network-management user calls,
// the domain controller locator, and the ANSI code page conversions between the dialogs' 8-bit
// texts and the wide texts of those calls. One thin seam: the real calls on Windows, a fake in
// tests (accounts_fake.h). Renew Credential reads accounts on a thread of its own: the calls
// may come from any thread, one at a time per call.
#pragma once

#include <cstddef>
#include <string>
#include <cstdint>

#include "platform/wide_text.h"

namespace platform {


using NetStatus = std::uint32_t;  // a network-management result (NET_API_STATUS)

// Results the programs tell apart, with the values the system gives them.
constexpr NetStatus nerr_success = 0;
constexpr NetStatus error_access_denied = 5;
constexpr NetStatus error_invalid_password = 86;
constexpr NetStatus error_more_data = 234;
constexpr NetStatus rpc_s_server_unavailable = 1722;
constexpr NetStatus nerr_user_not_found = 2221;
constexpr NetStatus nerr_password_too_short = 2245;
constexpr NetStatus nerr_invalid_computer = 2351;
constexpr NetStatus error_no_such_domain = 1355;

constexpr int computer_name_dns_domain = 2;         // ComputerNameDnsDomain
constexpr std::uint32_t max_preferred_length = 0xFFFFFFFFu;  // MAX_PREFERRED_LENGTH
constexpr std::uint32_t filter_all_accounts = 0;     // every kind of account
constexpr std::uint32_t uf_normal_account = 0x200;   // UF_NORMAL_ACCOUNT
constexpr std::uint32_t uf_accountdisable = 0x2;     // UF_ACCOUNTDISABLE
constexpr std::uint32_t uf_lockout = 0x10;           // UF_LOCKOUT
constexpr std::uint32_t uf_workstation_trust_account = 0x1000;
constexpr std::uint32_t uf_server_trust_account = 0x2000;
constexpr std::uint32_t uf_interdomain_trust_account = 0x800;
constexpr std::uint32_t ds_writable_required = 0x1000;  // DS_WRITABLE_REQUIRED

// Information level 1 of a user account, laid out as the system lays out USER_INFO_1.
struct UserInfo1 {
    WideChar *usri1_name;
    WideChar *usri1_password;
    std::uint32_t usri1_password_age;
    std::uint32_t usri1_priv;
    WideChar *usri1_home_dir;
    WideChar *usri1_comment;
    std::uint32_t usri1_flags;
    WideChar *usri1_script_path;
};

// Information level 1003: the new password and nothing else (USER_INFO_1003).
struct UserInfo1003 {
    WideChar *usri1003_password;
};

class Accounts {
public:
    virtual ~Accounts() = default;

    // GetComputerNameExA: on success true and *size the length without the terminator; on
    // failure false and *size the size needed when the buffer was too small.
    virtual bool get_computer_name_ex(int format, char *buffer, std::uint32_t *size) = 0;
    // GetComputerNameA, likewise.
    virtual bool get_computer_name(char *buffer, std::uint32_t *size) = 0;

    // NetUserEnum. *buffer receives an array of *entries_read records of `level` (release it
    // with net_api_buffer_free), or nullptr.
    virtual NetStatus net_user_enum(const WideChar *server, std::uint32_t level,
                                    std::uint32_t filter, unsigned char **buffer,
                                    std::uint32_t preferred_length, std::uint32_t *entries_read,
                                    std::uint32_t *total_entries,
                                    std::uint32_t *resume_handle) = 0;
    // NetApiBufferFree.
    virtual NetStatus net_api_buffer_free(void *buffer) = 0;
    // NetUserSetInfo. `parameter_error` may be nullptr.
    virtual NetStatus net_user_set_info(const WideChar *server, const WideChar *user,
                                        std::uint32_t level, const unsigned char *buffer,
                                        std::uint32_t *parameter_error) = 0;
    // DsGetDcNameW on this computer for `domain` (no domain GUID, any site) with `flags`: on
    // success the name of the controller found, with its leading backslashes, in `controller`
    // of `capacity` characters (cut to fit and terminated).
    virtual NetStatus ds_get_dc_name(const WideChar *domain, std::uint32_t flags,
                                     WideChar *controller, std::size_t capacity) = 0;

    // The first `length` bytes of `text`, in the system's ANSI code page, as wide text in
    // `out` of `capacity` characters: cut at capacity - 1 characters and terminated. False
    // when the bytes are not a valid text of the code page; `out` is then empty.
    virtual bool ansi_to_wide(const char *text, std::size_t length, WideChar *out,
                              std::size_t capacity) = 0;
    // Wide text in the system's ANSI code page, in `out` of `capacity` bytes: cut at
    // capacity - 1 bytes, never inside a character, and terminated. A character that the code
    // page lacks comes out as '?' (never as a look-alike) and sets *lossy when lossy is given.
    // False when nothing could be converted; `out` is then empty.
    virtual bool wide_to_ansi(const WideChar *text, char *out, std::size_t capacity,
                              bool *lossy) = 0;
    // The first `length` characters of `text` in lower case, in place, as the system folds
    // letters for comparing names.
    virtual void lower_case(WideChar *text, std::size_t length) = 0;
    // The system's text for a result of these calls (a system error code or a
    // network-management one), in the ANSI code page, without its line end, in `out` of
    // `capacity` bytes (cut to fit). False, and `out` empty, when the system has none.
    virtual bool status_text(NetStatus status, char *out, std::size_t capacity) = 0;
};

// A result as a person reads it: the system's text and the code ("The network path was not
// found. (error 53)"), or "error 53" when the system has no text for it.
std::string describe_status(Accounts &accounts, NetStatus status);

// The implementation in use: the one set last, else the build's default (the real calls on
// Windows, a fake without accounts elsewhere).
Accounts &accounts();
void set_accounts(Accounts *accounts);

// The character a lossy conversion puts in place of one the code page lacks. Account names
// cannot contain it, so an account name with it is one the code page cannot represent.
constexpr char unrepresentable_mark = '?';

}  // namespace platform
