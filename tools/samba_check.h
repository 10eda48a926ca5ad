// The check program that a Samba domain controller runs for every password set or changed on
// it: how the password and the account it is handed are read and judged, apart from the
// process around them, so that tests and fuzzers reach them directly.
#pragma once

#include <cstddef>
#include <string>

#include "engine/list_index_cache.h"
#include "engine/params.h"

// Longer passwords are refused without being read to their end (the check refuses them anyway).
constexpr std::size_t script_password_limit = 10000;
// The account's names are judged up to this many bytes, and shown in the log up to the other:
// the directory's own limits are far below, so more than that comes from something else.
constexpr std::size_t script_name_limit = 1024;
constexpr std::size_t script_name_shown = 256;

// The environment variables that name the account.
inline constexpr char account_variable[] = "SAMBA_CPS_ACCOUNT_NAME";
inline constexpr char principal_variable[] = "SAMBA_CPS_USER_PRINCIPAL_NAME";
inline constexpr char full_name_variable[] = "SAMBA_CPS_FULL_NAME";

struct ScriptAccount {
    std::string account;    // the account name; empty when not given
    std::string principal;  // the user principal name
    std::string full_name;
};

// The account from the variables' values (nullptr: not set), each cut at script_name_limit.
ScriptAccount script_account(const char *account, const char *principal, const char *full_name);

// The account as the log names it: quoted, control characters escaped, cut at
// script_name_shown bytes; "(no account name)" when there is none.
std::string shown_account(const ScriptAccount &account);

// Accounts whose passwords the system makes and changes itself, never judged: those of
// engine/system_accounts.h (for a name ending in '$', the password's length decides), and the
// controller's own DNS service account dns-<host>, whose password the controller sets to random
// bits when it is provisioned.
bool is_controller_account(const std::string &account, const char *host_name,
                           const char *password, std::size_t password_length);

// The judgement of one password of `length` bytes (`overlong`: more came than the limit and
// were not read). nullptr when it is accepted, otherwise the reason (a constant text).
const char *judge_script_password(ListIndexCache &lists, const QualityParams &params,
                                  const char *password, std::size_t length, bool overlong,
                                  const ScriptAccount &account);
