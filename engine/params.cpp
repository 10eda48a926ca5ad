/*
 * Turns one option word into a change of the policy record, or into a readable error text.
 * parse_params_with hands the word to apply_option, which tries the keywords in turn and reports
 * an Outcome; on any failure the record's paths are freed, the defaults restored and a reason
 * composed by concat_strings, with help from the word_rules table. A "config=" word goes to
 * load_params, which reads a policy file over the same record, so parsing can nest. The record
 * owns its three path texts, and it must be initialised before the first word, since storing a
 * path frees the one before.
 */
#include "engine/params.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "engine/alloc.h"
#include "engine/ascii_case.h"
#include "engine/load.h"
#include "engine/policy_bounds.h"

namespace {

// The values are positional and must follow the member order of PolicyParams. The null pointers
// mean that a freshly reset record owns no text.
constexpr PolicyParams default_params = {
    {{disabled_length, 24, 11, 8, 7}, 127, 3, 4, 1, 81, nullptr, nullptr, nullptr, 0},
    {conversation_flag::enforce_users | conversation_flag::enforce_everyone, 3},
};

// The largest 32-bit signed value, since parsed numbers end up in int fields. "-1" wraps to
// 4294967295, lies above it and is refused.
constexpr unsigned int largest_stored = 2147483647u;

// Base-10 text read as strtoul reads it, but always into 32 bits, so that a minus sign wraps
// modulo 2^32 and an overflow reads 4294967295 whatever width unsigned long has here.
// Without digits the value is 0 and *end is `text` itself, before any blank or sign.
std::uint32_t read_number(const char *text, const char **end) {
    const char *p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (*p < '0' || *p > '9') {
        *end = text;
        return 0;
    }
    std::uint64_t value = 0;
    bool overflow = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // After an overflow the value is frozen but the digits are still consumed, so *end lands
        // behind the whole number. Before that, value is at most 4294967295, and ten times that
        // plus 9 fits 64 bits easily.
        if (!overflow) {
            value = value * 10 + static_cast<unsigned>(*p - '0');
            overflow = value > 0xFFFFFFFFu;
        }
    }
    *end = p;
    if (overflow)
        return 0xFFFFFFFFu;
    // The subtraction is modulo 2^32, so "-1" gives 4294967295. An overflowing number has already
    // returned, whatever its sign.
    std::uint32_t result = static_cast<std::uint32_t>(value);
    return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

// A number that must make up the whole rest of the option word and fit a stored field.
bool read_whole_number(const char *text, int *value) {
    const char *end;
    std::uint32_t number = read_number(text, &end);
    // For "8x" the end stops at the x and the word is refused. An empty text reads as 0 and
    // passes, so a caller with a lower bound must test it itself. *value is written only on
    // success.
    if (*end != '\0' || number > largest_stored)
        return false;
    *value = static_cast<int>(number);
    return true;
}

// The five minimums: "disabled" or a number each, separated by single commas, never rising.
bool read_minimums(const char *text, int minimums[5]) {
    const char *p = text;
    for (int i = 0; i < 5; ++i) {
        if (i > 0 && *p++ != ',')
            return false;
        std::uint32_t number;
        if (std::strncmp(p, "disabled", 8) == 0) {
            // Standing for the largest number, "disabled" can follow only another "disabled":
            // "disabled,24,..." passes, while "24,disabled,..." rises and is refused.
            number = largest_stored;
            p += 8;
        } else {
            number = read_number(p, &p);
            if (number > largest_stored)
                return false;
        }
        if (i > 0 && static_cast<int>(number) > minimums[i - 1])
            return false;
        minimums[i] = static_cast<int>(number);
    }
    // A sixth value or any other trailing text is refused here.
    return *p == '\0';
}

// Releases the stored path and stores a copy of `value`, or none for an empty value.
bool replace_path(char **field, const char *value) {
    // The old text goes first, so `value` must not point into it. The field is then null, and a
    // failed allocation leaves no dangling pointer behind.
    std::free(*field);
    *field = nullptr;
    if (*value == '\0')
        return true;
    std::size_t length = std::strlen(value);
    char *copy = static_cast<char *>(engine_alloc(length + 1));
    if (copy == nullptr)
        return false;
    std::memcpy(copy, value, length + 1);
    *field = copy;
    return true;
}

// The rest of `word` after `keyword`, or nullptr when the word does not begin with it.
const char *after_prefix(const char *word, const char *keyword) {
    // The result points into `word` itself and lives no longer than it does. A word equal to the
    // keyword gives an empty string, not nullptr.
    std::size_t length = std::strlen(keyword);
    return std::strncmp(word, keyword, length) == 0 ? word + length : nullptr;
}

// The failures are kept apart because each gets its own reason text, and only some of them count
// as running out of memory.
enum class Outcome { applied, invalid_value, unknown_word, out_of_memory, load_failed };

// Applies the first keyword that matches `option`; a matched keyword never falls through.
Outcome apply_option(PolicyParams *params, char **reason, const char *option, int *load_result) {
    namespace flag = conversation_flag;
    QualityParams &quality = params->quality;
    ConversationParams &conversation = params->conversation;
    const char *value;
    auto verdict = [](bool ok) { return ok ? Outcome::applied : Outcome::invalid_value; };

    if ((value = after_prefix(option, "min=")) != nullptr) {
        // Parsed into a local array, because read_minimums may have filled some places before it
        // refuses the rest.
        int minimums[5];
        if (!read_minimums(value, minimums))
            return Outcome::invalid_value;
        std::memcpy(quality.min, minimums, sizeof minimums);
        return Outcome::applied;
    }
    if ((value = after_prefix(option, "max=")) != nullptr) {
        int number;
        if (!read_whole_number(value, &number) || number < 8)
            return Outcome::invalid_value;
        // Too large a value is lowered, not refused: "max=20000" stores 10000, while "max=7" was
        // refused above.
        quality.max = number > 10000 ? 10000 : number;
        return Outcome::applied;
    }
    if ((value = after_prefix(option, "passphrase=")) != nullptr)
        return verdict(read_whole_number(value, &quality.passphrase_words));
    if ((value = after_prefix(option, "match=")) != nullptr)
        return verdict(read_whole_number(value, &quality.match_length));
    if ((value = after_prefix(option, "predictable=")) != nullptr) {
        int bits;
        // The range is also written out in the text of word_rules, which has to change along with
        // this bound.
        if (!read_whole_number(value, &bits) || bits > policy_bounds::predictable_bits.high)
            return Outcome::invalid_value;
        quality.predictable_bits = bits;
        return Outcome::applied;
    }
    if ((value = after_prefix(option, "similar=")) != nullptr) {
        if (std::strcmp(value, "permit") == 0)
            quality.similar_deny = 0;
        else if (std::strcmp(value, "deny") == 0)
            quality.similar_deny = 1;
        else
            return Outcome::invalid_value;
        return Outcome::applied;
    }
    if ((value = after_prefix(option, "random=")) != nullptr) {
        const char *end;
        // read_number is used directly because ",only" may follow the digits: "random=47,only"
        // stores 47 and disables the last minimum. A "min=" word read later sets that minimum
        // again, so the order of the two matters.
        std::uint32_t bits = read_number(value, &end);
        bool only = std::strcmp(end, ",only") == 0;
        if ((*end != '\0' && !only) || (bits != 0 && (bits < 24 || bits > 136)))
            return Outcome::invalid_value;
        quality.random_bits = static_cast<int>(bits);
        if (only)
            quality.min[4] = disabled_length;
        return Outcome::applied;
    }
    struct PathKeyword {
        const char *keyword;
        char **field;
    };
    // The three path words differ only in the field they fill. A word with nothing after its "="
    // drops the stored path and counts as applied.
    for (const PathKeyword &path : {PathKeyword{"wordlist=", &quality.wordlist},
                                    PathKeyword{"denylist=", &quality.denylist},
                                    PathKeyword{"filter=", &quality.filter}}) {
        if ((value = after_prefix(option, path.keyword)) != nullptr)
            return replace_path(path.field, value) ? Outcome::applied : Outcome::out_of_memory;
    }
    if ((value = after_prefix(option, "enforce=")) != nullptr) {
        unsigned int enforce;
        if (std::strcmp(value, "users") == 0)
            enforce = flag::enforce_users;
        else if (std::strcmp(value, "everyone") == 0)
            enforce = flag::enforce_users | flag::enforce_everyone;
        else if (std::strcmp(value, "none") == 0)
            enforce = 0;
        else
            return Outcome::invalid_value;
        // Both bits are cleared before the new choice goes in, so "enforce=users" also takes away
        // an earlier "everyone". The other flags stay as they were.
        conversation.flags =
            (conversation.flags & ~(flag::enforce_users | flag::enforce_everyone)) | enforce;
        return Outcome::applied;
    }
    if (std::strcmp(option, "non-unix") == 0) {
        // This word and check_oldauthtok each test for the other's flag, so the pair is refused in
        // either order.
        if (conversation.flags & flag::check_oldauthtok)
            return Outcome::invalid_value;
        conversation.flags |= flag::non_unix;
        return Outcome::applied;
    }
    if ((value = after_prefix(option, "retry=")) != nullptr)
        return verdict(read_whole_number(value, &conversation.retry));
    // The keyword has no "=", so "ask_oldauthtokx" also matches here and is refused as a bad
    // value, not as an unknown word.
    if ((value = after_prefix(option, "ask_oldauthtok")) != nullptr) {
        bool update = std::strcmp(value, "=update") == 0;
        if ((*value != '\0' && !update) || (conversation.flags & flag::use_first_pass))
            return Outcome::invalid_value;
        // Clearing both flags first keeps at most one of them set, and the last such word wins.
        conversation.flags &= ~(flag::ask_oldauthtok | flag::ask_oldauthtok_update);
        conversation.flags |= update ? flag::ask_oldauthtok_update : flag::ask_oldauthtok;
        return Outcome::applied;
    }
    if (std::strcmp(option, "check_oldauthtok") == 0) {
        if (conversation.flags & flag::non_unix)
            return Outcome::invalid_value;
        conversation.flags |= flag::check_oldauthtok;
        return Outcome::applied;
    }
    if (std::strcmp(option, "use_first_pass") == 0) {
        if (conversation.flags & (flag::ask_oldauthtok | flag::ask_oldauthtok_update))
            return Outcome::invalid_value;
        // Implies use_authtok as well. The test above mirrors the one under ask_oldauthtok, so
        // these two words exclude each other in either order.
        conversation.flags |= flag::use_first_pass | flag::use_authtok;
        return Outcome::applied;
    }
    if (std::strcmp(option, "use_authtok") == 0) {
        conversation.flags |= flag::use_authtok;
        return Outcome::applied;
    }
    if ((value = after_prefix(option, "mode=")) != nullptr) {
        if (std::strcmp(value, "pilot") == 0)
            conversation.flags |= flag::pilot;
        else if (std::strcmp(value, "enforce") == 0)
            conversation.flags &= ~flag::pilot;
        else
            return Outcome::invalid_value;
        return Outcome::applied;
    }
    if (std::strcmp(option, "noaudit") == 0) {
        conversation.flags |= flag::noaudit;
        return Outcome::applied;
    }
    if ((value = after_prefix(option, "config=")) != nullptr) {
        *load_result = load_params(params, reason, value);
        // The loader's own return code is kept in *load_result, and its text in *reason, for
        // parse_params_with to pass on.
        return *load_result == 0 ? Outcome::applied : Outcome::load_failed;
    }
    // Flag words compared as a whole end up here when something follows them: "noaudit=1" is an
    // unknown word, and explain_word then suggests "noaudit".
    return Outcome::unknown_word;
}

// What each option word accepts, told after a refused value: the place of an error alone does
// not say how to mend it.
struct WordRule {
    const char *keyword;  // as the word begins; a flag word without "="
    const char *accepts;
};
// The order counts in explain_word, where the first of several equally near keywords is suggested.
constexpr WordRule word_rules[] = {
    {"min=", "min= takes five comma-separated values, one class, two classes, passphrase, three "
             "classes, four classes, each a whole number or \"disabled\" and none larger than "
             "the one before it, as in min=disabled,24,11,8,7"},
    {"max=", "max= takes one whole number, 8 or more"},
    {"passphrase=", "passphrase= takes one whole number: the words a passphrase needs"},
    {"match=", "match= takes one whole number: the length of a common substring"},
    {"predictable=", "predictable= takes one whole number from 0 to 128: the bits a password "
                     "made of predictable parts must still have, 0 for none"},
    {"similar=", "similar= takes \"permit\" or \"deny\""},
    {"random=", "random= takes 0 or a whole number from 24 to 136, optionally followed by "
                "\",only\""},
    {"wordlist=", "wordlist= takes a path"},
    {"denylist=", "denylist= takes a path"},
    {"filter=", "filter= takes a path"},
    {"enforce=", "enforce= takes \"users\", \"everyone\" or \"none\""},
    {"non-unix", "non-unix takes no value and cannot stand after check_oldauthtok"},
    {"retry=", "retry= takes one whole number"},
    {"ask_oldauthtok", "ask_oldauthtok takes no value or \"=update\", and cannot stand after "
                       "use_first_pass"},
    {"check_oldauthtok", "check_oldauthtok takes no value and cannot stand after non-unix"},
    {"use_first_pass", "use_first_pass takes no value and cannot stand after ask_oldauthtok"},
    {"use_authtok", "use_authtok takes no value"},
    {"noaudit", "noaudit takes no value"},
    {"config=", "config= takes the path of a policy file"},
};

// Edits from one text to another, for the nearest option word; short words only. Not traced
// under the fuzzer: its counters and bytes, compared for every rule on every unknown word, were
// a fifth of a run and teach the mutator nothing.
#if defined(__clang__)
__attribute__((no_sanitize("coverage")))
#endif
std::size_t edit_distance(const char *from, std::size_t from_length, const char *to) {
    constexpr std::size_t most = 32;
    const std::size_t to_length = std::strlen(to);
    // Both lengths stay below 32, which keeps every index inside `row`. The value returned for
    // longer words is far above the two edits explain_word accepts.
    if (from_length >= most || to_length >= most)
        return most;
    std::size_t row[most + 1];
    for (std::size_t j = 0; j <= to_length; ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= from_length; ++i) {
        // One row of the edit table is enough: `diagonal` keeps the entry above and to the left,
        // which the previous step overwrote. Swapped letters cost two edits, so "mni=" is 2 away
        // from "min=".
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= to_length; ++j) {
            const std::size_t above = row[j];
            const std::size_t replace = diagonal + (from[i - 1] == to[j - 1] ? 0 : 1);
            row[j] = std::min(std::min(above + 1, row[j - 1] + 1), replace);
            diagonal = above;
        }
    }
    return row[to_length];
}

