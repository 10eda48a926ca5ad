// The option parser, one word at a time, over a record at the defaults or one that already owns
// texts. A failed word must leave the defaults and no texts; a successful one a valid record.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/params.h"
#include "fuzz/fuzz_support.h"

namespace {

// Indexed by the result of model_apply less one, so 1 gives "Invalid parameter" and 2 gives
// "Invalid parameter value"; the order must follow those codes. The model never yields the third
// text, which serves only the check on the form of a reason.
const char *const details[] = {"Invalid parameter", "Invalid parameter value", "Out of memory"};

// The option words written out literally, row by row of the keyword table, over a record of
// plain values. "config=" is left to the real loader and not modelled.
struct Model {
    // These initial values stand for what reset_params stores. They are the starting point of a
    // run and also the expected record after a failed word, so a changed default must be changed
    // here too.
    int min[5] = {disabled_length, 24, 11, 8, 7};
    int max = 127, passphrase_words = 3, match_length = 4, similar_deny = 1, random_bits = 81;
    int predictable_bits = 0;
    std::string wordlist, denylist, filter;  // empty: none
    unsigned flags = 3;
    int retry = 3;
};

// The six characters are spelled out so that the result cannot depend on the locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// strtoul in base 10 into 32 bits; `at` moves past the number, or stays without digits.
std::uint32_t number(const std::string &text, std::size_t &at) {
    // Work goes on in a copy of the position: without a digit, `at` stays before any spaces and
    // sign already passed, so for " -x" the result is 0 and nothing is consumed.
    std::size_t p = at;
    while (p < text.size() && is_space(text[p]))
        ++p;
    bool minus = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-'))
        minus = text[p++] == '-';
    if (p >= text.size() || text[p] < '0' || text[p] > '9')
        return 0;
    std::uint64_t value = 0;
    bool overflow = false;
    // Once the value passes 32 bits it is no longer multiplied, so it cannot wrap in 64 bits
    // however many digits follow, but the remaining digits are still consumed.
    for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p)
        if (!overflow && (value = value * 10 + std::uint64_t(text[p] - '0')) > 0xFFFFFFFFu)
            overflow = true;
    at = p;
    // Tested before the sign: "-4294967296" gives 4294967295, not a negated value.
    if (overflow)
        return 0xFFFFFFFFu;
    // A minus negates modulo 2^32, as strtoul does in 32 bits: "-1" becomes 4294967295, which
    // callers refuse as too large, while "-4294967295" becomes 1 and is accepted.
    return minus ? std::uint32_t(0u - std::uint32_t(value)) : std::uint32_t(value);
}

// A whole value that is a stored number.
bool whole_number(const std::string &value, int &out) {
    std::size_t at = 0;
    const std::uint32_t n = number(value, at);
    // An empty value passes, since no digits leave `at` at 0, which is also the size: "retry="
    // stores 0. Trailing text such as "3x" fails.
    if (at != value.size() || n > 2147483647u)
        return false;
    out = int(n);
    return true;
}

