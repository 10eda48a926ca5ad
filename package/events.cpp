#include "package/events.h"

#include <cstdio>
#include <cstring>

#include "engine/list_index.h"
#include "engine/wipe.h"

namespace package {

namespace {

// Control bytes would let an account name or a policy line shape the event text; they are
// shown as '?'.
void make_printable(char *text) {
    for (unsigned char *p = reinterpret_cast<unsigned char *>(text); *p != '\0'; ++p)
        if (*p < 0x20 || *p == 0x7F)
            *p = '?';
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

constexpr char failure_prefix[] =
    "The password policy cannot be loaded, so every password is refused until it can: ";
constexpr char pilot_failure_prefix[] =
    "The password policy cannot be loaded; it is in pilot mode (mode=pilot was read before the "
    "failure), so every password is accepted, and logged as refused without being enforced, "
    "until it can: ";

}  // namespace

void describe_load_failure(PolicySnapshot &policy, const char *detail) {
    std::snprintf(policy.failure, sizeof policy.failure, "%s%s",
                  policy.pilot ? pilot_failure_prefix : failure_prefix, detail);
    make_printable(policy.failure);
}

void describe_load_fault(PolicySnapshot &policy, const Fault &fault) {
    std::snprintf(policy.failure, sizeof policy.failure,
                  "%sa fault (exception code 0x%08lX at %s) stopped the load", failure_prefix,
                  static_cast<unsigned long>(fault.code), fault.where);
    make_printable(policy.failure);
}

bool EventWriter::write_start_event() noexcept {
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

void EventWriter::write(EventKind kind, const char *message) noexcept {
    if (start_pending_.exchange(false) && !write_start_event())
        start_pending_ = true;
    seams_.log.write(kind, message);
}

void EventWriter::started() noexcept {
    start_pending_ = true;
    if (start_pending_.exchange(false) && !write_start_event())
        start_pending_ = true;
}

void EventWriter::refused(const char *account, const char *reason, bool enforced) {
    fault_point(seams_, Phase::logging);
    char shown[account_shown_limit + 1];
    std::snprintf(shown, sizeof shown, "%s", account);
    char message[event_text_limit];
    if (enforced)
        std::snprintf(message, sizeof message, "Password refused for account \"%s\": %s", shown,
                      reason);
    else
        std::snprintf(message, sizeof message,
                      "Password refused for account \"%s\" (pilot mode: not enforced, the "
                      "password was accepted): %s",
                      shown, reason);
    make_printable(message);
    write(EventKind::refused, message);
}

void EventWriter::policy_failed(const PolicySnapshot &policy) noexcept {
    write(EventKind::policy_failure, policy.failure);
}

void EventWriter::policy_loaded(const PolicySnapshot &policy) noexcept {
    char text[event_text_limit];
    TextBuilder message(text, sizeof text);
    message.add(policy.pilot ? "The password policy was loaded in pilot mode (mode=pilot): every "
                               "password is now judged by it and what it refuses is logged, "
                               "but no password is refused. "
                             : "The password policy was loaded, and every password is now "
                               "judged by it. ");
    if (policy.fingerprint[0] != '\0') {
        message.add("Its fingerprint is ");
        message.add(policy.fingerprint);
        message.add(" (SHA-256 of the policy as \"tolvanic policy\" prints it; \"tolvanic "
                    "policy --fingerprint\" gives it for a file).");
    } else {
        message.add("It has no fingerprint: no single policy file can hold it.");
    }
    message.add(" Read from ");
    for (std::size_t i = 0; i < policy.file_count; ++i) {
        if (i > 0)
            message.add(", ");
        message.add_quoted(policy.files[i].path);
    }
    const char *names[] = {"word list", "deny list", "filter"};
    const char *files[] = {policy.params.quality.wordlist, policy.params.quality.denylist,
                           policy.params.quality.filter};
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
                list_index_figures((i == 0 ? policy.word_list : policy.deny_list).index());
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
        } else if (policy.filter_problem != nullptr) {
            message.add(" (it cannot be used: ");
            message.add(policy.filter_problem);
            message.add("; every password is refused until it can)");
        } else {
            char count[48];
            std::snprintf(count, sizeof count, " (%llu entries)",
                          static_cast<unsigned long long>(policy.filter_entries));
            message.add(count);
        }
    }
    message.add(".");
    make_printable(text);
    write(EventKind::policy_loaded, text);
}

bool EventWriter::first_of_its_kind(std::uint32_t code) noexcept {
    for (auto &slot : faults_logged_) {
        std::uint32_t seen = slot.load();
        if (seen == 0 && slot.compare_exchange_strong(seen, code))
            return true;
        if (seen == code)
            return false;
    }
    return false;  // the table is full: faults of still more kinds go unlogged
}

void EventWriter::fault(const Fault &fault, Phase phase, const char *account,
                        bool enforced) noexcept {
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
            refused(account, fault_reason, enforced);
    };
    Fault again;
    seams_.guard.run(work, &again);
    wipe_stack_below();
}

}  // namespace package