// The word's keyword: up to and including its "=", or the whole word.
std::size_t keyword_length(const char *option) {
    // "retry=3" gives 6, so the value plays no part when keywords are compared.
    const char *equals = std::strchr(option, '=');
    return equals != nullptr ? static_cast<std::size_t>(equals - option) + 1 : std::strlen(option);
}

// nullptr when no entry matches; explain_value then leaves the rule out.
const char *rule_of(const char *option) {
    for (const WordRule &rule : word_rules)
        if (after_prefix(option, rule.keyword) != nullptr)
            return rule.accepts;
    return nullptr;
}

// The pieces of an explanation, in order; unused ones are empty.
struct Explanation {
    // Unused pieces must be empty strings and not nullptr, because concat_strings takes the first
    // nullptr as the end of its list.
    const char *pieces[5] = {"", "", "", "", ""};
};

// After "Invalid parameter value": what the word accepts, and why a value that looks right is
// not (a comment after it).
Explanation explain_value(const char *option) {
    Explanation told;
    const char *accepts = rule_of(option);
    if (accepts != nullptr)
        told.pieces[0] = accepts;
    const char *equals = std::strchr(option, '=');
    // Catches a line such as "max=40 # longest", whose number is fine but whose rest is not. The
    // leading "; " is needed only when a rule stands before it.
    if (equals != nullptr && std::strchr(equals, '#') != nullptr)
        told.pieces[1] = accepts != nullptr
                             ? "; a comment stands on a line of its own, starting with #"
                             : "a comment stands on a line of its own, starting with #";
    return told;
}

