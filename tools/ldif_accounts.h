// Accounts in LDIF, as a Samba domain controller's ldbsearch prints its own database:
//
//   ldbsearch -H /var/lib/samba/private/sam.ldb '(objectClass=user)' sAMAccountName unicodePwd
//       userAccountControl   (one command line)
//
// Records are separated by blank lines; a line that begins with one space continues the one
// before; "#" lines are comments; "name:: value" holds base64. Of each record the account name,
// the NT hash (unicodePwd, 16 bytes) and the account control flags are read; referrals and
// other attributes are passed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/account_export.h"

// The account control flags that tell accounts apart.
constexpr std::uint32_t account_disabled_flag = 0x0002;
constexpr std::uint32_t interdomain_trust_flag = 0x0800;
constexpr std::uint32_t workstation_trust_flag = 0x1000;
constexpr std::uint32_t server_trust_flag = 0x2000;

struct LdifAccount {
    ExportAccount account;     // its name points into this record's own copy
    bool has_flags = false;    // userAccountControl was there
    std::uint32_t flags = 0;
    bool disabled() const { return (flags & account_disabled_flag) != 0; }
    // A computer's (a workstation's, a server's, a domain controller's) or a trust's account.
    bool computer() const { return (flags & (workstation_trust_flag | server_trust_flag)) != 0; }
    bool trust() const { return (flags & interdomain_trust_flag) != 0; }
};

// Whether an export is LDIF, from its first line that is not blank.
bool looks_like_ldif(const char *line, std::size_t length);

class LdifAccounts {
  public:
    enum class Step {
        more,     // the record goes on
        account,  // a record ended: record() holds its account, first_line() its first line
        skipped,  // a record ended that names no account (a referral, a version line)
        bad,      // a record ended that cannot be read: why() says why, never quoting it
    };

    LdifAccounts() = default;
    ~LdifAccounts();
    LdifAccounts(const LdifAccounts &) = delete;
    LdifAccounts &operator=(const LdifAccounts &) = delete;

    // One line of the export, without its line feed (a final CR is allowed), numbered from 1.
    Step line(const char *text, std::size_t length, std::uint64_t number);
    // A line that cannot be read (too long for the reader, a NUL byte, ...; `why` says it, as
    // "longer than 64 KiB"): the record it is in cannot be read.
    void unreadable_line(std::uint64_t number, const char *why);
    // The end of the export: ends the last record.
    Step finish();

    const LdifAccount &record() const { return record_; }
    std::uint64_t first_line() const { return first_line_; }
    const std::string &why() const { return why_; }

  private:
    void take_logical_line();
    Step end_record();
    void clear_record();

    std::string logical_;  // the line being read, its continuations joined; may hold a hash
    bool in_comment_ = false;
    bool in_record_ = false;
    std::uint64_t first_line_ = 0, record_start_ = 0;
    // The record being read.
    std::string name_;
    bool has_name_ = false, has_dn_ = false, referral_ = false, has_hash_ = false;
    unsigned char hash_[16] = {};
    bool has_flags_ = false;
    std::uint32_t flags_ = 0;
    std::string problem_;
    // The record handed out.
    std::string record_name_;
    LdifAccount record_;
    std::string why_;
};
