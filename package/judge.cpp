#include "package/judge.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/alloc.h"
#include "engine/check.h"
#include "engine/load.h"
#include "engine/wipe.h"
#include "engine/policy_bounds.h"

namespace package {

PolicySnapshot::PolicySnapshot() { reset_params(&params); }

PolicySnapshot::~PolicySnapshot() { free_params(&params); }

namespace {

// Control bytes would let an account name or a policy line shape the event text; they are
// shown as '?'.
void make_printable(char *text) {
    for (unsigned char *p = reinterpret_cast<unsigned char *>(text); *p != '\0'; ++p)
        if (*p < 0x20 || *p == 0x7F)
            *p = '?';
}

}  // namespace

PasswordJudge::PasswordJudge(PolicyFile &file, Clock &clock, EventLog &log,
                             TextConverter &converter)
    : file_(file), clock_(clock), log_(log), converter_(converter) {}

unsigned long PasswordJudge::load_count() const {
    std::lock_guard<std::mutex> lock(policy_mutex_);
    return loads_;
}

bool PasswordJudge::fresh(const PolicySnapshot &snapshot, const FileStamp &stamp) {
    if (!(snapshot.stamp == stamp))
        return false;
    return snapshot.usable || clock_.milliseconds() - snapshot.loaded_at < snapshot.retry_ms;
}

std::shared_ptr<const PolicySnapshot> PasswordJudge::current_policy() {
    FileStamp stamp = file_.stamp();
    std::shared_ptr<const PolicySnapshot> policy;
    {
        std::lock_guard<std::mutex> lock(policy_mutex_);
        policy = policy_;
    }
    if (policy && fresh(*policy, stamp))
        return policy;

    std::lock_guard<std::mutex> loading(load_mutex_);
    // Another thread may have loaded it while this one waited; the file is looked at again so
    // that the stamp kept is never older than what is read.
    stamp = file_.stamp();
    {
        std::lock_guard<std::mutex> lock(policy_mutex_);
        policy = policy_;
    }
    if (policy && fresh(*policy, stamp))
        return policy;
    policy = load(stamp, policy.get());
    std::lock_guard<std::mutex> lock(policy_mutex_);
    policy_ = policy;
    ++loads_;
    return policy;
}

std::shared_ptr<const PolicySnapshot> PasswordJudge::load(const FileStamp &stamp,
                                                          const PolicySnapshot *previous) {
    auto policy = std::make_shared<PolicySnapshot>();
    policy->stamp = stamp;

    const char *path = file_.path();
    char *reason = nullptr;
    const char *detail = "Can't get the System Directory";
    if (path != nullptr) {
        for (int attempt = 1;; ++attempt) {
            LoadResult result;
            if (load_params_with(&policy->params, &reason, path, nullptr, &result) == 0) {
                // A loader may hand back a text on success too; it is not a failure.
                std::free(reason);
                normalize_params(&policy->params);
                policy->usable = true;
                policy->loaded_at = clock_.milliseconds();
                return policy;
            }
            // A file that is there and yet cannot be opened is most likely held by the
            // program that is putting it in place, for a moment.
            if (attempt == open_attempts || !stamp.present ||
                result.failure != LoadFailure::cannot_open || result.level != 0)
                break;
            std::free(reason);
            reason = nullptr;
            free_params(&policy->params);
            reset_params(&policy->params);
            clock_.pause(open_pause_ms);
        }
        detail = reason != nullptr ? reason : "Out of memory";
    }
    std::snprintf(policy->failure, sizeof policy->failure,
                  "The password policy cannot be loaded, so every password is refused until it "
                  "can: %s",
                  detail);
    std::free(reason);
    make_printable(policy->failure);
    free_params(&policy->params);
    reset_params(&policy->params);
    policy->loaded_at = clock_.milliseconds();

    // The same failure of the same file again is not news; the refusals still are logged.
    const bool again = previous != nullptr && !previous->usable && previous->stamp == stamp;
    policy->retry_ms = again ? std::min(previous->retry_ms * 2, longest_retry_ms) : first_retry_ms;
    if (!(again && std::strcmp(previous->failure, policy->failure) == 0))
        log_.write(EventKind::policy_failure, policy->failure);
    return policy;
}

void PasswordJudge::report_refusal(const char *account, const char *reason) noexcept {
    char shown[account_shown_limit + 1];
    std::snprintf(shown, sizeof shown, "%s", account);
    char message[event_text_limit];
    std::snprintf(message, sizeof message, "Password refused for account \"%s\": %s", shown,
                  reason);
    make_printable(message);
    log_.write(EventKind::refused, message);
}

bool PasswordJudge::judge(WideText account, WideText full_name, WideText password) noexcept {
    // Names are only searched for in the password: a character without a form in the code page
    // comes out replaced, and a password holding it is refused below anyway.
    if (account.length > longest_text)
        account.length = longest_text;
    if (full_name.length > longest_text)
        full_name.length = longest_text;
    NarrowText account_text;
    NarrowText full_name_text;
    const bool names_converted = converter_.to_narrow(account, &account_text) != Conversion::failed &&
                                 converter_.to_narrow(full_name, &full_name_text) != Conversion::failed;
    const char *account_name = names_converted ? account_text.text() : "";
    try {
        if (!names_converted) {
            report_refusal(account_name, internal_failure_reason);
            return false;
        }
        std::shared_ptr<const PolicySnapshot> policy = current_policy();
        if (!policy->usable) {
            report_refusal(account_name, policy_failure_reason);
            return false;
        }

        // The password is judged as the 8-bit text the tools would set, exactly: a replaced
        // character would have the check judge some other password than the one being set.
        NarrowText password_text;
        const char *reason = nullptr;
        if (password.length > longest_text) {
            report_refusal(account_name, "too long");
            return false;
        }
        switch (converter_.to_narrow(password, &password_text)) {
        case Conversion::failed:
            reason = internal_failure_reason;
            break;
        case Conversion::inexact:
            reason = unrepresentable_reason;
            break;
        case Conversion::exact:
            // The check reads up to the first NUL: what follows it would go unjudged.
            if (std::strlen(password_text.text()) != password_text.length())
                reason = nul_reason;
            break;
        }
        if (reason == nullptr) {
            const AccountInfo info{account_text.text(), full_name_text.text(), ""};
            reason = check_quality(&policy->params.quality, password_text.text(), nullptr, &info);
        }
        if (reason != nullptr) {
            report_refusal(account_name, reason);
            return false;
        }
        return true;
    } catch (...) {
        report_refusal(account_name, internal_failure_reason);
        return false;
    }
}

}  // namespace package
