// Every allocation of the parser, the loader, the dictionary and list-file checks, the list
// indexes and the generator, failed in turn (that one alone, and that one with every later one): no failure
// lets a password through or makes a passphrase, a failed word or load leaves the defaults,
// and nothing leaks (LeakSanitizer in the sanitize build, memcheck in the valgrind run).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/alloc.h"
#include "engine/check.h"
#include "engine/dictionary.h"
#include "engine/list_index.h"
#include "engine/load.h"
#include "engine/normalize.h"
#include "engine/params.h"
#include "engine/passphrase.h"
#include "tests/engine/policy_files.h"
#include "tests/engine/policy_testing.h"

namespace {

// Runs `baseline` with every allocation served, then `attempt` once for each of its
// allocations failed in each of the two ways, handing over the failing allocation and the way.
// Returns the number of allocations swept.
long sweep(const std::function<void()> &baseline,
           const std::function<void(long failing, bool single)> &attempt) {
    AllocFailureGuard guard;
    // -1 turns failing off and starts the count anew, so the number read after the baseline
    // belongs to the baseline.
    set_alloc_failure(-1);
    baseline();
    const long allocations = engine_alloc_count();
    // The attempts must allocate in the same order as the baseline for k to name the same
    // allocation. With 5 allocations there are 10 attempts, and 5 is returned.
    for (long k = 0; k < allocations; ++k) {
        // Failing one allocation alone shows whether code that carries on after it still gives the
        // right answer. Failing all later ones as well shows whether the error path copes when it
        // needs memory itself.
        for (bool single : {true, false}) {
            SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(allocations) +
                         (single ? " failed alone" : " and every later one failed"));
            if (single)
                set_single_alloc_failure(k);
            else
                set_alloc_failure(k);
            // The failure is already armed here. An attempt that needs memory for its own
            // preparation must switch it off and arm it again, which is why k and the way are
            // handed over.
            attempt(k, single);
            set_alloc_failure(-1);
        }
    }
    return allocations;
}

// rfind with position 0 looks at the start alone instead of searching the whole text. As a named
// function it can serve EXPECT_PRED2, which prints both texts on a failure.
bool starts_with(const std::string &text, const std::string &head) { return text.rfind(head, 0) == 0; }

class AllocationSweep : public PolicyFiles {
  protected:
    // Policy files of every kind: nested, with paths, failing inside, missing, looping.
    std::vector<std::string> policy_files() {
        const std::string inner = write("inner.conf", "denylist=/d\nfilter=/f\n");
        // The path is set before the bad maximum fails, so the record owns a text at the moment of
        // the failure.
        const std::string bad = write("bad.conf", "wordlist=/w\nmax=7\n");
        // The name is needed before the file is written, because the file includes itself.
        const std::string loop = path("loop.conf");
        write("loop.conf", "filter=/x\nconfig=" + loop + "\n");
        // nested.conf includes the same file twice in a row, which is no loop. The second pass
        // replaces the paths set by the first, so the earlier texts must be released.
        return {
            write("flat.conf", "max=20\nwordlist=/w\n# note\nmatch=3\n"),
            write("nested.conf", "wordlist=/w\nconfig=" + inner + "\nconfig=" + inner + "\npassphrase=9\n"),
            write("failing.conf", "denylist=/x\nconfig=" + bad + "\n"),
            write("missing.conf", "filter=/x\nconfig=" + path("none.conf") + "\n"),
            loop,
        };
    }
};

