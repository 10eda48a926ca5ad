/*
 * Turns a policy record into option words, one to a line, and hands the text out only after
 * reading it back gives the same policy. policy_text first refuses paths that a line cannot carry,
 * then collects the words in a Words scratch buffer, checks their lengths and joins them.
 * load_back parses the result over the defaults and loaded_as_written compares the two records, so
 * a value that no word expresses ends in a refusal instead of a text that means something else.
 * The complete form carries every field; the saved form leaves out most conversation options.
 */
#include "engine/policy_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "engine/alloc.h"
#include "engine/load.h"

namespace {

namespace flag = conversation_flag;

// A line holds fewer than policy_line_limit bytes with its line end; the file's last line may
// do without one, so a single word there may be one byte longer.
constexpr std::size_t longest_word = policy_line_limit - 2;
constexpr std::size_t longest_last_word = policy_line_limit - 1;

// At most this many words: the nine of the policy and the conversation options.
constexpr std::size_t most_words = 20;

// The words lie end to end in the scratch text with no terminator between them, so a word is read
// by its length and never as a C string.
struct Word {
    std::size_t offset;  // in the scratch text
    std::size_t length;
    const char *what;    // what the word holds, for a problem report
};

// An append-only list of words over one buffer of fixed size. Failure is remembered: once the
// allocation has failed, or a word did not fit, ok() stays false, so callers add everything and
// ask once at the end.
class Words {
  public:
    explicit Words(std::size_t capacity)
        : text_(static_cast<char *>(engine_alloc(capacity))), capacity_(capacity) {}
    ~Words() { std::free(text_); }
    Words(const Words &) = delete;
    Words &operator=(const Words &) = delete;

    bool ok() const { return text_ != nullptr && !overflow_; }

    // Joins up to three pieces into one word. A word that runs out of room is already counted but
    // has no length set, so the words may be read only after ok() has returned true.
    void add(const char *what, const char *first, const char *second = "",
             const char *third = "") {
        if (text_ == nullptr || count_ == most_words) {
            overflow_ = true;
            return;
        }
        Word &word = words_[count_++];
        word.offset = used_;
        word.what = what;
        for (const char *piece : {first, second, third}) {
            const std::size_t length = std::strlen(piece);
            // Compared with the room left, which cannot wrap because used_ never exceeds
            // capacity_.
            if (length > capacity_ - used_) {
                overflow_ = true;
                return;
            }
            std::memcpy(text_ + used_, piece, length);
            used_ += length;
        }
        word.length = used_ - word.offset;
    }

    void add_number(const char *what, const char *keyword, int value, const char *suffix = "") {
        // The longest int, -2147483648, takes 11 characters and a terminator.
        char digits[16];
        std::snprintf(digits, sizeof digits, "%d", value);
        add(what, keyword, digits, suffix);
    }

    std::size_t count() const { return count_; }
    const Word &operator[](std::size_t i) const { return words_[i]; }
    const char *text(const Word &word) const { return text_ + word.offset; }

