// The input handling of tolvanic samba-check on fuzzed passwords and account variables: the
// answer is accepted or one of the fixed reasons, the account as the log shows it has no
// control character and is cut, and a password too long, not UTF-8 or holding a NUL is never
// judged.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/check.h"
#include "engine/params.h"
#include "fuzz/fuzz_support.h"
#include "tools/samba_check.h"
#include "tools/text_escape.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // The variables and the password, cut at NUL bytes; the password keeps any further NULs.
    const std::vector<std::string> fields = fuzz::split_fields(data, size, 5);
    if (fields.size() < 5)
        return 0;
    const std::string &host = fields[0], &password = fields[4];
    const ScriptAccount account =
        script_account(fields[1].c_str(), fields[2].empty() ? nullptr : fields[2].c_str(),
                       fields[3].c_str());
    if (account.account.size() > script_name_limit || account.full_name.size() > script_name_limit)
        fuzz::fail("a name longer than the limit is kept");

    const std::string shown = shown_account(account);
    for (unsigned char c : shown)
        if (c < 0x20 || c == 0x7F)
            fuzz::fail("a control byte in the account as shown");
    if (shown.size() > 4 * script_name_shown + 8)
        fuzz::fail("the account shown is not cut (%zu bytes)", shown.size());

    is_controller_account(account.account, host.c_str(), password.data(), password.size());

    static PolicyParams params = [] {
        PolicyParams p;
        reset_params(&p);
        return p;
    }();
    ListIndexCache lists;
    // The password in a buffer of its own size (and its NUL), so that a read past it is caught.
    std::vector<char> bytes(password.begin(), password.end());
    bytes.push_back('\0');
    const char *reason =
        judge_script_password(lists, params.quality, bytes.data(), password.size(), false, account);
    const bool unjudged = password.size() > script_password_limit ||
                          std::memchr(password.data(), 0, password.size()) != nullptr ||
                          !is_valid_utf8(password.data(), password.size());
    if (unjudged && reason == nullptr)
        fuzz::fail("an unjudgeable password accepted");
    if (reason != nullptr && !fuzz::is_check_reason(reason) &&
        std::strcmp(reason, "contains a NUL character") != 0 &&
        std::strcmp(reason, "is not valid UTF-8 text") != 0)
        fuzz::fail("an unknown reason: %s", reason);
    return 0;
}