// After "Invalid parameter": the option word meant, when one is near (letter case aside, or two
// edits at most), and what it accepts.
Explanation explain_word(const char *option) {
    const std::size_t length = keyword_length(option);
    const WordRule *nearest = nullptr;
    bool case_only = false;
    // One more than the two edits allowed, so a keyword has to beat it to be suggested at all.
    std::size_t best = 3;
    for (const WordRule &rule : word_rules) {
        // A match that differs only in letter case ends the search at once, even if an earlier
        // keyword was already near.
        if (ascii_equal_folded({option, length}, rule.keyword)) {
            nearest = &rule;
            case_only = true;
            break;
        }
        // Words whose lengths differ by `best` or more are that many edits apart at least.
        const std::size_t rule_length = std::strlen(rule.keyword);
        if ((length > rule_length ? length - rule_length : rule_length - length) >= best)
            continue;
        const std::size_t distance = edit_distance(option, length, rule.keyword);
        // Strictly less, so a tie keeps the earlier rule: "mni=" is two edits from both "min=" and
        // "max=", and "min=" is suggested.
        if (distance < best) {
            best = distance;
            nearest = &rule;
        }
    }
    Explanation told;
    told.pieces[0] = "not an option word";
    if (nearest == nullptr)
        return told;
    if (case_only) {
        told.pieces[1] = "; option words are lower case: ";
    } else {
        told.pieces[1] = "; did you mean ";
        told.pieces[2] = nearest->keyword;
        told.pieces[3] = "? ";
    }
    told.pieces[4] = nearest->accepts;
    return told;
}

}  // namespace