  private:
    char *text_;
    std::size_t capacity_;
    std::size_t used_ = 0;
    Word words_[most_words];
    std::size_t count_ = 0;
    bool overflow_ = false;
};

std::size_t length_of(const char *text) { return text != nullptr ? std::strlen(text) : 0; }

// With minimums disabled,24,11,8,disabled and a maximum of 40, the saved form writes
// "min=disabled,24,11,8,40", while the complete form writes "min=disabled,24,11,8,8" and leaves
// the disabling to ",only" on the "random=" word.
void add_minimums(Words &words, const QualityParams &q, PolicyTextForm form) {
    // "min=" takes no disabled four-class minimum. Configuration writes the maximum there; the
    // complete form gives it back with the suffix of "random=", which disables it after the
    // others, so that element is written as the one before it.
    const bool only = form == PolicyTextForm::complete && q.min[4] == disabled_length &&
                      q.min[3] != disabled_length;
    // Room for the keyword, four commas and five numbers of at most 11 characters, 63 in all, so
    // the strcat calls below cannot overrun it.
    char text[5 * 16 + 8] = "min=";
    for (int i = 0; i < 5; ++i) {
        int value = q.min[i];
        if (i == 4 && value == disabled_length)
            value = form == PolicyTextForm::saved ? q.max : only ? q.min[3] : value;
        char element[16];
        if (value == disabled_length)
            std::snprintf(element, sizeof element, "disabled");
        else
            std::snprintf(element, sizeof element, "%d", value);
        std::strcat(text, element);
        if (i < 4)
            std::strcat(text, ",");
    }
    words.add("the minimum lengths", text);
}

// Adds at most 19 words, which most_words has to cover; one word too many makes ok() false and the
// whole text fails. "min=" goes before "random=", because ",only" has to act on minimums that are
// already set.
void add_words(Words &words, const PolicyParams &params, PolicyTextForm form) {
    const QualityParams &q = params.quality;
    const bool complete = form == PolicyTextForm::complete;
    add_minimums(words, q, form);
    words.add_number("the maximum length", "max=", q.max);
    words.add_number("the passphrase words", "passphrase=", q.passphrase_words);
    words.add_number("the match length", "match=", q.match_length);
    words.add("the similarity rule", q.similar_deny ? "similar=deny" : "similar=permit");
    // The same condition as in add_minimums, and the two have to stay equal: without the suffix,
    // the copied three-class minimum would stand as the four-class one.
    const bool only = complete && q.min[4] == disabled_length && q.min[3] != disabled_length;
    words.add_number("the random passphrase size", "random=", q.random_bits, only ? ",only" : "");
    // Written only when set, so that a policy without the rule keeps the text (and the
    // fingerprint) it had before the rule existed.
    if (q.predictable_bits != 0)
        words.add_number("the predictable-parts strength", "predictable=", q.predictable_bits);
    struct Path {
        const char *keyword;
        const char *value;
        const char *what;
    };
    // The complete form names a path that is none with a bare "wordlist=", so the text states
    // every path; the saved form leaves such a word out.
    for (const Path &path : {Path{"wordlist=", q.wordlist, "the word list path"},
                             Path{"denylist=", q.denylist, "the deny list path"},
                             Path{"filter=", q.filter, "the filter path"}})
        if (complete || path.value != nullptr)
            words.add(path.what, path.keyword, path.value != nullptr ? path.value : "");
    // Written only when set, in both forms: Configuration keeps a pilot, and a policy without
    // it keeps the text (and the fingerprint) it had before the word existed.
    if (params.conversation.flags & flag::pilot)
        words.add("the filter package's mode", "mode=pilot");
    if (!complete)
        return;

    const unsigned int flags = params.conversation.flags;
    // With both enforcement bits set only "everyone" is written. The complete form compares the
    // flags exactly on reading back, so a combination that the words do not reproduce is refused
    // there.
    words.add("the enforcement", "enforce=",
              (flags & flag::enforce_everyone) ? "everyone"
              : (flags & flag::enforce_users)  ? "users"
                                               : "none");
    if (flags & flag::non_unix)
        words.add("the non-unix flag", "non-unix");
    words.add_number("the retry count", "retry=", params.conversation.retry);
    if (flags & flag::ask_oldauthtok)
        words.add("the old-password question", "ask_oldauthtok");
    if (flags & flag::ask_oldauthtok_update)
        words.add("the old-password question", "ask_oldauthtok=update");
    if (flags & flag::check_oldauthtok)
        words.add("the old-password check", "check_oldauthtok");
    if (flags & flag::use_first_pass)
        words.add("the first-pass flag", "use_first_pass");
    else if (flags & flag::use_authtok)
        words.add("the authentication-token flag", "use_authtok");
    if (flags & flag::noaudit)
        words.add("the no-audit flag", "noaudit");
}

// Why a path cannot stand on a policy file line as it is, or nullptr.
const char *unwritable_path(const char *path, PolicyTextForm form) {
    if (path == nullptr)
        return nullptr;
    const std::size_t length = std::strlen(path);
    if (length == 0)
        return form == PolicyTextForm::complete ? "is empty, which a policy file reads as none"
                                                : nullptr;
    // A line end inside the path would cut the word in two, and the rest would be read as an
    // option word of its own.
    if (std::strpbrk(path, "\r\n") != nullptr)
        return "holds a line end";
    if (path[length - 1] == ' ' || path[length - 1] == '\t')
        return "ends in a blank, which the loader removes";
    return nullptr;
}

// A path as Configuration's form gives it back: an empty one as none.
bool same_saved_path(const char *written, const char *loaded) {
    return same_path(written != nullptr && *written == '\0' ? nullptr : written, loaded);
}

// The complete form asks for equality in every field, similar_deny as a number included. The saved
// form allows for what it changes on purpose: a disabled four-class minimum comes back as the
// maximum, an empty path as none, and similar_deny counts only as zero or not.
bool loaded_as_written(const PolicyParams &written, const PolicyParams &loaded,
                       PolicyTextForm form) {
    const QualityParams &w = written.quality;
    const QualityParams &l = loaded.quality;
    if (form == PolicyTextForm::complete)
        return std::memcmp(w.min, l.min, sizeof w.min) == 0 && w.max == l.max &&
               w.passphrase_words == l.passphrase_words && w.match_length == l.match_length &&
               w.similar_deny == l.similar_deny && w.random_bits == l.random_bits &&
               w.predictable_bits == l.predictable_bits && same_path(w.wordlist, l.wordlist) &&
               same_path(w.denylist, l.denylist) && same_path(w.filter, l.filter) &&
               written.conversation.flags == loaded.conversation.flags &&
               written.conversation.retry == loaded.conversation.retry;
    for (int i = 0; i < 5; ++i) {
        const int expected = i == 4 && w.min[i] == disabled_length ? w.max : w.min[i];
        if (l.min[i] != expected)
            return false;
    }
    return l.max == w.max && l.passphrase_words == w.passphrase_words &&
           l.match_length == w.match_length && (l.similar_deny != 0) == (w.similar_deny != 0) &&
           l.random_bits == w.random_bits && l.predictable_bits == w.predictable_bits &&
           same_saved_path(w.wordlist, l.wordlist) &&
           same_saved_path(w.denylist, l.denylist) && same_saved_path(w.filter, l.filter);
}

enum class LoadBack { same, different, out_of_memory };

// Reads `text` line by line as the loader would, over the defaults, and compares.
LoadBack load_back(const char *text, const PolicyParams &params, PolicyTextForm form) {
    char *line = static_cast<char *>(engine_alloc(policy_line_buffer_size));
    if (line == nullptr)
        return LoadBack::out_of_memory;
    PolicyParams loaded;
    // Needed before the first word: loaded starts out uninitialised, and parsing or free_params
    // would otherwise work on stray path pointers.
    reset_params(&loaded);
    LoadBack result = LoadBack::same;
    for (const char *at = text; *at != '\0' && result == LoadBack::same;) {
        const char *end = std::strchr(at, '\n');
        std::size_t length = end != nullptr ? static_cast<std::size_t>(end - at) + 1 : std::strlen(at);
        // Moved on before the line is handled, so that each continue below goes to the next line.
        at += length;
        // Keeps one byte of the buffer for the terminator.
        if (length >= policy_line_buffer_size) {
            result = LoadBack::different;
            break;
        }
        std::memcpy(line, at - length, length);
        line[length] = '\0';
        char *word = nullptr;
        switch (policy_line_word(line, length, &word)) {
        case PolicyLine::skipped:
            continue;
        case PolicyLine::word:
            break;
        default:
            result = LoadBack::different;
            continue;
        }
        // A word that failed for want of memory (its path copy) is no word that loads as less.
        char *reason = nullptr;
        bool out_of_memory = false;
        // A missing reason means that memory ran out even for the message, and the flag covers a
        // word that failed for memory but still has one. Either way the result is no longer same,
        // which ends the loop; the record is back at the defaults by then and is not compared.
        if (parse_params_with(&loaded, &reason, word, &out_of_memory) != 0)
            result = reason != nullptr && !out_of_memory ? LoadBack::different
                                                         : LoadBack::out_of_memory;
        std::free(reason);
    }
    if (result == LoadBack::same && !loaded_as_written(params, loaded, form))
        result = LoadBack::different;
    // Releases the path copies that parsing made; after a failed word the paths are nullptr
    // already.
    free_params(&loaded);
    std::free(line);
    return result;
}

// Unused pieces default to "" because a nullptr would end the list for concat_strings early. When
// the message itself cannot be allocated, *problem becomes nullptr, which reads as out of memory.
char *refuse(char **problem, const char *first, const char *second = "", const char *third = "",
             const char *fourth = "") {
    if (problem != nullptr)
        *problem = concat_strings(first, second, third, fourth, nullptr);
    return nullptr;
}

// A nullptr result with *problem also nullptr is how callers tell a lack of memory from a policy
// that was refused.
char *out_of_memory(char **problem) {
    if (problem != nullptr)
        *problem = nullptr;
    return nullptr;
}

}  // namespace

