/*
 * Builds the insertion strings of each event on the stack and passes them to the log in the order
 * in which the event's template numbers them; render_event expands the same templates into a
 * buffer. Account names, reasons and paths go through make_printable first, and every text is cut
 * to a fixed buffer. A failed load is described into its snapshot by describe_load_failure or
 * describe_load_fault before policy_failed reads it there. Calls share only the pending start flag
 * and the table of fault codes, both atomic, so no lock is taken here.
 */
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
    // The bytes are read as unsigned: with a signed char, those from 0x80 up would be negative,
    // fall below 0x20 and turn accented letters into '?'. The length never changes.
    for (unsigned char *p = reinterpret_cast<unsigned char *>(text); *p != '\0'; ++p)
        if (*p < 0x20 || *p == 0x7F)
            *p = '?';
}

// One insertion string, in a buffer of its own, printable.
template <std::size_t Size>
struct Fact {
    // Size counts the closing NUL, so at most Size - 1 bytes of text are kept.
    char text[Size];
    // The format attribute counts the hidden this pointer as argument 1, which makes the format 2
    // and the first value 3.
    __attribute__((format(printf, 2, 3))) Fact(const char *format, ...) {
        __builtin_va_list args;
        __builtin_va_start(args, format);
        std::vsnprintf(text, Size, format, args);
        __builtin_va_end(args);
        make_printable(text);
    }
};

// Appends to a fixed buffer, cutting at its end.
class TextBuilder {
  public:
    // Needs a size of at least 1: the first byte is written at once, and add subtracts one for the
    // NUL.
    TextBuilder(char *buffer, std::size_t size) : buffer_(buffer), size_(size) { buffer_[0] = '\0'; }
    void add(const char *text, std::size_t length) {
        // Cannot wrap, because used_ never passes size_ - 1. With a size of 8 and 5 bytes used,
        // the room is 2, so a text of 4 bytes loses its last 2 and the NUL lands in the eighth
        // byte.
        const std::size_t room = size_ - 1 - used_;
        const std::size_t take = length < room ? length : room;
        std::memcpy(buffer_ + used_, text, take);
        used_ += take;
        buffer_[used_] = '\0';
    }
    void add(const char *text) { add(text, std::strlen(text)); }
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
    // Reached only by a value that is none of the enumerators.
    return "judging a password";
}

// The state of a list or filter the policy names, for the load's event.
void describe_named_file(const PolicySnapshot &policy, int which, const Seams &seams, char *out,
                         std::size_t size) {
    // The index `which` is 0 for the word list, 1 for the deny list and 2 for the filter;
    // policy_loaded keeps its paths in the same order.
    const char *files[] = {policy.params.quality.wordlist, policy.params.quality.denylist,
                           policy.params.quality.filter};
    if (files[which] == nullptr) {
        std::snprintf(out, size, "none");
        return;
    }
    if (which == 2) {
        if (policy.filter_problem != nullptr)
            std::snprintf(out, size, "it cannot be used: %s; every password is refused until it can",
                          policy.filter_problem);
        else
            std::snprintf(out, size, "%llu entries",
                          static_cast<unsigned long long>(policy.filter_entries));
        return;
    }
    const ListEntry &entry = which == 0 ? policy.word_list : policy.deny_list;
    const ListIndexFigures figures = list_index_figures(entry.index());
    // Tested before the index's state, so an entry over the budget is told as such whatever state
    // its index reports.
    if (entry.over_budget) {
        // The shift by 20 turns bytes into whole MiB and rounds down: 1572864 bytes left are shown
        // as 1 MiB.
        std::snprintf(out, size,
                      "too large for the memory left to the package's lists (%zu MiB for all of "
                      "them together, both indexes of a list while it is read again; %zu MiB "
                      "were left); every password is refused until it is read with room, tried "
                      "again after a pause",
                      seams.lists_memory_limit >> 20, entry.budget_left >> 20);
        return;
    }
    switch (figures.state) {
    case ListIndexState::ready:
        std::snprintf(out, size, "%llu line%s", static_cast<unsigned long long>(figures.lines),
                      figures.lines == 1 ? "" : "s");
        return;
    case ListIndexState::oversized:
        std::snprintf(out, size,
                      "too large to hold in memory (its index may take %zu MiB); every password "
                      "is refused until it is smaller: a list this large belongs in a binary "
                      "filter, built with \"tolvanic filter build\"",
                      seams.list_memory_limit >> 20);
        return;
    case ListIndexState::failed:
        std::snprintf(out, size, "it cannot be read; every password is refused until it can");
        return;
    }
}

// The result may point into the snapshot, so the caller must hold the policy until the event is
// written.
const char *fingerprint_fact(const PolicySnapshot *policy) {
    if (policy == nullptr || !policy->usable)
        return "none (no policy is loaded)";
    return policy->fingerprint[0] != '\0' ? policy->fingerprint
                                          : "none (no single policy file can hold the policy)";
}

}  // namespace