// Overwrites the path pointers without freeing them; a record that may own paths goes through
// free_params first.
void reset_params(PolicyParams *params) { *params = default_params; }

// The pointers are set to null afterwards, so a second call, or a later path word, does not free
// the same text twice.
void free_params(PolicyParams *params) {
    std::free(params->quality.wordlist);
    std::free(params->quality.denylist);
    std::free(params->quality.filter);
    params->quality.wordlist = nullptr;
    params->quality.denylist = nullptr;
    params->quality.filter = nullptr;
}

// Two missing paths are equal, but a missing one differs from an empty string. The text is
// compared byte for byte; two spellings of one file are different paths.
bool same_path(const char *a, const char *b) {
    return a == nullptr || b == nullptr ? a == b : std::strcmp(a, b) == 0;
}

int parse_params(PolicyParams *params, char **reason, const char *option) {
    bool out_of_memory;
    return parse_params_with(params, reason, option, &out_of_memory);
}

int parse_params_with(PolicyParams *params, char **reason, const char *option,
                      bool *out_of_memory) {
    *out_of_memory = false;
    *reason = nullptr;
    // Replaced only by a "config=" word, whose code is returned in place of the plain -1.
    int load_result = -1;
    Outcome outcome = apply_option(params, reason, option, &load_result);
    if (outcome == Outcome::applied)
        return 0;

    // Never half-changed: any rejection returns the whole record to the defaults.
    free_params(params);
    // Must come after free_params, since it overwrites the pointers that are needed to free the
    // paths. `option` is still read below, so it must not be one of the record's own texts.
    reset_params(params);
    // Non-null only when a nested load wrote a reason. It is owned here from now on, because
    // *reason is about to be replaced.
    char *loader_reason = *reason;
    const char *detail = "Invalid parameter value";
    Explanation told;
    switch (outcome) {
    case Outcome::load_failed:
        // A load that failed without a text could not allocate one, as load_params promises.
        detail = loader_reason != nullptr ? loader_reason : "Out of memory";
        break;
    case Outcome::unknown_word:
        detail = "Invalid parameter";
        told = explain_word(option);
        break;
    case Outcome::out_of_memory:
        detail = "Out of memory";
        break;
    default:
        told = explain_value(option);
        break;
    }
    // The second piece is tested too, because the hint about comments can stand without a rule
    // before it.
    const bool explained = *told.pieces[0] != '\0' || *told.pieces[1] != '\0';
    // "Max=40" gives: Error parsing parameter "Max=40": Invalid parameter (not an option word;
    // option words are lower case: max= takes one whole number, 8 or more).
    char *text = concat_strings("Error parsing parameter \"", option, "\": ", detail,
                                explained ? " (" : "", told.pieces[0], told.pieces[1],
                                told.pieces[2], told.pieces[3], told.pieces[4],
                                explained ? ")" : "", nullptr);
    // Freed only now, because `detail` may point to it while the new text is put together.
    std::free(loader_reason);
    *reason = text;
    *out_of_memory = outcome != Outcome::load_failed &&
                     (outcome == Outcome::out_of_memory || text == nullptr);
    return outcome == Outcome::load_failed ? load_result : -1;
}

