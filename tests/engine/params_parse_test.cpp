/*
 * Feeds option words one at a time to parse_params and checks three results together: the return
 * code, the reason text and the whole parameter record. A table of single words gives the expected
 * outcome as a change to the defaults, so a row also fails if the word touches a field it should
 * leave alone. The later tests cover what a table of single words can't: the full wording of
 * refusals, words whose effects meet in one record, replaced paths, and failed allocations.
 * Throughout, a rejected word must put the record back to the defaults, undoing earlier accepted
 * words too.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/params.h"
#include "tests/engine/policy_testing.h"

namespace {

namespace flag = conversation_flag;
// The enforcement bits of an untouched record. Rows that add a flag OR it onto these, because the
// expected value is the complete flags word.
constexpr unsigned int default_flags = flag::enforce_users | flag::enforce_everyone;

using Change = std::function<void(PolicyParams &)>;

// Writes the five minimums in the order the min= option lists them, so argument e lands in min[4],
// the element that ",only" disables.
void set_min(PolicyParams &p, int a, int b, int c, int d, int e) {
    const int values[5] = {a, b, c, d, e};
    for (int i = 0; i < 5; ++i)
        p.quality.min[i] = values[i];
}

// One option word applied to the defaults: accepted with the change, or rejected with the
// detail (and then the record is at the defaults).
struct WordCase {
    // Passed to parse_params exactly as written; blanks, tabs and letter case are part of what is
    // tested.
    const char *word;
    const char *detail;  // nullptr: accepted
    // Applied to a default record to build the expected one. It is used for rejected rows as well,
    // so those need a change that does nothing; an empty std::function would throw when called.
    Change change;
};

// Has to stay above word_cases: objects in one source file are initialised in order of definition,
// and the table copies this one while it is being built.
const Change unchanged = [](PolicyParams &) {};
constexpr const char *bad_value = "Invalid parameter value";
constexpr const char *unknown = "Invalid parameter";

// The lambda captures v by value, since it runs long after this function has returned. The other
// factories below rely on the same thing.
Change max_is(int v) { return [v](PolicyParams &p) { p.quality.max = v; }; }
Change passphrase_is(int v) { return [v](PolicyParams &p) { p.quality.passphrase_words = v; }; }
Change match_is(int v) { return [v](PolicyParams &p) { p.quality.match_length = v; }; }
Change retry_is(int v) { return [v](PolicyParams &p) { p.conversation.retry = v; }; }
Change random_is(int v) { return [v](PolicyParams &p) { p.quality.random_bits = v; }; }
Change predictable_is(int v) { return [v](PolicyParams &p) { p.quality.predictable_bits = v; }; }
// Assigns the whole flags word instead of adding bits. A row for an added flag must therefore
// include default_flags, while enforce=none can expect plain 0.
Change flags_are(unsigned int v) { return [v](PolicyParams &p) { p.conversation.flags = v; }; }
Change min_is(int a, int b, int c, int d, int e) {
    return [=](PolicyParams &p) { set_min(p, a, b, c, d, e); };
}
// Does the same as unchanged; the separate name shows in the table that the defaults are expected
// because the word was refused, not because it restated a default.
Change rejected() { return unchanged; }

// Numeric rows sit on both sides of each limit. max= refuses 7, takes 8, and lowers 10001 to
// 10000, yet refuses 2147483648 because it no longer fits an int. With a minus sign, 4294967296 -
// 4294967276 = 20 is accepted, while -1 wraps to 4294967295 and is refused. In min= an empty field
// counts as 0, so "10,,5,," fails because 5 follows 0. Path rows point the expected record at
// string literals, so nothing may free or write through those pointers.
const std::vector<WordCase> word_cases = {
    // min=
    {"min=disabled,24,11,8,7", nullptr, unchanged},
    {"min=2147483647,24,11,8,7", nullptr, unchanged},
    {"min=,,,,", nullptr, min_is(0, 0, 0, 0, 0)},
    {"min=40,30,20,10,5", nullptr, min_is(40, 30, 20, 10, 5)},
    {"min=5,5,5,5,5", nullptr, min_is(5, 5, 5, 5, 5)},
    {"min=disabled,disabled,disabled,disabled,disabled", nullptr,
     min_is(disabled_length, disabled_length, disabled_length, disabled_length, disabled_length)},
    {"min= 9,+8,\t7,-0,", nullptr, min_is(9, 8, 7, 0, 0)},
    {"min=disabled,24,11,8", bad_value, rejected()},
    {"min=disabled,24,11,8,7,6", bad_value, rejected()},
    {"min=disabled,24,11,8,7,", bad_value, rejected()},
    {"min=8,9,7,6,5", bad_value, rejected()},
    {"min=disabled,24,11,8,disabled", bad_value, rejected()},
    {"min=10,,5,,", bad_value, rejected()},
    {"min=disabledx,24,11,8,7", bad_value, rejected()},
    {"min=disabled5,4,3,2,1", bad_value, rejected()},
    {"min=disabled ,24,11,8,7", bad_value, rejected()},
    {"min= disabled,24,11,8,7", bad_value, rejected()},
    {"min=DISABLED,24,11,8,7", bad_value, rejected()},
    {"min=disabled,24,11,8,7 ", bad_value, rejected()},
    {"min=disabled,,24,11,8,7", bad_value, rejected()},
    {"min=1;1;1;1;1", bad_value, rejected()},
    {"min=2147483648,0,0,0,0", bad_value, rejected()},
    {"min=-1,0,0,0,0", bad_value, rejected()},
    {"min=4294967296,0,0,0,0", bad_value, rejected()},
    // max=
    {"max=7", bad_value, rejected()},
    {"max=8", nullptr, max_is(8)},
    {"max=10000", nullptr, max_is(10000)},
    {"max=10001", nullptr, max_is(10000)},
    {"max=2147483647", nullptr, max_is(10000)},
    {"max=2147483648", bad_value, rejected()},
    {"max=4294967295", bad_value, rejected()},
    {"max=99999999999999999999", bad_value, rejected()},
    {"max=", bad_value, rejected()},
    {"max= 20", nullptr, max_is(20)},
    {"max=\t\v\f\r\n+20", nullptr, max_is(20)},
    {"max=-1", bad_value, rejected()},
    {"max=20 ", bad_value, rejected()},
    {"max=20x", bad_value, rejected()},
    {"max=0x20", bad_value, rejected()},
    {"max=+-20", bad_value, rejected()},
    // A minus sign wraps modulo 2^32, as the standard reading does.
    {"max=-4294967276", nullptr, max_is(20)},
    // passphrase=, match=, retry=
    {"passphrase=", nullptr, passphrase_is(0)},
    {"passphrase=5", nullptr, passphrase_is(5)},
    {"passphrase=2147483647", nullptr, passphrase_is(2147483647)},
    {"passphrase=2147483648", bad_value, rejected()},
    {"passphrase=-1", bad_value, rejected()},
    {"passphrase=+", bad_value, rejected()},
    {"passphrase= ", bad_value, rejected()},
    {"passphrase=0005", nullptr, passphrase_is(5)},
    {"match=", nullptr, match_is(0)},
    {"match=7", nullptr, match_is(7)},
    {"match=4294967296", bad_value, rejected()},
    {"match=7 ", bad_value, rejected()},
    {"retry=", nullptr, retry_is(0)},
    {"retry= +9", nullptr, retry_is(9)},
    {"retry=-2", bad_value, rejected()},
    // predictable=: 0 (the default) turns the rule off; at most 128 bits
    {"predictable=48", nullptr, predictable_is(48)},
    {"predictable=0", nullptr, predictable_is(0)},
    {"predictable=", nullptr, predictable_is(0)},
    {"predictable=128", nullptr, predictable_is(128)},
    {"predictable=129", bad_value, rejected()},
    {"predictable=-1", bad_value, rejected()},
    {"predictable=48 ", bad_value, rejected()},
    {"predictable=48bits", bad_value, rejected()},
    {"Predictable=48", unknown, rejected()},
    // similar=
    {"similar=permit", nullptr, [](PolicyParams &p) { p.quality.similar_deny = 0; }},
    {"similar=deny", nullptr, unchanged},
    {"similar=Deny", bad_value, rejected()},
    {"similar=deny ", bad_value, rejected()},
    {"similar=", bad_value, rejected()},
    // random=
    {"random=23", bad_value, rejected()},
    {"random=137", bad_value, rejected()},
    {"random=0", nullptr, random_is(0)},
    {"random=", nullptr, random_is(0)},
    {"random=24", nullptr, random_is(24)},
    {"random=136", nullptr, random_is(136)},
    {"random=-1", bad_value, rejected()},
    {"random=24,only", nullptr,
     [](PolicyParams &p) { p.quality.random_bits = 24; p.quality.min[4] = disabled_length; }},
    {"random=,only", nullptr,
     [](PolicyParams &p) { p.quality.random_bits = 0; p.quality.min[4] = disabled_length; }},
    {"random=24,ONLY", bad_value, rejected()},
    {"random=24,only ", bad_value, rejected()},
    {"random=24, only", bad_value, rejected()},
    {"random=24,onlyx", bad_value, rejected()},
    {"random=24,only,only", bad_value, rejected()},
    {"random=23,only", bad_value, rejected()},
    // paths
    {"wordlist=/usr/share/words", nullptr,
     [](PolicyParams &p) { p.quality.wordlist = const_cast<char *>("/usr/share/words"); }},
    {"wordlist=", nullptr, unchanged},
    {"denylist= a b #c ", nullptr,
     [](PolicyParams &p) { p.quality.denylist = const_cast<char *>(" a b #c "); }},
    {"filter=C:\\filters\\known.tvk", nullptr,
     [](PolicyParams &p) { p.quality.filter = const_cast<char *>("C:\\filters\\known.tvk"); }},
    // enforce=
    {"enforce=users", nullptr, flags_are(flag::enforce_users)},
    {"enforce=everyone", nullptr, unchanged},
    {"enforce=none", nullptr, flags_are(0)},
    {"enforce=Users", bad_value, rejected()},
    {"enforce=", bad_value, rejected()},
    // mode=
    {"mode=pilot", nullptr, flags_are(default_flags | flag::pilot)},
    {"mode=enforce", nullptr, unchanged},
    {"mode=Pilot", bad_value, rejected()},
    {"mode=", bad_value, rejected()},
    {"mode=none", bad_value, rejected()},
    // flag words
    {"non-unix", nullptr, flags_are(default_flags | flag::non_unix)},
    {"ask_oldauthtok", nullptr, flags_are(default_flags | flag::ask_oldauthtok)},
    {"ask_oldauthtok=update", nullptr, flags_are(default_flags | flag::ask_oldauthtok_update)},
    {"ask_oldauthtok=Update", bad_value, rejected()},
    {"ask_oldauthtokx", bad_value, rejected()},
    {"check_oldauthtok", nullptr, flags_are(default_flags | flag::check_oldauthtok)},
    {"use_first_pass", nullptr,
     flags_are(default_flags | flag::use_first_pass | flag::use_authtok)},
    {"use_authtok", nullptr, flags_are(default_flags | flag::use_authtok)},
    {"noaudit", nullptr, flags_are(default_flags | flag::noaudit)},
    // words that are no keyword; whole words must match exactly
    {"non-unix ", unknown, rejected()},
    {"noaudit=1", unknown, rejected()},
    {"use_authtok2", unknown, rejected()},
    {"MIN=1,1,1,1,1", unknown, rejected()},
    {"Max=8", unknown, rejected()},
    {"max", unknown, rejected()},
    {"config", unknown, rejected()},
    {"", unknown, rejected()},
    {" max=8", unknown, rejected()},
    {"\xc3\xa9t\xc3\xa9=1", unknown, rejected()},
};


TEST(ParseParams, AppliesOrRejectsEachWord) {
    for (const WordCase &c : word_cases) {
        // The quotes make leading and trailing blanks visible when a row fails.
        SCOPED_TRACE(std::string("word: \"") + c.word + "\"");
        // A new policy for each row, so no word sees the effect of an earlier one.
        Policy policy;
        Reason reason;
        int result = parse_params(policy.get(), reason.out(), c.word);
        // A null detail marks an accepted word, which must also leave no reason text.
        if (c.detail == nullptr) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(reason.text, nullptr);
        } else {
            EXPECT_EQ(result, -1);
            // Compares the message without its bracketed hint; the hints are checked in full by
            // the next test.
            EXPECT_EQ(reason.detail_only(),
                      std::string("Error parsing parameter \"") + c.word + "\": " + c.detail);
        }
        // Runs for both outcomes. For a rejected word it catches a half-applied value:
        // "random=23,only" must not leave min[4] disabled, and "min=8,9,7,6,5" must not leave the
        // 8 behind.
        EXPECT_EQ(describe(policy.params), describe_changed_defaults(c.change));
    }
}

// After the detail, the reason says what the word accepts: where the error is does not say
// how to mend it.
TEST(ParseParams, RefusalsSayWhatTheWordAccepts) {
    // Each reason here is only the part after the quoted word; the loop puts the common prefix in
    // front. The rows cover a wrong value, wrong case, a trailing comment, a near miss with a
    // suggestion, and a word close to nothing, which gets no suggestion.
    const struct {
        const char *word;
        const char *reason;
    } cases[] = {
        {"min=8",
         "Invalid parameter value (min= takes five comma-separated values, one class, two "
         "classes, passphrase, three classes, four classes, each a whole number or \"disabled\" "
         "and none larger than the one before it, as in min=disabled,24,11,8,7)"},
        {"MAX=40", "Invalid parameter (not an option word; option words are lower case: max= "
                   "takes one whole number, 8 or more)"},
        {"max=40 # note", "Invalid parameter value (max= takes one whole number, 8 or more; a "
                          "comment stands on a line of its own, starting with #)"},
        {"similar=yes", "Invalid parameter value (similar= takes \"permit\" or \"deny\")"},
        {"random=20", "Invalid parameter value (random= takes 0 or a whole number from 24 to "
                      "136, optionally followed by \",only\")"},
        {"wordlist", "Invalid parameter (not an option word; did you mean wordlist=? wordlist= "
                     "takes a path)"},
        {"mach=4", "Invalid parameter (not an option word; did you mean match=? match= takes "
                   "one whole number: the length of a common substring)"},
        {"frobnicate", "Invalid parameter (not an option word)"},
        {"noaudit=1", "Invalid parameter (not an option word; did you mean noaudit? noaudit "
                      "takes no value)"},
    };
    for (const auto &c : cases) {
        Policy policy;
        Reason reason;
        EXPECT_EQ(parse_params(policy.get(), reason.out(), c.word), -1);
        // Uses the full text, bracketed hint included, so any change to the wording of a hint has
        // to be made here too.
        EXPECT_EQ(reason.str(), std::string("Error parsing parameter \"") + c.word + "\": " + c.reason);
    }
}

TEST(ParseParams, SetsTheReasonToNoneOnEntry) {
    // Static storage that must not reach free. The test passes a plain pointer to it, so
    // parse_params has to overwrite the incoming value without releasing it.
    static char earlier[] = "not to be freed";
    Policy policy;
    char *reason = earlier;
    EXPECT_EQ(parse_params(policy.get(), &reason, "max=20"), 0);
    EXPECT_EQ(reason, nullptr);
}

// A sequence of words: every one before the last is accepted; the last is accepted or rejected.
struct SequenceCase {
    // Needs at least one word, because the test calls back() on it.
    std::vector<const char *> words;
    bool last_accepted;
    // The complete flags word after the last word. Rejected rows put 0 here and it is not read.
    unsigned int flags;  // when accepted
};

TEST(ParseParams, ChecksConflictingFlagsInEitherOrder) {
    // use_first_pass conflicts with both forms of ask_oldauthtok, though use_authtok alone does
    // not, even though use_first_pass sets that bit as well. The two forms of ask_oldauthtok
    // replace each other, so the last one wins. enforce= replaces only the enforcement bits:
    // noaudit followed by enforce=users keeps noaudit and drops enforce_everyone.
    const std::vector<SequenceCase> cases = {
        {{"check_oldauthtok", "non-unix"}, false, 0},
        {{"non-unix", "check_oldauthtok"}, false, 0},
        {{"ask_oldauthtok", "use_first_pass"}, false, 0},
        {{"ask_oldauthtok=update", "use_first_pass"}, false, 0},
        {{"use_first_pass", "ask_oldauthtok"}, false, 0},
        {{"use_first_pass", "ask_oldauthtok=update"}, false, 0},
        {{"use_authtok", "ask_oldauthtok"}, true,
         default_flags | flag::use_authtok | flag::ask_oldauthtok},
        {{"ask_oldauthtok", "use_authtok"}, true,
         default_flags | flag::use_authtok | flag::ask_oldauthtok},
        {{"ask_oldauthtok", "ask_oldauthtok=update"}, true,
         default_flags | flag::ask_oldauthtok_update},
        {{"ask_oldauthtok=update", "ask_oldauthtok"}, true, default_flags | flag::ask_oldauthtok},
        {{"check_oldauthtok", "check_oldauthtok"}, true, default_flags | flag::check_oldauthtok},
        {{"non-unix", "enforce=none"}, true, flag::non_unix},
        {{"noaudit", "enforce=users"}, true, flag::noaudit | flag::enforce_users},
        {{"enforce=none", "enforce=everyone"}, true, default_flags},
    };
    for (const SequenceCase &c : cases) {
        std::string trace;
        for (const char *word : c.words)
            trace += std::string(" ") + word;
        SCOPED_TRACE("words:" + trace);
        Policy policy;
        Reason reason;
        // Stops one short of the end. These words only set the scene, so a refusal here ends the
        // test instead of being taken for the conflict under test.
        for (std::size_t i = 0; i + 1 < c.words.size(); ++i)
            ASSERT_EQ(parse_params(policy.get(), reason.out(), c.words[i]), 0);
        int result = parse_params(policy.get(), reason.out(), c.words.back());
        if (c.last_accepted) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(policy->conversation.flags, c.flags);
        } else {
            EXPECT_EQ(result, -1);
            // The word named is the one that completed the conflict, not the earlier one it
            // clashes with.
            EXPECT_EQ(reason.detail_only(), std::string("Error parsing parameter \"") +
                                                c.words.back() + "\": Invalid parameter value");
            // The earlier, accepted word is undone as well: after "non-unix" then
            // "check_oldauthtok", the non_unix bit must be gone too.
            EXPECT_EQ(describe(policy.params), describe_defaults());
        }
    }
}

TEST(ParseParams, AFailedWordReturnsEverythingToTheDefaults) {
    // One refused value, one unknown word, and config= with an empty path.
    for (const char *failing : {"max=7", "bogus", "config="}) {
        SCOPED_TRACE(failing);
        Policy policy;
        Reason reason;
        // Moves many fields off their defaults, so that a field missed by the reset shows up.
        // use_first_pass and check_oldauthtok are left out because they would conflict with
        // ask_oldauthtok and non-unix.
        for (const char *word : {"min=30,20,10,9,8", "max=50", "passphrase=0", "match=0",
                                 "similar=permit", "random=24", "wordlist=/w", "denylist=/d",
                                 "filter=/f", "enforce=none", "non-unix", "retry=9",
                                 "ask_oldauthtok", "use_authtok", "noaudit"})
            ASSERT_EQ(parse_params(policy.get(), reason.out(), word), 0) << word;
        // Accepts any negative result, not just -1.
        EXPECT_LT(parse_params(policy.get(), reason.out(), failing), 0);
        EXPECT_NE(reason.text, nullptr);
        EXPECT_EQ(describe(policy.params), describe_defaults());
    }
}

// Setting a path twice must leave the second text, and an empty value must leave a null pointer
// rather than an empty string.
TEST(ParseParams, ReplacesAndReleasesPaths) {
    Policy policy;
    Reason reason;
    ASSERT_EQ(parse_params(policy.get(), reason.out(), "wordlist=/first"), 0);
    ASSERT_EQ(parse_params(policy.get(), reason.out(), "wordlist=/second"), 0);
    EXPECT_STREQ(policy->quality.wordlist, "/second");
    ASSERT_EQ(parse_params(policy.get(), reason.out(), "wordlist="), 0);
    EXPECT_EQ(policy->quality.wordlist, nullptr);
    ASSERT_EQ(parse_params(policy.get(), reason.out(), "filter=/f"), 0);
    ASSERT_EQ(parse_params(policy.get(), reason.out(), "filter="), 0);
    EXPECT_EQ(policy->quality.filter, nullptr);
}

// "min=" always sets all five; "random=N,only" changes element 4 alone.
TEST(ParseParams, OnlySuffixAndMinimumsOverrideEachOther) {
    Policy policy;
    Reason reason;
    ASSERT_EQ(parse_params(policy.get(), reason.out(), "min=20,15,10,9,8"), 0);
    // Turns 20,15,10,9,8 into 20,15,10,9,disabled. min= could not express this, since it refuses a
    // last value larger than the one before it.
    ASSERT_EQ(parse_params(policy.get(), reason.out(), "random=100,only"), 0);
    EXPECT_EQ(describe(policy.params), describe_changed_defaults([](PolicyParams &p) {
                  set_min(p, 20, 15, 10, 9, disabled_length);
                  p.quality.random_bits = 100;
              }));
    // The same min= again brings element 4 back from disabled to 8, so whichever word comes last
    // decides it.
    ASSERT_EQ(parse_params(policy.get(), reason.out(), "min=20,15,10,9,8"), 0);
    EXPECT_EQ(policy->quality.min[4], 8);
}

TEST(ParseParams, AFailedPathCopySaysOutOfMemory) {
    AllocFailureGuard guard;
    Policy policy;
    Reason reason;
    // Stores a path first, so the reset after the failure has an allocated string to deal with,
    // not only null pointers.
    ASSERT_EQ(parse_params(policy.get(), reason.out(), "denylist=/old"), 0);
    // Fails only the next allocation, the copy of the path. The one after it can succeed, which
    // the test needs because it expects a complete message.
    set_single_alloc_failure(0);
    EXPECT_EQ(parse_params(policy.get(), reason.out(), "wordlist=/w"), -1);
    EXPECT_EQ(reason.str(), "Error parsing parameter \"wordlist=/w\": Out of memory");
    EXPECT_EQ(describe(policy.params), describe_defaults());
}

TEST(ParseParams, NoMemoryForTheReasonLeavesNone) {
    AllocFailureGuard guard;
    // A refused value, an unknown word and a path. With the path the copy itself fails, and then
    // there is no memory for the message either.
    for (const char *word : {"max=7", "bogus", "wordlist=/w"}) {
        SCOPED_TRACE(word);
        Policy policy;
        char *reason = nullptr;
        // Unlike the single failure in the test above, this one stays on, so the message can't be
        // allocated. The call must still return -1 and reset the record, with a null reason.
        set_alloc_failure(0);
        EXPECT_EQ(parse_params(policy.get(), &reason, word), -1);
        // Switched off straight after the call, so that only parse_params runs without memory and
        // the next round starts normally.
        set_alloc_failure(-1);
        EXPECT_EQ(reason, nullptr);
        EXPECT_EQ(describe(policy.params), describe_defaults());
    }
}

}  // namespace
