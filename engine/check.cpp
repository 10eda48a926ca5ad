// The quality check: every step in order, the first reason ends it.
#include "engine/check.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/alloc.h"
#include "engine/dictionary.h"
#include "engine/filter.h"
#include "engine/normalize.h"
#include "engine/predictable.h"
#include "engine/substring_search.h"
#include "engine/wipe.h"

namespace {

constexpr std::size_t longest_password = 10000;
constexpr int cut_length = 8;

// A working copy is wiped over its whole allocation and freed when it goes.
using WorkingCopy = WipedBuffer<char>;

// Takes over the buffer that normalize_text allocates and records its size as the source's length
// plus the NUL. A failed allocation leaves the copy empty, and that is what the false result
// reports.
bool normalize_into(WorkingCopy &copy, const char *source) {
    copy.adopt(normalize_text(nullptr, source), std::strlen(source) + 1);
    return static_cast<bool>(copy);
}

// Takes the text's length from forward.size() - 1, so `forward` must have been filled first. For
// "abc" the length is 3 and copy[0] gets forward[2], the 'c'. An empty text gives length 0 and the
// loop copies nothing.
bool reverse_into(WorkingCopy &copy, const WorkingCopy &forward) {
    const std::size_t length = forward.size() - 1;
    if (!copy.allocate(length + 1))
        return false;
    for (std::size_t k = 0; k < length; ++k)
        copy[k] = forward[length - 1 - k];
    return true;
}

// Searches `text` for the password forward, then reversed, in the remove-and-judge mode.
bool based_on(const QualityParams *params, const WorkingCopy &text, const WorkingCopy &normalized,
              const WorkingCopy &reversed, const char *password) {
    return is_based_on(params, text.text(), normalized.text(), password,
                       SearchMode::remove_and_judge, false) != 0 ||
           is_based_on(params, text.text(), reversed.text(), password,
                       SearchMode::remove_and_judge, true) != 0;
}

// A missing personal text becomes "", so that normalize_into never calls strlen on nullptr.
const char *field(const char *text) { return text != nullptr ? text : ""; }

// Gives check_dictionary the shape of a DictionaryStep; the context is ignored.
const char *literal_dictionary(const QualityParams *params, const char *normalized,
                               const char *reversed, const char *password, const void *) {
    return check_dictionary(params, normalized, reversed, password);
}

// Every step in order; the first reason ends it.
__attribute__((noinline)) const char *judge(const QualityParams *params, const char *newpass,
                                            const char *oldpass, const AccountInfo *account,
                                            DictionaryStep dictionary, const void *context,
                                            FilterStep filter, void *filter_context) {
    // Without these the password can't be judged, so the answer is a refusal and not nullptr,
    // which would mean acceptance.
    if (params == nullptr || newpass == nullptr || dictionary == nullptr)
        return check_failed_reason;
    const std::size_t length = std::strlen(newpass);
    const auto n = static_cast<std::int64_t>(length);

    if (n < params->min[4])
        return "too short";
    // This limit holds even when params->max is larger.
    if (length > longest_password)
        return "too long";

    // Declared outside the branch below because `password` may point into it until the end of the
    // function.
    WipedBuffer<char, cut_length + 1> cut;
    const char *password = newpass;
    // A password over the maximum is refused unless the maximum is exactly cut_length. Then only
    // its first 8 bytes are judged: with max 8, "abcdefgh1234" goes on as "abcdefgh", and an old
    // password that begins with those 8 bytes counts as the same.
    if (n > params->max) {
        if (params->max != cut_length)
            return "too long";
        std::memcpy(cut.data(), newpass, cut_length);
        cut[cut_length] = 0;
        password = cut.text();
        // strncmp stops at a shorter old password's end.
        if (oldpass != nullptr && std::strncmp(oldpass, password, cut_length) == 0)
            return "is the same as the old one";
    }
    // Measured again because `length` still counts the bytes that a cut removed.
    const std::int64_t judged_length = static_cast<std::int64_t>(std::strlen(password));

    if (oldpass != nullptr && std::strcmp(oldpass, password) == 0)
        return "is the same as the old one";

    if (is_simple(params, password, 0, 0) != 0) {
        // The length is blamed only when a longer password is allowed to reach min[1]. With min[1]
        // = 24 and max = 40, a judged length of 10 gets this reason; with max = 16 it gets the
        // shorter one below.
        if (judged_length < params->min[1] && params->min[1] <= params->max)
            return "not enough different characters or classes for this length";
        return "not enough different characters or classes";
    }

    // All the copies are made before the first search, so lack of memory ends the check here with
    // one reason. The order within the condition matters: reverse_into reads `normalized`, and ||
    // stops at the first failure, before an unfilled copy could be read.
    WorkingCopy normalized, reversed, old, user_name, personal_1, personal_2;
    if (!normalize_into(normalized, password) || !reverse_into(reversed, normalized) ||
        (oldpass != nullptr && !normalize_into(old, oldpass)) ||
        (account != nullptr &&
         (!normalize_into(user_name, field(account->user_name)) ||
          !normalize_into(personal_1, field(account->personal_1)) ||
          !normalize_into(personal_2, field(account->personal_2)))))
        return check_failed_reason;

    // `old` was filled above whenever there is an old password, whatever similar_deny says; only
    // the value 1 turns this search on.
    if (oldpass != nullptr && params->similar_deny == 1 &&
        based_on(params, old, normalized, reversed, password))
        return "is based on the old one";

    if (account != nullptr && (based_on(params, user_name, normalized, reversed, password) ||
                               based_on(params, personal_1, normalized, reversed, password) ||
                               based_on(params, personal_2, normalized, reversed, password)))
        return "based on personal login information";

    // The searches of the dictionary step leave windows of the password in their frames when
    // the compiler keeps locals in memory (integer keys, bytes compared).
    const char *dictionary_reason =
        dictionary(params, normalized.text(), reversed.text(), password, context);
    // Comes before the result is tested, so the stack is wiped whether the dictionary step refused
    // the password or not. The reason is a constant text and survives the wipe.
    wipe_stack_below();
    if (dictionary_reason != nullptr)
        return dictionary_reason;

    // After the lists, so that a listed word keeps its own reason.
    const char *predictable_reason = check_predictable(params, password);
    wipe_stack_below();
    if (predictable_reason != nullptr)
        return predictable_reason;

    // A filter step handed in takes the place of check_filter and gets the same path and the same
    // password, cut if it was cut above.
    if (params->filter != nullptr) {
        const int found = filter != nullptr ? filter(params->filter, password, filter_context)
                                            : check_filter(params->filter, password);
        // A negative answer means that the lookup itself failed. It must be told apart from 0, or
        // an unreadable filter would let every password through this step.
        if (found < 0)
            return check_failed_reason;
        if (found > 0)
            return "appears to be in a database";
    }
    return nullptr;
}

}  // namespace