// The same texts as package/messages.mc, message for message (a test compares them).
const char *event_template(EventKind kind) {
    // The numbers follow the callers' strings arrays, not the sentence: in policy_failure %2
    // stands before %1. A fact added or moved here must be added or moved in the matching array
    // too.
    switch (kind) {
    case EventKind::refused:
        return "Password refused for account \"%1\": %2%n%nEnforcement: %3%nPolicy fingerprint: %4";
    case EventKind::policy_failure:
        return "The password policy cannot be loaded, so %2 until it can: %1%n%nPolicy file: "
               "%3%nException code: %5%nPackage version: %4";
    case EventKind::started:
        return "The Tolvanic password filter %1 started; it judges every password by the policy "
               "file \"%2\".";
    case EventKind::policy_loaded:
        return "The password policy was loaded, and every password is now judged by it. Its "
               "fingerprint is %1 (SHA-256 of the policy as \"tolvanic policy\" prints it; "
               "\"tolvanic policy --fingerprint\" gives it for a file). Read from %2.%n%nWord "
               "list: %3%nWord list state: %4%nDeny list: %5%nDeny list state: %6%nFilter: "
               "%7%nFilter state: %8%nMode: %9%nPackage version: %10";
    case EventKind::fault:
        return "A fault (exception code %1 at %2, while %3) stopped the password filter's work "
               "on a password. %4; the next ones are judged as before. A fault with this code "
               "is logged once until the package is loaded again.%n%nPackage version: %5";
    case EventKind::started_without_policy:
        return "The Tolvanic password filter %1 started, but the System directory cannot be "
               "found, so every password is refused.";
    }
    return nullptr;
}

void render_event(EventKind kind, const char *const *strings, std::size_t count, char *out,
                  std::size_t size) {
    // Also ends `out` as an empty text, which is what a kind without a template leaves there.
    TextBuilder text(out, size);
    const char *p = event_template(kind);
    if (p == nullptr)
        return;
    // A single pass over the template alone: inserted strings are not scanned again, so an account
    // called "%2" appears just so. Looking at p[1] is within bounds, since a '%' at the end is
    // followed by the NUL.
    while (*p != '\0') {
        if (p[0] == '%' && p[1] == 'n') {
            text.add("\n");
            p += 2;
        } else if (p[0] == '%' && p[1] >= '1' && p[1] <= '9') {
            // Takes all the digits, so "%10" is string 10 and not string 1 followed by a zero:
            // number starts as 1, becomes 1 * 10 + 0, and p stops behind the last digit.
            std::size_t number = static_cast<std::size_t>(*++p - '0');
            while (*++p >= '0' && *p <= '9')
                number = number * 10 + static_cast<std::size_t>(*p - '0');
            // Numbers count from 1, and the first digit is never 0, so the subtraction cannot
            // wrap. A number beyond the strings given leaves nothing in the text.
            if (number <= count)
                text.add(strings[number - 1]);
        } else {
            text.add(p++, 1);
        }
    }
}

// The detail must not lie in policy.failure itself, as snprintf may not copy between overlapping
// buffers.
void describe_load_failure(PolicySnapshot &policy, const char *detail) {
    std::snprintf(policy.failure, sizeof policy.failure, "%s", detail);
    make_printable(policy.failure);
}

void describe_load_fault(PolicySnapshot &policy, const Fault &fault) {
    // Kept beside the text because policy_failed shows the code as a fact of its own; a code of 0
    // there reads "none".
    policy.failure_fault = fault;
    std::snprintf(policy.failure, sizeof policy.failure,
                  "a fault (exception code 0x%08lX at %s) stopped the load",
                  static_cast<unsigned long>(fault.code), fault.where);
    make_printable(policy.failure);
}

// Returns whether the log took the event; started and write set start_pending_ from that.
bool EventWriter::write_start_event() noexcept {
    const Fact<64> version("%s", version_);
    const char *path = seams_.files.main_path();
    if (path == nullptr) {
        const char *strings[] = {version.text};
        return seams_.log.write(EventKind::started_without_policy, strings, 1);
    }
    const Fact<event_text_limit> shown_path("%s", path);
    const char *strings[] = {version.text, shown_path.text};
    return seams_.log.write(EventKind::started, strings, 2);
}

void EventWriter::write(EventKind kind, const char *const *strings, std::size_t count) noexcept {
    // The exchange lets just one thread take up a pending start event, so two events arriving
    // together do not both write it. If the log still refuses it, the flag is set again for a
    // later event.
    if (start_pending_.exchange(false) && !write_start_event())
        start_pending_ = true;
    // The result is dropped: only the start event is ever tried again.
    seams_.log.write(kind, strings, count);
}

// Written at once; one that the log cannot take yet is left for the next event to write first.
void EventWriter::started() noexcept { start_pending_ = !write_start_event(); }

