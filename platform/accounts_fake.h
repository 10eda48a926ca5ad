// A stand-in for the account services, for tests: accounts served in chosen portions with any
// result code (and held for as long as a test wants, as a slow server would), computer names
// that may fail, a domain controller locator, a Windows-1252 ANSI code page with the letter
// case of Latin-1 and Latin Extended-A, and a record of every call (the buffers handed out and
// released, and each password set). Calls may come from any thread; the records are for the
// test to read once the calls are over.
#pragma once

#include "platform/accounts.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// UTF-8 as wide text (UTF-16), for writing account names and passwords in tests.
WideString utf8_to_wide(std::string_view text);

class FakeAccounts : public Accounts {
public:
    struct Account {
        WideString name;
        std::uint32_t flags = uf_normal_account;
    };
    // What one NetUserEnum call answers. Calls are served in order, the next one named by
    // the resume handle that a result of 234 gives; a call with resume handle 0 starts over.
    struct Portion {
        std::vector<Account> accounts;
        NetStatus status = nerr_success;
        bool buffer = true;  // false: no buffer comes back (as with most errors)
        bool stuck = false;  // gives back the resume handle it was given (a server stuck)
    };
    struct EnumCall {
        std::optional<WideString> server;  // none: the call got nullptr
        std::uint32_t level, filter, preferred_length, resume_handle;
    };
    struct SetInfoCall {
        std::optional<WideString> server;
        std::optional<WideString> user;
        std::uint32_t level;
        WideString password;              // what the level 1003 record held
        const WideChar *password_buffer;  // where it was
        bool parameter_error_asked;
    };

    // Computer names; none: the call fails.
    std::optional<std::string> dns_domain = std::string();
    std::optional<std::string> computer_name = std::string("WORKSTATION");
    std::vector<std::uint32_t> computer_name_ex_sizes, computer_name_sizes;  // offered, per call
    std::vector<int> computer_name_ex_formats;

    std::vector<Portion> portions;
    // What a server of that name answers in place of `portions`.
    std::map<WideString, std::vector<Portion>> portions_of;
    std::vector<EnumCall> enum_calls;
    // Runs at the start of every net_user_enum call, on the caller's thread, with the number of
    // the call (0 first): a test can hold a call there.
    std::function<void(std::size_t)> on_enum;

    // What the locator answers for a domain (names compared without regard to ASCII case);
    // other names are no domain (1355).
    struct DomainAnswer {
        NetStatus status = nerr_success;
        WideString controller;
    };
    std::map<WideString, DomainAnswer> domains;
    struct LocatorCall {
        std::optional<WideString> domain;
        std::uint32_t flags;
    };
    std::vector<LocatorCall> locator_calls;

    std::vector<NetStatus> set_info_results;  // one per call in order; 0 once they run out
    std::vector<SetInfoCall> set_info_calls;

    // Every 8-bit text converted to wide text: where it was and how many bytes.
    struct Conversion {
        const char *source;
        std::size_t length;
    };
    std::vector<Conversion> ansi_conversions;
    // Every wide text converted to 8-bit text: where it was and where it went.
    struct WideConversion {
        const WideChar *source;
        const char *out;
        std::size_t capacity;
    };
    std::vector<WideConversion> wide_conversions;
    // Runs as each wide text is converted, before the call returns.
    std::function<void(const WideConversion &)> on_wide_conversion;

    // The system's texts of results; others have none.
    std::map<NetStatus, std::string> status_texts = {
        {5, "Access is denied."},
        {53, "The network path was not found."},
        {1722, "The RPC server is unavailable."},
    };

    // Bytes that make an 8-bit text invalid in the code page (as a broken double-byte text).
    std::set<unsigned char> invalid_ansi_bytes;

    std::size_t buffers_outstanding() {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        return m_buffers.size();
    }
    std::size_t buffers_given() {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        return m_given;
    }
    std::vector<const void *> bad_frees;  // releases of buffers that were not handed out

    FakeAccounts();
    ~FakeAccounts() override;

    bool get_computer_name_ex(int format, char *buffer, std::uint32_t *size) override;
    bool get_computer_name(char *buffer, std::uint32_t *size) override;
    NetStatus net_user_enum(const WideChar *server, std::uint32_t level, std::uint32_t filter,
                            unsigned char **buffer, std::uint32_t preferred_length,
                            std::uint32_t *entries_read, std::uint32_t *total_entries,
                            std::uint32_t *resume_handle) override;
    NetStatus net_api_buffer_free(void *buffer) override;
    NetStatus net_user_set_info(const WideChar *server, const WideChar *user, std::uint32_t level,
                                const unsigned char *buffer,
                                std::uint32_t *parameter_error) override;
    NetStatus ds_get_dc_name(const WideChar *domain, std::uint32_t flags, WideChar *controller,
                             std::size_t capacity) override;
    bool ansi_to_wide(const char *text, std::size_t length, WideChar *out,
                      std::size_t capacity) override;
    bool wide_to_ansi(const WideChar *text, char *out, std::size_t capacity,
                      bool *lossy) override;
    void lower_case(WideChar *text, std::size_t length) override;
    bool status_text(NetStatus status, char *out, std::size_t capacity) override;

private:
    struct Block;
    std::recursive_mutex m_lock;  // over the records and the buffers
    std::map<const void *, std::unique_ptr<Block>> m_buffers;
    std::size_t m_given = 0;
};

// Installs a fake for the lifetime of the object, then puts back what was there.
class ScopedFakeAccounts : public FakeAccounts {
public:
    ScopedFakeAccounts();
    ~ScopedFakeAccounts() override;
    ScopedFakeAccounts(const ScopedFakeAccounts &) = delete;
    ScopedFakeAccounts &operator=(const ScopedFakeAccounts &) = delete;

private:
    Accounts *m_previous;
};

}  // namespace platform