const char *check_quality(const QualityParams *params, const char *newpass, const char *oldpass,
                          const AccountInfo *account) {
    // Goes through the form without a filter step, so a configured filter is looked up by
    // check_filter.
    return check_quality_with(params, newpass, oldpass, account, literal_dictionary, nullptr);
}

const char *check_quality_with(const QualityParams *params, const char *newpass,
                               const char *oldpass, const AccountInfo *account,
                               DictionaryStep dictionary, const void *context) {
    return check_quality_with(params, newpass, oldpass, account, dictionary, context, nullptr,
                              nullptr);
}

const char *check_quality_with(const QualityParams *params, const char *newpass,
                               const char *oldpass, const AccountInfo *account,
                               DictionaryStep dictionary, const void *context, FilterStep filter,
                               void *filter_context) {
    // Whichever step ends the check, what it left below (the simplicity rule's byte counts,
    // the searches' windows of the password) is wiped before the answer goes back.
    const char *reason =
        judge(params, newpass, oldpass, account, dictionary, context, filter, filter_context);
    // Reaches the frame of judge because that function is kept out of line: its frame lay below
    // this one and has ended. Were it inlined, its locals would sit in this frame, which a wipe of
    // the stack below doesn't cover.
    wipe_stack_below();
    return reason;
}