// 0 applied, 1 "Invalid parameter", 2 "Invalid parameter value".
int model_apply(Model &m, const std::string &word) {
    auto prefix = [&](const char *key, std::string &value) {
        const std::size_t n = std::strlen(key);
        // compare clamps the length to the word, so a word shorter than the key is simply unequal.
        // `value` is written only on a match.
        if (word.compare(0, n, key) != 0)
            return false;
        value = word.substr(n);
        return true;
    };
    std::string v;
    int n;
    if (prefix("min=", v)) {
        int values[5];
        std::size_t at = 0;
        for (int i = 0; i < 5; ++i) {
            std::uint32_t x;
            // `at` may equal the size here, after a trailing comma, which compare allows. An item
            // without digits counts as 0, so "min=,,,," gives five zeros.
            if (v.compare(at, 8, "disabled") == 0) {
                x = 2147483647u;
                at += 8;
            } else {
                x = number(v, at);
            }
            // No minimum may exceed the one before it: 30,20,10,9,8 passes and 8,9 stops at the
            // second item. The range test comes first, so that the conversion to int keeps the
            // value.
            if (x > 2147483647u || (i > 0 && int(x) > values[i - 1]))
                return 2;
            values[i] = int(x);
            if (i < 4) {
                if (at >= v.size() || v[at] != ',')
                    return 2;
                ++at;
            } else if (at != v.size()) {
                return 2;
            }
        }
        // Copied only when all five items and the end of the text have been accepted.
        std::memcpy(m.min, values, sizeof values);
        return 0;
    }
    if (prefix("max=", v)) {
        // 7 is refused, 8 is kept and 10001 is stored as 10000. "max=" reads as 0 and is refused
        // too.
        if (!whole_number(v, n) || n < 8)
            return 2;
        m.max = n > 10000 ? 10000 : n;
        return 0;
    }
    if (prefix("passphrase=", v))
        return whole_number(v, m.passphrase_words) ? 0 : 2;
    if (prefix("match=", v))
        return whole_number(v, m.match_length) ? 0 : 2;
    if (prefix("predictable=", v)) {
        int bits;
        if (!whole_number(v, bits) || bits > 128)
            return 2;
        m.predictable_bits = bits;
        return 0;
    }
    if (prefix("similar=", v)) {
        if (v != "permit" && v != "deny")
            return 2;
        m.similar_deny = v == "deny";
        return 0;
    }
    if (prefix("random=", v)) {
        std::size_t at = 0;
        const std::uint32_t x = number(v, at);
        const std::string rest = v.substr(at);
        // Zero is let through beside 24 to 136, so "random=" and "random=0,only" are both
        // accepted. Text without digits is left whole in `rest` and refused.
        if ((rest != "" && rest != ",only") || (x != 0 && (x < 24 || x > 136)))
            return 2;
        m.random_bits = int(x);
        if (rest == ",only")
            m.min[4] = disabled_length;
        return 0;
    }
    if (prefix("wordlist=", v)) {
        m.wordlist = v;
        return 0;
    }
    if (prefix("denylist=", v)) {
        m.denylist = v;
        return 0;
    }
    if (prefix("filter=", v)) {
        m.filter = v;
        return 0;
    }
    if (prefix("enforce=", v)) {
        // "users" must clear both bits before setting its own, or an earlier "everyone" would
        // survive it.
        const unsigned both = conversation_flag::enforce_users | conversation_flag::enforce_everyone;
        if (v == "users")
            m.flags = (m.flags & ~both) | conversation_flag::enforce_users;
        else if (v == "everyone")
            m.flags |= both;
        else if (v == "none")
            m.flags &= ~both;
        else
            return 2;
        return 0;
    }
    if (word == "non-unix") {
        // This word and check_oldauthtok exclude each other, so whichever comes second is refused.
        if (m.flags & conversation_flag::check_oldauthtok)
            return 2;
        m.flags |= conversation_flag::non_unix;
        return 0;
    }
    if (prefix("retry=", v))
        return whole_number(v, m.retry) ? 0 : 2;
    // The key has no "=", so any longer word with this beginning is matched here:
    // "ask_oldauthtokx" is a bad value (2), whereas "check_oldauthtokx" falls through to an
    // unknown word (1).
    if (prefix("ask_oldauthtok", v)) {
        if ((v != "" && v != "=update") || (m.flags & conversation_flag::use_first_pass))
            return 2;
        // The two forms replace each other, so the last one given holds.
        m.flags &= ~(conversation_flag::ask_oldauthtok | conversation_flag::ask_oldauthtok_update);
        m.flags |= v.empty() ? conversation_flag::ask_oldauthtok : conversation_flag::ask_oldauthtok_update;
        return 0;
    }
    if (word == "check_oldauthtok") {
        if (m.flags & conversation_flag::non_unix)
            return 2;
        m.flags |= conversation_flag::check_oldauthtok;
        return 0;
    }
    if (word == "use_first_pass") {
        // The counterpart of the test under ask_oldauthtok: either form given earlier refuses this
        // word.
        if (m.flags & (conversation_flag::ask_oldauthtok | conversation_flag::ask_oldauthtok_update))
            return 2;
        m.flags |= conversation_flag::use_first_pass | conversation_flag::use_authtok;
        return 0;
    }
    if (word == "use_authtok") {
        m.flags |= conversation_flag::use_authtok;
        return 0;
    }
    if (prefix("mode=", v)) {
        if (v == "pilot")
            m.flags |= conversation_flag::pilot;
        else if (v == "enforce")
            m.flags &= ~conversation_flag::pilot;
        else
            return 2;
        return 0;
    }
    if (word == "noaudit") {
        m.flags |= conversation_flag::noaudit;
        return 0;
    }
    return 1;
}

bool same_as_model(const PolicyParams &p, const Model &m) {
    // A null text and an empty one count as equal, because the model has only the empty string for
    // "none".
    auto text = [](const char *t) { return std::string(t != nullptr ? t : ""); };
    const QualityParams &q = p.quality;
    return std::memcmp(q.min, m.min, sizeof m.min) == 0 && q.max == m.max &&
           q.passphrase_words == m.passphrase_words && q.match_length == m.match_length &&
           q.similar_deny == m.similar_deny && q.random_bits == m.random_bits &&
           q.predictable_bits == m.predictable_bits && text(q.wordlist) == m.wordlist && text(q.denylist) == m.denylist &&
           text(q.filter) == m.filter && p.conversation.flags == m.flags &&
           p.conversation.retry == m.retry;
}

}  // namespace