TEST_F(AllocationSweep, ParserFailsWholeAndOwnsNothing) {
    const auto files = policy_files();
    // Some of these words fail even with all memory served, such as max=7, bogus and the rising
    // minimums. For them the sweep checks that a lost allocation does not turn the failure into a
    // success.
    std::vector<std::string> words = {"wordlist=/a/list", "denylist=/deny", "filter=/filter.tvk",
                                      "wordlist=", "max=7", "min=1,2,3,4,5", "bogus", "max=20"};
    for (const std::string &file : files)
        words.push_back("config=" + file);
    // A word such as max=20 may need no allocation, so the sum over all words is required to be
    // positive, not the count of each.
    long swept = 0;
    for (const std::string &word : words) {
        // The owning round starts with all three paths set, so a word must release or replace
        // texts that are already there.
        for (bool owning : {false, true}) {
            SCOPED_TRACE(word + (owning ? " over a record owning texts" : ""));
            Policy policy;
            Reason reason;
            auto prepare = [&] {
                policy.reset();
                if (owning)
                    for (const char *earlier : {"wordlist=/old", "denylist=/old", "filter=/old"}) {
                        ASSERT_EQ(parse_params(policy.get(), reason.out(), earlier), 0);
                    }
            };
            int expected = 0;
            std::string expected_record;
            swept += sweep(
                [&] {
                    prepare();
                    // Counting starts again after the preparation, so the allocations for the
                    // earlier words are not swept.
                    set_alloc_failure(-1);
                    expected = parse_params(policy.get(), reason.out(), word.c_str());
                    expected_record = describe(policy.params);
                },
                [&](long k, bool single) {
                    // sweep has already armed the failure. It is taken back for the preparation
                    // and armed again just before the call, so that k counts from the parser's
                    // first allocation.
                    set_alloc_failure(-1);
                    prepare();
                    if (single)
                        set_single_alloc_failure(k);
                    else
                        set_alloc_failure(k);
                    const int result = parse_params(policy.get(), reason.out(), word.c_str());
                    // Failing ends before the results are judged, so the checks themselves are not
                    // disturbed.
                    set_alloc_failure(-1);
                    if (expected != 0) {
                        EXPECT_NE(result, 0) << "a failing word succeeded";
                    }
                    // Success despite a failed allocation is allowed only when the record equals
                    // the one from the baseline, with no reason text left behind.
                    if (result == 0) {
                        EXPECT_EQ(reason.text, nullptr);
                        EXPECT_EQ(describe(policy.params), expected_record);
                    } else {
                        EXPECT_EQ(result, -1);
                        // A failure discards the whole record, including paths set by earlier
                        // words. In the owning round the three old paths must be gone as well, not
                        // just the new one.
                        EXPECT_EQ(describe(policy.params), describe_defaults());
                        EXPECT_TRUE(policy->quality.wordlist == nullptr &&
                                    policy->quality.denylist == nullptr &&
                                    policy->quality.filter == nullptr);
                        // The reason text needs memory too, so it may be missing. If it is there,
                        // it must name the word in full.
                        if (reason.text != nullptr) {
                            EXPECT_PRED2(starts_with, reason.str(),
                                         "Error parsing parameter \"" + word + "\": ");
                        }
                    }
                });
        }
    }
    EXPECT_GT(swept, 0);
}

TEST_F(AllocationSweep, LoaderFailsWithTheDefaults) {
    long swept = 0;
    for (const std::string &file : policy_files()) {
        SCOPED_TRACE(file);
        Policy policy;
        Reason reason;
        int expected = 0;
        std::string expected_record;
        swept += sweep(
            [&] {
                // The attempt resets the record before it arms the failure, so k is meant to fall
                // within the loading itself.
                policy.reset();
                expected = load_params(policy.get(), reason.out(), file.c_str());
                expected_record = describe(policy.params);
            },
            [&](long k, bool single) {
                set_alloc_failure(-1);
                policy.reset();
                if (single)
                    set_single_alloc_failure(k);
                else
                    set_alloc_failure(k);
                const int result = load_params(policy.get(), reason.out(), file.c_str());
                set_alloc_failure(-1);
                // The failing, missing and looping files do not load in the baseline either, and a
                // lost allocation must not hide that.
                if (expected != 0) {
                    EXPECT_NE(result, 0) << "a failing file loaded";
                }
                if (result == 0) {
                    EXPECT_EQ(describe(policy.params), expected_record);
                } else {
                    EXPECT_EQ(result, -1);
                    // Started from the defaults: a failing word resets to them, and a failure
                    // before the first line leaves them.
                    EXPECT_EQ(describe(policy.params), describe_defaults());
                    if (reason.text != nullptr) {
                        EXPECT_PRED2(starts_with, reason.str(), "Error ");
                    }
                }
            });
        // The loading chain is empty again: the file loads as it did.
        policy.reset();
        // An entry left in the chain by a failed load would make the same file look like a loop,
        // and a file that loaded before would now be refused.
        EXPECT_EQ(load_params(policy.get(), reason.out(), file.c_str()), expected) << reason.str();
    }
    EXPECT_GT(swept, 0);
}

// The list files and the built-in searches, called directly and through the whole check.
TEST_F(AllocationSweep, ListChecksNeverLetAPasswordThrough) {
    // The entries differ in case and line ends, and one line is empty, so the reader meets these
    // forms while its allocations fail.
    const std::string words = write("words.txt", "dragon\nSunShine\r\n\nqwerty12\nzebra#77\n");
    const std::string deny = write("deny.txt", "Xk#9vTq2Lm\nWinter2024?\n");
    Policy policy;
    Reason reason;
    ASSERT_EQ(parse_params(policy.get(), reason.out(), ("wordlist=" + words).c_str()), 0);
    ASSERT_EQ(parse_params(policy.get(), reason.out(), ("denylist=" + deny).c_str()), 0);
    const QualityParams &q = policy->quality;
    const AccountInfo account{"srv\\alice", "Alice Smith", ""};
    for (const char *password : {"Xk#9vTq2Lm", "aZ7!dragon5", "5h!nSunsh1ne", "Qp3#zebra#77",
                                 "Rt5%1987kw", "yK8$qwerty", "mV4&Lp9!Qz", "A9#kxbWq2r"}) {
        SCOPED_TRACE(password);
        std::string w = password;
        // Normalizing in place works because the result is as long as its source. The reversed
        // copy is made afterwards, so it mirrors the normalized text and not the password as
        // typed.
        normalize_text(w.data(), w.c_str());
        const std::string r(w.rbegin(), w.rend());
        const char *direct = nullptr;
        // The line buffer at least: the built-in searches may allocate nothing.
        EXPECT_GT(sweep([&] { direct = check_dictionary(&q, w.c_str(), r.c_str(), password); },
              [&](long, bool) {
                  // Null means accepted. Even a password that the baseline accepts must be refused
                  // here, because a list that could not be read may have contained it.
                  EXPECT_NE(check_dictionary(&q, w.c_str(), r.c_str(), password), nullptr)
                      << "baseline " << (direct ? direct : "(accepted)");
              }), 0);
        const char *whole = nullptr;
        // The count is not checked here: a password may be refused before anything is allocated,
        // and then no attempt runs.
        sweep([&] { whole = check_quality(&q, password, "Old#Pass99", &account); },
              [&](long, bool) {
                  EXPECT_NE(check_quality(&q, password, "Old#Pass99", &account), nullptr)
                      << "baseline " << (whole ? whole : "(accepted)");
              });
    }
}

