// Lines of account hash exports, as the tools that read a directory's or a computer's account
// database write them: "user:rid:LM:NT:::" (the user possibly "domain\user", more fields
// possibly after the NT hash) or "user:NT".
#pragma once

#include <cstddef>
#include <string>

struct ExportAccount {
    const char *name = nullptr;  // into the line, not terminated
    std::size_t name_length = 0;
    bool has_nt = false;
    unsigned char nt[16] = {};
    bool stores_lm = false;      // an LM hash other than the well-known one of no LM hash
};

enum class ExportLine { account, blank, bad };

// Reads one line (without its line feed; a final CR is allowed). For a bad line `why` says
// what is wrong with it, by field and position, never quoting it. `account` holds hashes:
// the caller wipes it.
ExportLine parse_export_line(const char *line, std::size_t length, ExportAccount &account,
                             std::string &why);

// The NT hash of the empty password, and the LM hash that exports show for "no LM hash"
// (which is also the LM hash of the empty password).
extern const unsigned char empty_nt_hash[16];
extern const unsigned char empty_lm_hash[16];
