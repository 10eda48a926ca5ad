#include "package/judge.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/alloc.h"
#include "engine/check.h"
#include "engine/filter_format.h"
#include "engine/list_index.h"
#include "engine/load.h"
#include "engine/policy_bounds.h"
#include "engine/policy_fingerprint.h"
#include "engine/wipe.h"

namespace package {

PolicySnapshot::PolicySnapshot() { reset_params(&params); }

namespace {

void release_index(SharedIndex *shared) {
    if (shared != nullptr && shared->references.fetch_sub(1) == 1) {
        free_list_index(shared->index);
        shared->~SharedIndex();
        std::free(shared);
    }
}

}  // namespace

PolicySnapshot::~PolicySnapshot() {
    release_index(word_list.shared);
    release_index(deny_list.shared);
    free_params(&params);
    for (std::size_t i = 0; i < file_count; ++i)
        std::free(files[i].path);
    std::free(files);
}

bool is_system_account(WideText account, AccountNames &names) noexcept {
    if (account.chars == nullptr || account.length == 0)
        return false;
    if (account.chars[account.length - 1] == u'$')
        return true;
    const std::size_t krbtgt_length = sizeof krbtgt_account / sizeof krbtgt_account[0] - 1;
    const WideText krbtgt{krbtgt_account, krbtgt_length};
    if (names.same(account, krbtgt))
        return true;
    // A read-only controller's own: "krbtgt_" and its number.
    if (account.length < krbtgt_length + 2 || account.chars[krbtgt_length] != u'_' ||
        !names.same({account.chars, krbtgt_length}, krbtgt))
        return false;
    for (std::size_t i = krbtgt_length + 1; i < account.length; ++i)
        if (account.chars[i] < u'0' || account.chars[i] > u'9')
            return false;
    return true;
}

namespace {

// Control bytes would let an account name or a policy line shape the event text; they are
// shown as '?'.
void make_printable(char *text) {
    for (unsigned char *p = reinterpret_cast<unsigned char *>(text); *p != '\0'; ++p)
        if (*p < 0x20 || *p == 0x7F)
            *p = '?';
}

// Snapshots are made and released without operator new, which would throw when memory is
// lacking.
PolicySnapshot *new_snapshot() {
    void *memory = engine_alloc(sizeof(PolicySnapshot));
    return memory != nullptr ? new (memory) PolicySnapshot : nullptr;
}

void delete_snapshot(PolicySnapshot *snapshot) {
    snapshot->~PolicySnapshot();
    std::free(snapshot);
}

char *copy_text(const char *text) {
    const std::size_t size = std::strlen(text) + 1;
    char *copy = static_cast<char *>(engine_alloc(size));
    if (copy != nullptr)
        std::memcpy(copy, text, size);
    return copy;
}

// Adds `path` to the snapshot's files unless it is there already. The room for them was made
// beforehand. False when memory is lacking.
bool watch(PolicySnapshot &snapshot, const char *path, const FileStamp &stamp) {
    for (std::size_t i = 0; i < snapshot.file_count; ++i)
        if (std::strcmp(snapshot.files[i].path, path) == 0)
            return true;
    char *copy = copy_text(path);
    if (copy == nullptr)
        return false;
    snapshot.files[snapshot.file_count++] = {copy, stamp};
    return true;
}

// Room for `count` files in all, the files already there kept.
bool make_room(PolicySnapshot &snapshot, std::size_t count) {
    if (count <= snapshot.file_room)
        return true;
    auto *files = static_cast<WatchedFile *>(engine_alloc(count * sizeof(WatchedFile)));
    if (files == nullptr)
        return false;
    for (std::size_t i = 0; i < snapshot.file_count; ++i)
        files[i] = snapshot.files[i];
    std::free(snapshot.files);
    snapshot.files = files;
    snapshot.file_room = count;
    return true;
}

bool same_files(const PolicySnapshot &a, const PolicySnapshot &b) {
    if (a.file_count != b.file_count)
        return false;
    for (std::size_t i = 0; i < a.file_count; ++i)
        if (std::strcmp(a.files[i].path, b.files[i].path) != 0)
            return false;
    return true;
}

bool list_failed(const ListEntry &entry) {
    return entry.shared != nullptr &&
           list_index_figures(entry.index()).state == ListIndexState::failed;
}

// The index a password is searched through. A list too big to index would be read line by
// line for every password, work that grows with the file on every password of the domain:
// the package searches no index for it, so that step gives "check failed", as for a list it
// cannot read, and the load's event says why.
const ListIndex *searched_index(const ListEntry &entry) {
    const ListIndex *index = entry.index();
    return list_index_figures(index).state == ListIndexState::oversized ? nullptr : index;
}

bool same_text(const char *a, const char *b) {
    return a == nullptr ? b == nullptr : b != nullptr && std::strcmp(a, b) == 0;
}

// The same list, read to the same effect, in both.
bool same_list(const ListEntry &a, const char *a_path, const ListEntry &b, const char *b_path) {
    if (!same_text(a_path, b_path))
        return false;
    if (a_path == nullptr)
        return true;
    const ListIndexFigures x = list_index_figures(a.index()), y = list_index_figures(b.index());
    return a.stamp == b.stamp && x.state == y.state && x.lines == y.lines &&
           x.distinct == y.distinct;
}

// A time less than the settling time away from `now`, either side.
bool recent(std::uint64_t time, std::uint64_t now, std::uint64_t ticks) {
    return time + ticks > now && time < now + ticks;
}

// Appends to a fixed buffer, cutting at its end.
class TextBuilder {
  public:
    TextBuilder(char *buffer, std::size_t size) : buffer_(buffer), size_(size) { buffer_[0] = '\0'; }
    void add(const char *text) {
        const std::size_t length = std::strlen(text);
        const std::size_t room = size_ - 1 - used_;
        const std::size_t take = length < room ? length : room;
        std::memcpy(buffer_ + used_, text, take);
        used_ += take;
        buffer_[used_] = '\0';
    }
    void add_quoted(const char *text) {
        add("\"");
        add(text);
        add("\"");
    }