char *policy_text(const PolicyParams *params, PolicyTextForm form, char **problem) {
    if (problem != nullptr)
        *problem = nullptr;
    const QualityParams &q = params->quality;
    struct Path {
        const char *value;
        const char *what;
    };
    for (const Path &path : {Path{q.wordlist, "the word list path"},
                             Path{q.denylist, "the deny list path"},
                             Path{q.filter, "the filter path"}})
        if (const char *why = unwritable_path(path.value, form))
            return refuse(problem, path.what, " ", why);

    // The fixed words take a few hundred bytes; each path adds its own length.
    const std::size_t capacity =
        1024 + length_of(q.wordlist) + length_of(q.denylist) + length_of(q.filter);
    Words words(capacity);
    add_words(words, *params, form);
    // A failed allocation and a word that did not fit are both reported as out of memory.
    if (!words.ok())
        return out_of_memory(problem);

    // A word that only fits as the last line without a line end goes to the end.
    const Word *last = nullptr;
    for (std::size_t i = 0; i < words.count(); ++i) {
        const Word &word = words[i];
        // With a line end such a word would fill policy_line_limit bytes, one more than a line may
        // hold. Only one word can be last, so a second of this length is refused.
        const bool may_be_last = form == PolicyTextForm::complete && word.length == longest_last_word;
        if (word.length > longest_word && !may_be_last)
            return refuse(problem, word.what, " is too long for a policy file line");
        if (may_be_last) {
            if (last != nullptr)
                return refuse(problem, last->what, " and ", word.what,
                              " are each as long as only a file's last line may be");
            last = &word;
        }
    }

    // The words fit in capacity; the rest is one line end for each word and the terminator.
    char *text = static_cast<char *>(engine_alloc(capacity + most_words + 1));
    if (text == nullptr)
        return out_of_memory(problem);
    std::size_t used = 0;
    for (std::size_t i = 0; i < words.count(); ++i) {
        // Compared by address: last points into words, to which nothing is added after the length
        // check.
        if (&words[i] == last)
            continue;
        std::memcpy(text + used, words.text(words[i]), words[i].length);
        used += words[i].length;
        text[used++] = '\n';
    }
    if (last != nullptr) {
        std::memcpy(text + used, words.text(*last), last->length);
        used += last->length;
    }
    text[used] = '\0';

    // The text goes to the caller, who then owns it, only when it reads back the same; the other
    // outcomes free it here.
    switch (load_back(text, *params, form)) {
    case LoadBack::same:
        return text;
    case LoadBack::different:
        std::free(text);
        return refuse(problem, "the policy holds values that no option word gives");
    case LoadBack::out_of_memory:
        break;
    }
    std::free(text);
    return out_of_memory(problem);
}
