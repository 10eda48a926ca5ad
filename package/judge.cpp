#include "package/judge.h"

#include <algorithm>
#include <cstring>

#include "engine/check.h"
#include "engine/system_accounts.h"

namespace package {

// What one call holds: the texts it converted (wiped when it ends, also after a fault) and the
// policy it holds.
struct PasswordJudge::Call {
    NarrowText account;
    NarrowText full_name;
    NarrowText password;
    bool names_converted = false;
    PolicySnapshot *policy = nullptr;
    Phase phase = Phase::converting;
    bool accepted = false;
};

namespace {

// Why the password cannot be judged as the 8-bit text the tools would set, exactly (nullptr:
// it can, and `out` holds it): a replaced character would have the check judge some other
// password than the one being set.
const char *convert_password(TextConverter &converter, WideText password, NarrowText *out) {
    if (password.length > longest_text)
        return "too long";
    switch (converter.to_narrow(password, out)) {
    case Conversion::failed:
        return check_failed_reason;
    case Conversion::inexact:
        return unrepresentable_reason;
    case Conversion::exact:
        break;
    }
    // The check reads up to the first NUL: what follows it would go unjudged.
    return std::strlen(out->text()) != out->length() ? nul_reason : nullptr;
}

// The filter step: the snapshot's held filter (one that could not be opened fails the step).
int held_filter_lookup(const char *, const char *password, void *reader) {
    return reader != nullptr ? static_cast<const FilterReader *>(reader)->lookup(password)
                             : filter_failed;
}

}  // namespace

void PasswordJudge::start() noexcept {
    Call call;
    auto work = [&] {
        events_.started();
        call.phase = Phase::loading;
        call.policy = keeper_.current();
    };
    Fault fault;
    const bool finished = seams_.guard.run(work, &fault);
    if (!finished)
        events_.fault(fault, call.phase, "", call.policy, true);
    release(call.policy);
}

bool PasswordJudge::judge(WideText account, WideText full_name, WideText password) noexcept {
    Call call;
    auto work = [&] { judge_call(call, account, full_name, password); };
    Fault fault;
    const bool finished = seams_.guard.run(work, &fault);
    if (finished) {
        release(call.policy);
        return call.accepted;
    }
    // In pilot mode nothing is refused, not even by a fault.
    const bool pilot = call.policy != nullptr && call.policy->pilot;
    events_.fault(fault, call.phase, call.names_converted ? call.account.text() : "", call.policy,
                  !pilot);
    release(call.policy);
    return pilot;
}

// A refusal: logged, and in pilot mode the password accepted all the same.
void PasswordJudge::refuse(Call &call, const char *account, const char *reason) {
    const bool pilot = call.policy != nullptr && call.policy->pilot;
    call.phase = Phase::logging;
    events_.refused(account, reason, call.policy, !pilot);
    call.accepted = pilot;
}

void PasswordJudge::judge_call(Call &call, WideText account, WideText full_name,
                               WideText password) {
    // 1. The system's own accounts are not judged.
    if (is_system_password(account.chars, account.length, password.chars, password.length)) {
        call.accepted = true;
        return;
    }

    // 2. The names, for the event and the check. They are only searched for in the password:
    // a character without a form in the code page comes out replaced, and a password holding
    // it is refused below anyway.
    fault_point(seams_, Phase::converting);
    account.length = std::min(account.length, longest_text);
    full_name.length = std::min(full_name.length, longest_text);
    if (seams_.converter.to_narrow(account, &call.account) == Conversion::failed ||
        seams_.converter.to_narrow(full_name, &call.full_name) == Conversion::failed) {
        call.phase = Phase::loading;
        call.policy = keeper_.current();  // for its mode
        refuse(call, "", check_failed_reason);
        return;
    }
    call.names_converted = true;
    const char *account_name = call.account.text();

    // 3. The policy; without one, every password is refused (in pilot mode, logged only).
    call.phase = Phase::loading;
    const PolicySnapshot *policy = call.policy = keeper_.current();
    if (policy == nullptr || !policy->usable) {
        refuse(call, account_name, policy_failure_reason);
        return;
    }

    // 4. The password as the check takes it, and the check.
    call.phase = Phase::converting;
    const char *reason = convert_password(seams_.converter, password, &call.password);
    if (reason == nullptr) {
        call.phase = Phase::judging;
        fault_point(seams_, Phase::judging);
        const AccountInfo info{account_name, call.full_name.text(), ""};
        const ListIndexes lists{searched_index(policy->word_list),
                                searched_index(policy->deny_list)};
        reason = check_quality_indexed(&policy->params.quality, &lists, call.password.text(),
                                       nullptr, &info, held_filter_lookup,
                                       const_cast<FilterReader *>(policy->filter_reader));
    }

    // 5. The verdict.
    if (reason != nullptr) {
        refuse(call, account_name, reason);
        return;
    }
    call.accepted = true;
}

}  // namespace package