void EventWriter::refused(const char *account, const char *reason, const PolicySnapshot *policy,
                          bool enforced) {
    // Before anything is written, so a fault injected here stops the refusal as a whole; fault
    // then sees Phase::logging and does not try it again.
    fault_point(seams_, Phase::logging);
    // One more than the limit, for the NUL: a name of 300 bytes is shown by its first 256.
    const Fact<account_shown_limit + 1> shown("%s", account);
    const Fact<event_text_limit> why("%s", reason);
    const char *strings[] = {shown.text, why.text,
                             enforced ? "enforced: the password was refused"
                                      : "not enforced (pilot mode): the password was accepted",
                             fingerprint_fact(policy)};
    write(EventKind::refused, strings, 4);
}

void EventWriter::policy_failed(const PolicySnapshot &policy) noexcept {
    const char *path = seams_.files.main_path();
    const Fact<event_text_limit> shown_path("%s", path != nullptr ? path : "unknown");
    char code[16] = "none";
    if (policy.failure_fault.code != 0)
        std::snprintf(code, sizeof code, "0x%08lX",
                      static_cast<unsigned long>(policy.failure_fault.code));
    const Fact<64> version("%s", version_);
    // The second string completes the template's sentence "so %2 until it can", hence no capital
    // and no full stop. `declined` is asked before `pilot`: when the earlier policy keeps judging,
    // that is what counts, whatever mode was read from the new one.
    const char *strings[] = {
        policy.failure,
        policy.declined ? "the policy loaded before it keeps judging every password"
        : policy.pilot  ? "in pilot mode (mode=pilot was read before the failure) every password "
                          "is accepted, and logged as refused without being enforced,"
                        : "every password is refused",
        shown_path.text, version.text, code};
    write(EventKind::policy_failure, strings, 5);
}

void EventWriter::policy_loaded(const PolicySnapshot &policy) noexcept {
    char files[event_text_limit];
    TextBuilder read_from(files, sizeof files);
    for (std::size_t i = 0; i < policy.file_count; ++i) {
        if (i > 0)
            read_from.add(", ");
        read_from.add_quoted(policy.files[i].path);
    }
    make_printable(files);
    const char *paths[] = {policy.params.quality.wordlist, policy.params.quality.denylist,
                           policy.params.quality.filter};
    // Plain local arrays that must outlive the write below, since the strings array only points
    // into them. A longer path is cut to 1023 bytes, a longer state to 511.
    char named[3][1024];
    char states[3][512];
    for (int i = 0; i < 3; ++i) {
        std::snprintf(named[i], sizeof named[i], "%s", paths[i] != nullptr ? paths[i] : "none");
        make_printable(named[i]);
        describe_named_file(policy, i, seams_, states[i], sizeof states[i]);
        make_printable(states[i]);
    }
    const Fact<64> version("%s", version_);
    const char *strings[] = {
        fingerprint_fact(&policy), files, named[0], states[0], named[1], states[1], named[2],
        states[2],
        policy.pilot ? "pilot (mode=pilot): every password is judged and what the policy refuses "
                       "is logged, but no password is refused"
                     : "enforce: every password the policy refuses is refused",
        version.text};
    write(EventKind::policy_loaded, strings, 10);
}

// A slot of 0 is free and slots are never cleared, so they fill from the front and a code is found
// before the first free one. A code must be nonzero to be remembered.
bool EventWriter::first_of_its_kind(std::uint32_t code) noexcept {
    for (auto &slot : faults_logged_) {
        std::uint32_t seen = slot.load();
        // When another thread takes the slot first, the failed exchange loads that thread's code
        // into `seen`, and the next test compares it. Of two threads with 0xC0000005, one gets
        // true and the other false. The strong form matters: a spurious failure would leave `seen`
        // at 0 and move on to store the same code in a second slot.
        if (seen == 0 && slot.compare_exchange_strong(seen, code))
            return true;
        if (seen == code)
            return false;
    }
    return false;  // the table is full: faults of still more kinds go unlogged
}

void EventWriter::fault(const Fault &fault, Phase phase, const char *account,
                        const PolicySnapshot *policy, bool enforced) noexcept {
    // Whatever stopped the call may stop its report too: that is given up, never carried on.
    auto work = [&] {
        // The code is marked before its event is written, so a fault during that write does not
        // bring the event back at the next fault with this code.
        if (first_of_its_kind(fault.code)) {
            const Fact<16> code("0x%08lX", static_cast<unsigned long>(fault.code));
            const Fact<sizeof fault.where> where("%s", fault.where);
            const Fact<64> version("%s", version_);
            const char *strings[] = {code.text, where.text, phase_text(phase),
                                     enforced ? "That password was refused"
                                              : "That password was accepted (pilot mode)",
                                     version.text};
            write(EventKind::fault, strings, 5);
        }
        // A fault while logging is not answered with another refusal event, which would go down
        // the path that just failed.
        if (phase != Phase::logging && account != nullptr)
            refused(account, fault_reason, policy, enforced);
    };
    Fault again;
    // Neither the result nor `again` is looked at, so a second fault ends here and the caller
    // still gets to release its policy and return a verdict.
    seams_.guard.run(work, &again);
    wipe_stack_below();
}

}  // namespace package