  private:
    char *buffer_;
    std::size_t size_;
    std::size_t used_ = 0;
};

const char *phase_text(Phase phase) {
    switch (phase) {
    case Phase::converting: return "converting a text";
    case Phase::loading: return "loading the policy";
    case Phase::judging: return "judging a password";
    case Phase::logging: return "writing an event";
    }
    return "judging a password";
}

}  // namespace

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

// The events of a load, written once its lock is released.
struct PasswordJudge::Pending {
    PolicySnapshot *policy = nullptr;  // held: the snapshot the events tell of
    bool failure = false;
    bool loaded = false;
    bool faulted = false;
    Fault fault;
};

PasswordJudge::PasswordJudge(const Seams &seams, const char *version) noexcept
    : seams_(seams), version_(version) {}

PasswordJudge::~PasswordJudge() { release(policy_); }

unsigned long PasswordJudge::load_count() noexcept {
    LockHolder hold(policy_lock_);
    return loads_;
}

void PasswordJudge::point(Phase phase) {
#ifdef TOLVANIC_FAULT_INJECTION
    if (seams_.fault_point != nullptr)
        seams_.fault_point(phase);
#else
    (void)phase;
#endif
}

PolicySnapshot *PasswordJudge::acquire() noexcept {
    LockHolder hold(policy_lock_);
    if (policy_ != nullptr)
        policy_->references.fetch_add(1);
    return policy_;
}

void PasswordJudge::release(PolicySnapshot *snapshot) noexcept {
    if (snapshot != nullptr && snapshot->references.fetch_sub(1) == 1)
        delete_snapshot(snapshot);
}

void PasswordJudge::publish(PolicySnapshot *snapshot) noexcept {
    snapshot->references.fetch_add(1);
    PolicySnapshot *old = nullptr;
    {
        LockHolder hold(policy_lock_);
        old = policy_;
        policy_ = snapshot;
        ++loads_;
    }
    release(old);
}

bool PasswordJudge::fresh(const PolicySnapshot &snapshot) noexcept {
    const std::uint64_t now = seams_.clock.milliseconds();
    if (snapshot.recheck_at != 0 && now >= snapshot.recheck_at)
        return false;
    for (std::size_t i = 0; i < snapshot.file_count; ++i)
        if (!(seams_.files.stamp(snapshot.files[i].path) == snapshot.files[i].stamp))
            return false;
    if (!snapshot.usable)
        return now - snapshot.loaded_at < snapshot.retry_ms;
    const char *filter = snapshot.params.quality.filter;
    if (filter != nullptr && !(seams_.files.stamp(filter) == snapshot.filter_stamp))
        return false;
    // A list that could not be read is tried again when its file changes and after pauses, as
    // a failed load is; one that was read stays while its file is the one read.
    const struct {
        const ListEntry &entry;
        ListKind kind;
        const char *path;
    } lists[] = {{snapshot.word_list, ListKind::word_list, snapshot.params.quality.wordlist},
                 {snapshot.deny_list, ListKind::deny_list, snapshot.params.quality.denylist}};
    for (const auto &list : lists) {
        if (list.path == nullptr)
            continue;
        if (list_failed(list.entry)) {
            if (now - snapshot.loaded_at >= snapshot.retry_ms ||
                !(seams_.files.stamp(list.path) == list.entry.stamp))
                return false;
        } else if (!list_index_is_current(list.entry.index(), list.kind, list.path)) {
            return false;
        }
    }
    return true;
}

bool PasswordJudge::write_start_event() noexcept {
    char text[event_text_limit];
    const char *path = seams_.files.main_path();
    if (path != nullptr)
        std::snprintf(text, sizeof text,
                      "The Tolvanic password filter %s started; it judges every password by the "
                      "policy file \"%s\".",
                      version_, path);
    else
        std::snprintf(text, sizeof text,
                      "The Tolvanic password filter %s started, but the System directory cannot "
                      "be found, so every password is refused.",
                      version_);
    make_printable(text);
    return seams_.log.write(EventKind::started, text);
}

void PasswordJudge::write(EventKind kind, const char *message) noexcept {
    // A start event that could not be written (the log not yet running while the system
    // starts) goes before the next event.
    if (start_pending_.exchange(false) && !write_start_event())
        start_pending_ = true;
    seams_.log.write(kind, message);
}

void PasswordJudge::start() noexcept {
    start_pending_ = true;
    Call call;
    auto work = [&] {
        if (start_pending_.exchange(false) && !write_start_event())
            start_pending_ = true;
        call.phase = Phase::loading;
        policy_for(call);
    };
    Fault fault;
    const bool finished = seams_.guard.run(work, &fault);
    release(call.policy);
    if (!finished)
        report_fault(fault, call.phase, "");
}

void PasswordJudge::report_refusal(const char *account, const char *reason) {
    point(Phase::logging);
    char shown[account_shown_limit + 1];
    std::snprintf(shown, sizeof shown, "%s", account);
    char message[event_text_limit];
    std::snprintf(message, sizeof message, "Password refused for account \"%s\": %s", shown,
                  reason);
    make_printable(message);
    write(EventKind::refused, message);
}

bool PasswordJudge::first_of_its_kind(std::uint32_t code) noexcept {
    for (auto &slot : faults_logged_) {
        std::uint32_t seen = slot.load();
        if (seen == 0 && slot.compare_exchange_strong(seen, code))
            return true;
        if (seen == code)
            return false;
    }
    return false;  // the table is full: faults of still more kinds go unlogged
}

void PasswordJudge::report_fault(const Fault &fault, Phase phase, const char *account) noexcept {
    // Whatever stopped the call may stop its report too: that is given up, never carried on.
    auto work = [&] {
        if (first_of_its_kind(fault.code)) {
            char message[event_text_limit];
            std::snprintf(message, sizeof message,
                          "A fault (exception code 0x%08lX at %s, while %s) stopped the password "
                          "filter's work on a password. That password was refused; the next ones "
                          "are judged as before. A fault with this code is logged once until the "
                          "package is loaded again.",
                          static_cast<unsigned long>(fault.code), fault.where, phase_text(phase));
            make_printable(message);
            write(EventKind::fault, message);
        }
        if (phase != Phase::logging && account != nullptr)
            report_refusal(account, fault_reason);
    };
    Fault again;
    seams_.guard.run(work, &again);
    wipe_stack_below();
}

bool PasswordJudge::judge(WideText account, WideText full_name, WideText password) noexcept {
    Call call;
    auto work = [&] { judge_call(call, account, full_name, password); };
    Fault fault;
    const bool finished = seams_.guard.run(work, &fault);
    release(call.policy);
    if (finished)
        return call.accepted;
    report_fault(fault, call.phase, call.names_converted ? call.account.text() : "");
    return false;
}

void PasswordJudge::judge_call(Call &call, WideText account, WideText full_name,
                               WideText password) {
    if (is_system_account(account, seams_.names)) {
        call.accepted = true;
        return;
    }
    // Names are only searched for in the password: a character without a form in the code page
    // comes out replaced, and a password holding it is refused below anyway.
    point(Phase::converting);
    account.length = std::min(account.length, longest_text);
    full_name.length = std::min(full_name.length, longest_text);
    if (seams_.converter.to_narrow(account, &call.account) == Conversion::failed ||
        seams_.converter.to_narrow(full_name, &call.full_name) == Conversion::failed) {
        report_refusal("", internal_failure_reason);
        return;
    }
    call.names_converted = true;
    const char *account_name = call.account.text();

    call.phase = Phase::loading;
    const PolicySnapshot *policy = policy_for(call);
    if (policy == nullptr || !policy->usable) {
        report_refusal(account_name, policy_failure_reason);
        return;
    }

    // The password is judged as the 8-bit text the tools would set, exactly: a replaced
    // character would have the check judge some other password than the one being set.
    call.phase = Phase::converting;
    const char *reason = nullptr;
    if (password.length > longest_text) {
        reason = "too long";
    } else {
        switch (seams_.converter.to_narrow(password, &call.password)) {
        case Conversion::failed:
            reason = internal_failure_reason;
            break;
        case Conversion::inexact:
            reason = unrepresentable_reason;
            break;
        case Conversion::exact:
            // The check reads up to the first NUL: what follows it would go unjudged.
            if (std::strlen(call.password.text()) != call.password.length())
                reason = nul_reason;
            break;
        }
    }
    if (reason == nullptr) {
        call.phase = Phase::judging;
        point(Phase::judging);
        const AccountInfo info{account_name, call.full_name.text(), ""};
        const ListIndexes lists{searched_index(policy->word_list),
                                searched_index(policy->deny_list)};
        reason = check_quality_indexed(&policy->params.quality, &lists, call.password.text(),
                                       nullptr, &info);
    }
    if (reason != nullptr) {
        call.phase = Phase::logging;
        report_refusal(account_name, reason);
        return;
    }
    call.accepted = true;
}

PolicySnapshot *PasswordJudge::policy_for(Call &call) {
    PolicySnapshot *current = acquire();
    if (current != nullptr && fresh(*current))
        return call.policy = current;
    // While another thread reads the changed policy, the one before serves: the change then
    // holds a moment later, as if it had been made a moment later.
    if (current != nullptr && current->usable) {
        if (!load_lock_.try_lock())
            return call.policy = current;
    } else {
        load_lock_.lock();
    }
    Pending pending;
    PolicySnapshot *loaded = nullptr;
    // Everything under the lock runs under a guard of its own, so that a fault there cannot
    // leave the lock held.
    auto work = [&] { loaded = reload(current, pending); };
    Fault fault;
    if (!seams_.guard.run(work, &fault)) {
        pending.faulted = true;
        pending.fault = fault;
        auto fallback = [&] { loaded = failed_by_fault(fault, current, pending); };
        Fault again;
        if (!seams_.guard.run(fallback, &again))
            loaded = nullptr;
    }
    load_lock_.unlock();
    release(current);
    // No event is written while the lock is held.
    write_pending(pending);
    if (pending.faulted)
        report_fault(pending.fault, Phase::loading, nullptr);
    return call.policy = loaded;
}

// Under the load lock. The snapshot returned is held for the caller.
PolicySnapshot *PasswordJudge::reload(PolicySnapshot *previous, Pending &pending) {
    // Another thread may have loaded it while this one waited.
    PolicySnapshot *latest = acquire();
    if (latest != nullptr && latest != previous && fresh(*latest))
        return latest;
    release(latest);
    PolicySnapshot *loaded = load(previous, pending);
    if (loaded != nullptr)
        publish(loaded);
    return loaded;
}

namespace {

bool same_stamps(const PolicySnapshot &a, const PolicySnapshot &b) {
    if (!same_files(a, b))
        return false;
    for (std::size_t i = 0; i < a.file_count; ++i)
        if (!(a.files[i].stamp == b.files[i].stamp))
            return false;
    return true;
}

constexpr char failure_prefix[] =
    "The password policy cannot be loaded, so every password is refused until it can: ";

}  // namespace

// The loader's check of every policy file before it opens it: the local-disk rule.
static const char *check_policy_path(void *rule, const char *path) {
    return static_cast<PathRule *>(rule)->refuse(path);
}

// Reads the policy files into the snapshot's record and watches each of them, also those of a
// failed load, since mending any of them is news. False with *reason (owned, or nullptr when
// memory was lacking); *held when the main file is there and yet could not be opened.
bool PasswordJudge::read_policy(PolicySnapshot &policy, const char *path,
                                const FileStamp &main_stamp, char **reason, bool *held) {
    *held = false;
    LoadSources sources;
    LoadOptions options;
    options.check_path = check_policy_path;
    options.check_context = &seams_.paths;
    options.sources = &sources;
    LoadResult result;
    const bool loaded = load_params_with(&policy.params, reason, path, &options, &result) == 0;
    bool watched = make_room(policy, policy.file_count + 1 + sources.count) &&
                   watch(policy, path, main_stamp);
    for (std::size_t i = 0; watched && i < sources.count; ++i) {
        const char *source = sources.files[i].path;
        if (std::strcmp(source, path) != 0)
            watched = watch(policy, source, seams_.files.stamp(source));
    }
    free_load_sources(&sources);
    if (!loaded) {
        *held = result.failure == LoadFailure::cannot_open && result.level == 0;
        return false;
    }
    // A loader may hand back a text on success too; it is not a failure.
    std::free(*reason);
    *reason = nullptr;
    return watched;
}

PolicySnapshot *PasswordJudge::load(const PolicySnapshot *previous, Pending &pending) {
    point(Phase::loading);
    PolicySnapshot *policy = new_snapshot();
    if (policy == nullptr)
        return nullptr;
    pending.policy = policy;
    const char *path = seams_.files.main_path();
    // Looked at before it is read: a change while it is read shows at the next call.
    const FileStamp main_stamp = path != nullptr ? seams_.files.stamp(path) : FileStamp{};
    const std::uint64_t read_from = seams_.clock.file_time();
    char *reason = nullptr;
    const char *detail = "Can't get the System Directory";
    if (path != nullptr) {
        for (int attempt = 1;; ++attempt) {
            bool held = false;
            if (read_policy(*policy, path, main_stamp, &reason, &held)) {
                if (accept(*policy, previous, read_from, pending, &reason))
                    return policy;
                break;
            }
            // A file that is there and yet cannot be opened is most likely held by the
            // program that is putting it in place, for a moment.
            if (attempt == open_attempts || !main_stamp.present || !held)
                break;
            std::free(reason);
            reason = nullptr;
            free_params(&policy->params);
            reset_params(&policy->params);
            seams_.clock.pause(open_pause_ms);
        }
        detail = reason != nullptr ? reason : "Out of memory";
    }
    std::snprintf(policy->failure, sizeof policy->failure, "%s%s", failure_prefix, detail);
    std::free(reason);
    if (path != nullptr && policy->file_count == 0 && make_room(*policy, 1))
        watch(*policy, path, main_stamp);
    finish_failure(*policy, previous, pending);
    return policy;
}

// A policy that loaded: its fingerprint, its clamping, the local-disk rule for the files it
// names. False with *reason when one of those files may not be read (nullptr: memory was
// lacking).
bool PasswordJudge::accept(PolicySnapshot &policy, const PolicySnapshot *previous,
                           std::uint64_t read_from, Pending &pending, char **reason) {
    // The fingerprint is that of the policy as loaded, before the clamping: the text that
    // "tolvanic policy" prints for the same file.
    // A policy that no single file can hold has none; lack of memory fails the load, as it
    // would anywhere else in it.
    char *problem = nullptr;
    if (!policy_fingerprint(&policy.params, policy.fingerprint, &problem)) {
        policy.fingerprint[0] = '\0';
        if (problem == nullptr)
            return false;
        std::free(problem);
    }
    normalize_params(&policy.params);
    const char *named[] = {policy.params.quality.wordlist, policy.params.quality.denylist,
                           policy.params.quality.filter};
    for (const char *file : named) {
        if (file == nullptr)
            continue;
        if (const char *refused = seams_.paths.refuse(file)) {
            *reason = file_error_text("Error opening", file, 0, refused);
            return false;
        }
    }

    // The filter's state, for the event; its lookups read it at every call.
    if (const char *filter = policy.params.quality.filter) {
        policy.filter_stamp = seams_.files.stamp(filter);
        FilterFile file;
        FilterHeader header{};
        const FilterFault fault = open_filter(filter, &file, &header);
        if (fault == FilterFault::none) {
            policy.filter_entries = header.second_counter - header.first_counter;
            close_filter(&file);
        } else {
            policy.filter_problem = filter_fault_text(fault);
        }
    }

    // The lists, each read again only when its file changed or it was written just before it
    // was read; a recheck (below) reads those again.
    const std::uint64_t now = seams_.clock.milliseconds();
    const bool recheck = previous != nullptr && previous->usable && previous->recheck_at != 0 &&
                         now >= previous->recheck_at;
    const ListEntry *words_before = previous != nullptr ? &previous->word_list : nullptr;
    const ListEntry *denied_before = previous != nullptr ? &previous->deny_list : nullptr;
    if (!attach_list(policy.word_list, ListKind::word_list, policy.params.quality.wordlist,
                     words_before, previous != nullptr ? previous->params.quality.wordlist : nullptr,
                     recheck) ||
        !attach_list(policy.deny_list, ListKind::deny_list, policy.params.quality.denylist,
                     denied_before, previous != nullptr ? previous->params.quality.denylist : nullptr,
                     recheck))
        return false;
    if (list_failed(policy.word_list) || list_failed(policy.deny_list)) {
        const bool again = previous != nullptr && previous->usable &&
                           (list_failed(previous->word_list) || list_failed(previous->deny_list));
        policy.retry_ms = again ? std::min(previous->retry_ms * 2, longest_retry_ms) : first_retry_ms;
    }

    // A file written just before it was read is read once more when that moment has passed.
    const std::uint64_t ticks = seams_.clock.file_ticks_per_second() * settle_ms / 1000;
    for (std::size_t i = 0; i < policy.file_count; ++i) {
        const FileStamp &stamp = policy.files[i].stamp;
        if (stamp.present && (recent(stamp.write_time, read_from, ticks) ||
                              recent(stamp.change_time, read_from, ticks)))
            policy.recheck_at = now + settle_ms;
    }
    for (ListEntry *list : {&policy.word_list, &policy.deny_list}) {
        list->recent = list->shared != nullptr && list->stamp.present &&
                       (recent(list->stamp.write_time, read_from, ticks) ||
                        recent(list->stamp.change_time, read_from, ticks));
        if (list->recent)
            policy.recheck_at = now + settle_ms;
    }
    policy.usable = true;
    policy.loaded_at = now;
    // Read again with nothing changed (the files' stamps and the policy the same) is no news.
    pending.loaded = !(previous != nullptr && previous->usable && same_stamps(*previous, policy) &&
                       std::strcmp(previous->fingerprint, policy.fingerprint) == 0 &&
                       previous->filter_stamp == policy.filter_stamp &&
                       same_list(previous->word_list, previous->params.quality.wordlist,
                                 policy.word_list, policy.params.quality.wordlist) &&
                       same_list(previous->deny_list, previous->params.quality.denylist,
                                 policy.deny_list, policy.params.quality.denylist));
    return true;
}

// The index of one list of the policy: the one before when it is of the same file, unchanged
// and read (and not due again at a recheck), else a new one. False when memory was lacking.
bool PasswordJudge::attach_list(ListEntry &entry, ListKind kind, const char *path,
                                const ListEntry *before, const char *before_path, bool recheck) {
    if (path == nullptr)
        return true;
    // Looked at before it is read: a change while it is read shows at the next call.
    entry.stamp = seams_.files.stamp(path);
    if (before != nullptr && before->shared != nullptr && same_text(before_path, path) &&
        !(recheck && before->recent) && !list_failed(*before) &&
        list_index_is_current(before->index(), kind, path)) {
        before->shared->references.fetch_add(1);
        entry.shared = before->shared;
        entry.stamp = before->stamp;
        return true;
    }
    // The settling is the package's own (recent, recheck_at): a file written just before it was
    // read is read once more, not at every call until it is old enough.
    ListIndexOptions options;
    options.settle_seconds = 0;
    options.memory_limit = seams_.list_memory_limit;
    ListIndex *index = build_list_index(kind, path, options);
    void *memory = index != nullptr ? engine_alloc(sizeof(SharedIndex)) : nullptr;
    if (memory == nullptr) {
        free_list_index(index);
        return false;
    }
    entry.shared = new (memory) SharedIndex;
    entry.shared->index = index;
    return true;
}

void PasswordJudge::finish_failure(PolicySnapshot &policy, const PolicySnapshot *previous,
                                   Pending &pending) {
    make_printable(policy.failure);
    free_params(&policy.params);
    reset_params(&policy.params);
    policy.usable = false;
    policy.recheck_at = 0;
    policy.fingerprint[0] = '\0';
    policy.loaded_at = seams_.clock.milliseconds();
    // The same failure of the same files again is not news; the refusals still are logged.
    const bool again = previous != nullptr && !previous->usable && same_stamps(*previous, policy);
    policy.retry_ms = again ? std::min(previous->retry_ms * 2, longest_retry_ms) : first_retry_ms;
    pending.failure = !(again && std::strcmp(previous->failure, policy.failure) == 0);
}

PolicySnapshot *PasswordJudge::failed_by_fault(const Fault &fault, const PolicySnapshot *previous,
                                               Pending &pending) {
    PolicySnapshot *policy = new_snapshot();
    if (policy == nullptr)
        return nullptr;
    pending.policy = policy;
    std::snprintf(policy->failure, sizeof policy->failure,
                  "%sa fault (exception code 0x%08lX at %s) stopped the load", failure_prefix,
                  static_cast<unsigned long>(fault.code), fault.where);
    const char *path = seams_.files.main_path();
    if (path != nullptr && make_room(*policy, 1))
        watch(*policy, path, seams_.files.stamp(path));
    finish_failure(*policy, previous, pending);
    publish(policy);
    return policy;
}

void PasswordJudge::write_pending(Pending &pending) noexcept {
    const PolicySnapshot *policy = pending.policy;
    if (policy == nullptr)
        return;
    if (pending.failure)
        write(EventKind::policy_failure, policy->failure);
    if (!pending.loaded)
        return;
    char text[event_text_limit];
    TextBuilder message(text, sizeof text);
    message.add("The password policy was loaded, and every password is now judged by it. ");
    if (policy->fingerprint[0] != '\0') {
        message.add("Its fingerprint is ");
        message.add(policy->fingerprint);
        message.add(" (SHA-256 of the policy as \"tolvanic policy\" prints it; \"tolvanic "
                    "policy --fingerprint\" gives it for a file).");
    } else {
        message.add("It has no fingerprint: no single policy file can hold it.");
    }
    message.add(" Read from ");
    for (std::size_t i = 0; i < policy->file_count; ++i) {
        if (i > 0)
            message.add(", ");
        message.add_quoted(policy->files[i].path);
    }
    const char *names[] = {"word list", "deny list", "filter"};
    const char *files[] = {policy->params.quality.wordlist, policy->params.quality.denylist,
                           policy->params.quality.filter};
    for (int i = 0; i < 3; ++i) {
        message.add("; ");
        message.add(names[i]);
        message.add(" ");
        if (files[i] == nullptr) {
            message.add("none");
            continue;
        }
        message.add_quoted(files[i]);
        if (i < 2) {
            const ListIndexFigures figures =
                list_index_figures((i == 0 ? policy->word_list : policy->deny_list).index());
            char count[96];
            switch (figures.state) {
            case ListIndexState::ready:
                std::snprintf(count, sizeof count, " (%llu line%s)",
                              static_cast<unsigned long long>(figures.lines),
                              figures.lines == 1 ? "" : "s");
                message.add(count);
                break;
            case ListIndexState::oversized:
                message.add(" (too large to hold in memory; every password is refused until it "
                            "is smaller: a list this large belongs in a binary filter, built "
                            "with \"tolvanic filter build\")");
                break;
            case ListIndexState::failed:
                message.add(" (it cannot be read; every password is refused until it can)");
                break;
            }
        } else if (policy->filter_problem != nullptr) {
            message.add(" (it cannot be used: ");
            message.add(policy->filter_problem);
            message.add("; every password is refused until it can)");
        } else {
            char count[48];
            std::snprintf(count, sizeof count, " (%llu entries)",
                          static_cast<unsigned long long>(policy->filter_entries));
            message.add(count);
        }
    }
    message.add(".");
    make_printable(text);
    write(EventKind::policy_loaded, text);
}

}  // namespace package
