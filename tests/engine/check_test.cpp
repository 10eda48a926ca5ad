/*
 * Runs check_quality over a table of passwords, old passwords, accounts and policy changes, and
 * holds each verdict against the expected reason, a null reason meaning accepted. Each case starts
 * from fresh default parameters, lets its policy function change them, then goes through run,
 * which turns the stored strings into the pointers the check takes. The same table serves twice:
 * once for the verdicts and once with each counted allocation made to fail in turn. Calls with
 * null arguments bypass the table.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "engine/alloc.h"
#include "engine/check.h"
#include "engine/params.h"
#include "tests/common/exact_text.h"

namespace {

QualityParams defaults() {
    PolicyParams params;
    reset_params(&params);
    return params.quality;
}

struct Account {
    std::string user_name, personal_1, personal_2;
};

struct CheckCase {
    const char *why;
    std::string password;
    std::optional<std::string> old;
    std::optional<Account> account;
    // Both tests call this without looking whether it is set, and an empty std::function would
    // throw, so a case that wants the defaults passes keep.
    std::function<void(QualityParams &)> policy;
    const char *reason;  // nullptr: accepted
};

// A std::string cannot be built from a null pointer, so acceptance gets a text of its own.
// Returning strings also makes EXPECT_EQ compare contents, not addresses.
std::string describe(const char *reason) { return reason != nullptr ? reason : "(accepted)"; }

// The text buffers die when this returns, yet the tests read the reason afterwards, so it must not
// point into them.
const char *run(const QualityParams &params, const CheckCase &c) {
    Exact password(c.password);
    // Declared outside the branches so that the pointers taken from them stay valid through the
    // check_quality call.
    std::optional<Exact> old, user, p1, p2;
    if (c.old)
        old.emplace(*c.old);
    AccountInfo info{};
    if (c.account) {
        user.emplace(c.account->user_name);
        p1.emplace(c.account->personal_1);
        p2.emplace(c.account->personal_2);
        info = {user->get(), p1->get(), p2->get()};
    }
    return check_quality(&params, password.get(), old ? old->get() : nullptr,
                         c.account ? &info : nullptr);
}

void keep(QualityParams &) {}
void max8(QualityParams &p) { p.max = 8; }

const char *const too_short = "too short";
const char *const too_long = "too long";
const char *const same = "is the same as the old one";
// Eight equal letters give this text under the defaults but the next one with max 8, so the two
// must stay distinct.
const char *const for_length = "not enough different characters or classes for this length";
const char *const not_enough = "not enough different characters or classes";
const char *const on_old = "is based on the old one";
const char *const personal = "based on personal login information";

// With max 8 a longer password is cut, not refused: "a#1Bcdezzzzz" is judged as "a#1Bcdez", and
// the old "a#1Bcdezqq", cut the same way, equals it. Under the defaults 128 bytes are too long,
// and 10001 bytes are too long even with max 20000.
std::vector<CheckCase> cases() {
    // Nine bytes, the last a UTF-8 lead byte with nothing after it.
    const std::string non_ascii = "\xC3\xA9\xC3\xA8\xC3\xA0\xC3\xB4\xC3";
    return {
        {"capital, seven lower, final digit: one class", "Abcdefgh1", {}, {}, keep, for_length},
        {"eight equal letters", "aaaaaaaa", {}, {}, keep, for_length},
        {"four classes, five different", "a#1Bacc", {}, {}, keep, nullptr},
        {"four classes, four different", "a#1Baa#", {}, {}, keep, for_length},
        {"three words make a passphrase", "cat dog sun", {}, {}, keep, nullptr},
        {"exactly min[4] bytes", "a#1Bvkw", {}, {}, keep, nullptr},
        {"one byte shorter", "a#1Bcd", {}, {}, keep, too_short},
        {"empty", "", {}, {}, keep, too_short},
        {"10001 bytes with max 8", std::string(10001, 'a'), {}, {}, max8, too_long},
        {"10001 bytes with max 20000", std::string(10001, 'a'), {}, {},
         [](QualityParams &p) { p.max = 20000; }, too_long},
        {"longer than max", std::string(128, 'x'), {}, {}, keep, too_long},
        {"max 8: first 8 bytes as the old password's", "a#1Bcdezzzzz", "a#1Bcdezqq", {}, max8,
         same},
        {"max 8: judged on its first 8 bytes", "a#1Bcdez\x01\x01\x01\x01", {}, {}, max8, nullptr},
        {"max 8: a shorter old password is compared up to its end", "a#1Bcdezzzzz", "a#1Bcde",
         {}, max8, on_old},
        {"max 8: the cut password equals an 8-byte old one", "a#1Bcdez9999", "a#1Bcdez", {},
         max8, same},
        {"max 8: min[1] beyond max drops 'for this length'", "aaaaaaaaaaaa", {}, {}, max8,
         not_enough},
        {"equal to the old one", "a#1Bcdez", "a#1Bcdez", {}, keep, same},
        {"equal to the old one, similar_deny 0", "a#1Bcdez", "a#1Bcdez", {},
         [](QualityParams &p) { p.similar_deny = 0; }, same},
        {"contains the old one", "Xy9#kiwu", "kiwu", {}, keep, on_old},
        {"contains the old one reversed", "Xy9#uwik", "kiwu", {}, keep, on_old},
        // Found only by the search of the reversed password, which judges the remainder of the
        // password as given: with the two searches' flags swapped it would pass.
        {"contains a stretch of the old one reversed", "!19dBXa9accc", "qqd91!zz", {}, keep, on_old},
        {"contains the old one, similar_deny 0", "Xy9#kiwu", "kiwu", {},
         [](QualityParams &p) { p.similar_deny = 0; }, nullptr},
        {"contains the old one, long enough to stay strong", "kiwuc#1Xyzpq", "kiwu", {}, keep,
         nullptr},
        {"contains the user name", "Xy9#kiwu", {}, Account{"SERVER\\kiwu", "", ""}, keep,
         personal},
        {"contains the second personal text, disguised", "Xy9#K!WU", {},
         Account{"", "", "kiwu"}, keep, personal},
        {"an account with nothing in common", "Xy9#kiwu", "qqqq", Account{"zzzz", "", ""}, keep,
         nullptr},
        {"only non-ASCII bytes count one class", non_ascii, {}, {}, keep, for_length},
        {"min[1] above max", "aaaaaaaa", {}, {}, max8, not_enough},
        {"min[4] disabled refuses everything", "a#1Bcdefghijklmnopqrstuvwxyz", {}, {},
         [](QualityParams &p) { p.min[4] = disabled_length; }, too_short},
        {"match_length 0 turns the searches off", "Xy9#kiwu", "kiwu", Account{"kiwu", "", ""},
         [](QualityParams &p) { p.match_length = 0; }, nullptr},
    };
}

}  // namespace

TEST(CheckQuality, DefaultPolicyAndEdgeValues) {
    for (const CheckCase &c : cases()) {
        QualityParams params = defaults();
        c.policy(params);
        EXPECT_EQ(describe(run(params, c)), describe(c.reason)) << c.why;
    }
}

// Every allocation of every check, failed in turn: none may let a password through, and none
// may leak (LeakSanitizer watches the sanitize build).
TEST(CheckQuality, EveryAllocationFailureRefuses) {
    long swept = 0;
    for (const CheckCase &c : cases()) {
        QualityParams params = defaults();
        c.policy(params);
        // The baseline runs with no failure set, and the count read right after it bounds k: with
        // 5 allocations, k goes from 0 to 4.
        set_alloc_failure(-1);
        const char *baseline = run(params, c);
        const long allocations = engine_alloc_count();
        for (long k = 0; k < allocations; ++k) {
            set_alloc_failure(k);
            const char *reason = run(params, c);
            set_alloc_failure(-1);
            // Only a refusal is asked for, not the baseline's reason: an accepted password has to
            // turn into a refused one, and a refused one may be refused with another text.
            EXPECT_NE(reason, nullptr) << c.why << ": allocation " << k << " failed, baseline "
                                       << describe(baseline);
            ++swept;
        }
    }
    // Were the count 0 for every case, the inner loop would never run and the test would pass
    // without checking anything.
    EXPECT_GT(swept, 0);
}

TEST(CheckQuality, MissingArgumentsFailClosed) {
    const QualityParams params = defaults();
    EXPECT_STREQ(check_quality(nullptr, "a#1Bcdez", nullptr, nullptr), "check failed");
    EXPECT_STREQ(check_quality(&params, nullptr, nullptr, nullptr), "check failed");
    // A field the caller left out is searched as an empty text.
    const AccountInfo holes{nullptr, "kiwu", nullptr};
    // The match sits in the middle field, so the search has to get past the null user name to find
    // it.
    EXPECT_STREQ(check_quality(&params, "Xy9#kiwu", nullptr, &holes), personal);
}
