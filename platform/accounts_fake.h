// A stand-in for the account services, for tests: accounts served in chosen portions with any
// result code, computer names that may fail, a Windows-1252 ANSI code page, and a record of
// every call (the buffers handed out and released, and each password set).
#pragma once

#include "platform/accounts.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using WideString = std::basic_string<WideChar>;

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
    std::vector<EnumCall> enum_calls;

    std::vector<NetStatus> set_info_results;  // one per call in order; 0 once they run out
    std::vector<SetInfoCall> set_info_calls;

    // Every 8-bit text converted to wide text: where it was and how many bytes.
    struct Conversion {
        const char *source;
        std::size_t length;
    };
    std::vector<Conversion> ansi_conversions;

    // Bytes that make an 8-bit text invalid in the code page (as a broken double-byte text).
    std::set<unsigned char> invalid_ansi_bytes;

    std::size_t buffers_outstanding() const { return m_buffers.size(); }
    std::size_t buffers_given() const { return m_given; }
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
    bool ansi_to_wide(const char *text, std::size_t length, WideChar *out,
                      std::size_t capacity) override;
    bool wide_to_ansi(const WideChar *text, char *out, std::size_t capacity,
                      bool *lossy) override;

private:
    struct Block;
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