// The list must end with nullptr, or va_arg reads past the arguments. The result is owned by the
// caller and released with std::free; nullptr means a text too long, no memory, or a piece that
// changed length.
char *concat_strings(const char *first, ...) {
    std::va_list pieces;

    std::size_t total = 0;
    va_start(pieces, first);
    for (const char *piece = first; piece != nullptr; piece = va_arg(pieces, const char *)) {
        std::size_t sum = total + std::strlen(piece);
        // The first test catches a sum that wrapped round, the second keeps the length below
        // 2147483647, so total + 1 cannot overflow.
        if (sum < total || sum >= largest_stored) {
            va_end(pieces);
            return nullptr;
        }
        total = sum;
    }
    va_end(pieces);

    char *text = static_cast<char *>(engine_alloc(total + 1));
    if (text == nullptr)
        return nullptr;

    // The pieces are measured again: a text that changed since the sum never overruns it.
    std::size_t used = 0;
    bool exact = true;
    va_start(pieces, first);
    for (const char *piece = first; piece != nullptr; piece = va_arg(pieces, const char *)) {
        std::size_t length = std::strlen(piece);
        // `used` never exceeds `total`, so the subtraction cannot wrap.
        if (length > total - used) {
            exact = false;
            break;
        }
        std::memcpy(text + used, piece, length);
        used += length;
    }
    va_end(pieces);
    // Pieces that became shorter are refused as well, so a returned text has exactly the measured
    // length.
    if (!exact || used != total) {
        std::free(text);
        return nullptr;
    }
    text[total] = '\0';
    return text;
}