void fuzz::prepare_scratch_directory() {
    // Files that "config=" may name: relative names only reach this directory.
    fuzz::write_file("good", "max=20\nwordlist=w\n");
    // The first line succeeds and the second is below the least max of 8, so the failure comes
    // after the record has already changed.
    fuzz::write_file("bad", "max=20\nmax=7\n");
    fuzz::write_file("loop", "config=loop\n");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte chooses the record the word is applied to.
    const unsigned char setup = data[0];
    std::string word = fuzz::c_text(std::string(reinterpret_cast<const char *>(data + 1), size - 1));
    if (word.rfind("config=", 0) == 0)
        for (char &c : word)
            if (c == '/')
                c = '_';

    PolicyParams params;
    reset_params(&params);
    char *reason = nullptr;
    Model model;
    // Besides giving the record texts to own, these words set the flags that make a later
    // check_oldauthtok or use_first_pass fail.
    if ((setup & 1) != 0) {
        for (const char *earlier : {"wordlist=/w", "denylist=/d", "filter=/f", "max=20",
                                    "min=30,20,10,9,8", "non-unix", "ask_oldauthtok"})
            if (parse_params(&params, &reason, earlier) != 0 || model_apply(model, earlier) != 0)
                fuzz::fail("a valid word failed: %s", earlier);
    }
    // Skipped when bit 1 is set as well, since the ask_oldauthtok applied above would refuse
    // use_first_pass.
    if ((setup & 3) == 2 && (parse_params(&params, &reason, "use_first_pass") != 0 ||
                             model_apply(model, "use_first_pass") != 0))
        fuzz::fail("use_first_pass failed");
    // Only the pointers in this copy may be compared: the texts still belong to `params`, and the
    // call below may free them. It must not be passed to free_params.
    PolicyParams before = params;

    Exact option(word);
    reason = reinterpret_cast<char *>(&params);  // parse_params must set it to none on entry
    const int result = parse_params(&params, &reason, option.get());
    if (result == 0) {
        if (reason != nullptr)
            fuzz::fail("success with a reason");
        fuzz::check_record_valid(params);
        // A word that changes no path keeps the texts the record owned, by the same pointers.
        if (word.rfind("wordlist=", 0) != 0 && word.rfind("config=", 0) != 0 &&
            params.quality.wordlist != before.quality.wordlist)
            fuzz::fail("the word list text changed");
    } else {
        if (result != -1)
            fuzz::fail("result %d", result);
        if (!fuzz::at_defaults(params))
            fuzz::fail("a failed word left the record changed");
        if (reason == reinterpret_cast<char *>(&params))
            fuzz::fail("the reason output was not set");
        // A failure without a reason passes this block, but the comparison with the table below
        // refuses it for words other than "config=".
        if (reason != nullptr) {
            const std::string text = reason;
            const std::string head = "Error parsing parameter \"" + word + "\": ";
            bool known = false;
            if (word.rfind("config=", 0) == 0)  // the loader's own text, or none from it
                known = text == head + "Out of memory" || text.rfind(head + "Error ", 0) == 0;
            else
                for (const char *detail : details)  // perhaps with what the word accepts
                    known = known || text == head + detail ||
                            (text.rfind(head + detail + " (", 0) == 0 && text.back() == ')');
            if (!known)
                fuzz::fail("reason \"%s\"", reason);
        }
    }
    // Against the literal table (the option text as the engine sees it, up to a NUL).
    if (word.rfind("config=", 0) != 0) {
        const int expected = model_apply(model, word);
        // A failure is expected to give the defaults, not the record before the word: after the
        // earlier "max=20", a failing "max=7" must leave 127.
        if (expected != 0)
            model = Model();
        const std::string expected_reason =
            expected == 0 ? std::string() : "Error parsing parameter \"" + word + "\": " + details[expected - 1];
        // The explanation in parentheses after the detail is not modelled.
        std::string given = reason != nullptr ? reason : "";
        if (expected == 1 || expected == 2) {
            // The search starts at the last "Invalid parameter", because the quoted word may
            // itself hold " (", as in "a (b)". Without that phrase, rfind gives npos and nothing
            // is cut.
            const std::size_t open = given.find(" (", given.rfind("Invalid parameter"));
            if (open != std::string::npos && !given.empty() && given.back() == ')')
                given.resize(open);
        }
        if ((result == 0) != (expected == 0) || !same_as_model(params, model) ||
            (result != 0 && (reason == nullptr || expected_reason != given)))
            fuzz::fail("parse_params gave %d \"%s\", the table %d \"%s\"", result,
                       reason != nullptr ? reason : "", expected, expected_reason.c_str());
    }
    std::free(reason);
    free_params(&params);
    return 0;
}
