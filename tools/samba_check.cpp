#include "tools/samba_check.h"

#include <cstring>

#include "engine/ascii_case.h"
#include "engine/check.h"
#include "engine/system_accounts.h"
#include "tools/text_escape.h"

namespace {

std::string cut(const char *value) {
    if (value == nullptr)
        return std::string();
    return std::string(value, strnlen(value, script_name_limit));
}

// Account names compare without regard to ASCII case, as the directory compares them.
bool same_name(const char *a, std::size_t a_length, const char *b, std::size_t b_length) {
    return ascii_equal_folded({a, a_length}, {b, b_length});
}

}  // namespace

ScriptAccount script_account(const char *account, const char *principal, const char *full_name) {
    return ScriptAccount{cut(account), cut(principal), cut(full_name)};
}

std::string shown_account(const ScriptAccount &account) {
    const std::string &name = !account.account.empty() ? account.account : account.principal;
    if (name.empty())
        return "(no account name)";
    const bool longer = name.size() > script_name_shown;
    return "\"" + escape_controls(name.data(), longer ? script_name_shown : name.size()) +
           (longer ? "...\"" : "\"");
}

bool is_controller_account(const std::string &account, const char *host_name,
                           const char *password, std::size_t password_length) {
    const char *name = account.c_str();
    const std::size_t length = account.size();
    if (length == 0 || std::memchr(name, 0, length) != nullptr)
        return false;
    if (is_system_password(name, length, password, password_length))
        return true;
    // dns-<host>: the host's own name, its first label, up to the 15 characters a NetBIOS
    // name (which the controller takes for it when none is set) holds.
    constexpr char dns[] = "dns-";
    constexpr std::size_t dns_length = sizeof dns - 1;
    if (host_name == nullptr || length <= dns_length ||
        !same_name(name, dns_length, dns, dns_length))
        return false;
    const std::size_t host_length = std::strcspn(host_name, ".");
    const std::size_t rest = length - dns_length;
    return host_length > 0 &&
           (same_name(name + dns_length, rest, host_name, host_length) ||
            (host_length > 15 && same_name(name + dns_length, rest, host_name, 15)));
}

const char *judge_script_password(ListIndexCache &lists, const QualityParams &params,
                                  const char *password, std::size_t length, bool overlong,
                                  const ScriptAccount &account) {
    if (overlong || length > script_password_limit)
        return "too long";
    // A NUL byte cannot be part of the text the check reads: what follows it would go unjudged.
    if (std::memchr(password, 0, length) != nullptr)
        return "contains a NUL character";
    // The controller hands over UTF-8; anything else is not the password being set.
    if (!is_valid_utf8(password, length))
        return "is not valid UTF-8 text";
    // The account's names are searched for in the password as the filter package searches the
    // account name and the full name; the principal's name before its '@' as well, where it
    // differs from the account name.
    std::string principal_name = account.principal.substr(0, account.principal.find('@'));
    if (same_name(principal_name.data(), principal_name.size(), account.account.data(),
                  account.account.size()))
        principal_name.clear();
    const std::string &user = !account.account.empty() ? account.account : principal_name;
    const AccountInfo info{user.c_str(), account.full_name.c_str(),
                           &user == &principal_name ? "" : principal_name.c_str()};
    return lists.check_quality(&params, password, nullptr, &info);
}