// The list indexes: built and searched with each allocation failing, an answer is the one
// every allocation served gives, or "check failed"; never an acceptance that it refuses.
TEST_F(AllocationSweep, ListIndexesFailClosed) {
    std::string lines = "dragon\nSunShine\r\n\nqwerty12\nzebra#77\ndragon\nDRAGON\n";
    // These add 200 distinct entries from w0x to w1575881x, next to the repeated and differently
    // cased dragon lines above, so the index has more than a handful of words to hold.
    for (int k = 0; k < 200; ++k)
        lines += "w" + std::to_string(k * 7919) + "x\n";
    const std::string words = write("index-words.txt", lines);
    const std::string deny = write("index-deny.txt", "Xk#9vTq2Lm\nWinter2024?\n" + lines);
    Policy policy;
    Reason reason;
    ASSERT_EQ(parse_params(policy.get(), reason.out(), ("wordlist=" + words).c_str()), 0);
    ASSERT_EQ(parse_params(policy.get(), reason.out(), ("denylist=" + deny).c_str()), 0);
    const QualityParams &q = policy->quality;
    // The small limit of 4096 bytes puts the same demand on an index that is given little memory.
    for (std::size_t limit : {list_index_default_limit, std::size_t{4096}}) {
        ListIndexOptions options;
        options.memory_limit = limit;
        for (const char *password : {"Xk#9vTq2Lm", "aZ7!dragon5", "Qp3#zebra#77", "mV4&Lp9!Qz"}) {
            SCOPED_TRACE(std::string(password) + ", limit " + std::to_string(limit));
            // Building and searching both happen inside the attempt, so allocations of either one
            // can be the failing one. The handles must outlive the check, which sees the indexes
            // through plain pointers, and the answer is copied before they are released.
            auto attempt = [&] {
                ListIndexHandle word_index(build_list_index(ListKind::word_list, words.c_str(), options));
                ListIndexHandle deny_index(build_list_index(ListKind::deny_list, deny.c_str(), options));
                const ListIndexes lists{word_index.get(), deny_index.get()};
                const char *got = check_quality_indexed(&q, &lists, password, nullptr, nullptr);
                return std::string(got != nullptr ? got : "(accepted)");
            };
            std::string expected;
            EXPECT_GT(sweep([&] { expected = attempt(); },
                            [&](long, bool) {
                                const std::string got = attempt();
                                // Unlike in the test before, an acceptance may stand if the
                                // baseline accepted too. A refusal may become "check failed", but
                                // neither an acceptance nor a different reason.
                                if (got != expected) {
                                    EXPECT_EQ(got, "check failed") << "baseline " << expected;
                                }
                            }),
                      0);
        }
    }
}

TEST(AllocationSweepGenerator, NoPassphraseWhenItsCopyFails) {
    // 24 and 136 are the lowest and highest settings used for random bits in the writer's round
    // trip, and 81 is the default.
    for (int bits : {24, 26, 35, 52, 81, 85, 136}) {
        SCOPED_TRACE("random_bits " + std::to_string(bits));
        PolicyParams params;
        reset_params(&params);
        params.quality.random_bits = bits;
        EXPECT_GT(sweep(
            [&] {
                char *passphrase = generate_passphrase(&params.quality);
                ASSERT_NE(passphrase, nullptr);
                std::free(passphrase);
            },
            [&](long, bool) {
                char *passphrase = generate_passphrase(&params.quality);
                // No failed allocation is harmless here: each one, alone or with the later ones,
                // must give null and not a shortened passphrase.
                EXPECT_EQ(passphrase, nullptr);
                // free accepts the expected null, and if a passphrase does come back, the failed
                // check does not leak it as well.
                std::free(passphrase);
            }), 0);
    }
}

}  // namespace
