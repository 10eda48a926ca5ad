#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/alloc.h"
#include "engine/filter_format.h"
#include "engine/list_index.h"
#include "engine/load.h"
#include "engine/policy_fingerprint.h"
#include "engine/system_accounts.h"
#include "package/counted_text.h"
#include "package/judge.h"
#include "tests/package/fakes.h"
#include "tests/package/small_filter.h"

using namespace package_testing;
using package::EventKind;
using package::Phase;
using package::WideText;

namespace {

constexpr char default_policy[] = "# the built-in values\nmin=disabled,24,11,8,7\nmax=127\n";
// Refuses every password shorter than 20, of any kind.
constexpr char long_policy[] = "min=disabled,24,20,20,20\n";

const std::u16string strong = u"x9$Qv!2mZr#T";          // 12 bytes, four classes
const std::u16string strong_long = u"x9$Qv!2mZr#T7&kWq%3Y";  // 20 bytes, four classes

class PolicyJudgeTest : public ::testing::Test {
  protected:
    PolicyJudgeTest()
        : directory(scratch.folder()), policy_path(directory / "tolvanic.conf"),
          fakes(policy_path.string()), file(fakes.files), clock(fakes.clock), log(fakes.log),
          converter(fakes.converter) {
        write_file(policy_path, default_policy);
        armed_phase = -1;
    }

    bool judge(const std::u16string &password, const std::u16string &account = u"alice",
               const std::u16string &full_name = u"Alice Liddell") {
        return judge_.judge(wide(account), wide(full_name), wide(password));
    }
    // Time passes, long enough for a file written now to have held still.
    void hold_still() { clock.now += package::Seams{fakes.seams()}.hold_still_ms; }

    ScratchFolder scratch{"package"};
    std::filesystem::path directory;
    std::filesystem::path policy_path;
    FakeSeams fakes;
    FakePolicyFiles &file;
    FakeClock &clock;
    RecordingLog &log;
    Latin1Converter &converter;
    package::PasswordJudge judge_{fakes.seams(), "9.8.7"};
};

struct Verdict {
    const char *name;
    std::u16string password;
    std::u16string account;
    std::u16string full_name;
    const char *reason;  // nullptr: accepted
};

TEST_F(PolicyJudgeTest, JudgesUnderTheLoadedPolicyAndLogsEachRefusal) {
    const std::vector<Verdict> cases = {
        {"strong", strong, u"alice", u"Alice Liddell", nullptr},
        {"short", u"x9$Qv!", u"alice", u"", "too short"},
        {"empty", u"", u"alice", u"", "too short"},
        {"one class", u"Abcdefgh9", u"alice", u"", "not enough different characters or classes for this length"},
        {"account name", u"alexandria#7Q", u"alexandria", u"", "based on personal login information"},
        {"full name", u"liddell#7Q", u"alice", u"Alice Liddell", "based on personal login information"},
        {"no names", strong, u"", u"", nullptr},
        {"too long", std::u16string(10001, u'a'), u"alice", u"", "too long"},
        {"longer than any the system hands over", std::u16string(40000, u'a'), u"alice", u"", "too long"},
        {"name longer than any", strong, std::u16string(40000, u'n'), u"", nullptr},
        {"outside the code page", u"x9$Qv!2mZr#T\u0142", u"alice", u"", package::unrepresentable_reason},
        {"non-BMP", u"x9$Qv!2mZr#T\U0001F600", u"alice", u"", package::unrepresentable_reason},
        {"lone surrogate", u"x9$Qv!2mZr#T\xD800", u"alice", u"", package::unrepresentable_reason},
        {"NUL inside", std::u16string(u"x9$Qv!2m\0Zr#T", 13), u"alice", u"", package::nul_reason},
        {"Latin-1", u"x9$Qv!2mZr#T\u00e9", u"alice", u"", nullptr},
        // A name that does not convert exactly is still searched, as far as it converts.
        {"name outside the code page", u"smith#7Q", u"bob", u"\u0141ucja Smith", "based on personal login information"},
    };
    for (const Verdict &c : cases) {
        SCOPED_TRACE(c.name);
        log.take();
        EXPECT_EQ(judge(c.password, c.account, c.full_name), c.reason == nullptr);
        std::vector<Event> events = log.take(EventKind::refused);
        if (c.reason == nullptr) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, EventKind::refused);
        std::string account(c.account.begin(), c.account.end());
        account.resize(std::min(account.size(), package::account_shown_limit));
        EXPECT_EQ(first_line(events[0].message),
                  "Password refused for account \"" + account + "\": " + c.reason);
    }
    EXPECT_EQ(judge_.load_count(), 1u);
}

TEST_F(PolicyJudgeTest, NoPasswordEverReachesTheLog) {
    write_file(policy_path, "min=disabled,24,11,8,7\nbogus=1\n");
    file.touch();
    const std::u16string passwords[] = {u"Secret#2Qz!", u"p4ssw0rdSECRET"};
    for (const auto &password : passwords)
        EXPECT_FALSE(judge(password));
    write_file(policy_path, default_policy);
    file.touch();
    for (const auto &password : passwords)
        judge(password);
    EXPECT_FALSE(judge(u"sec"));
    const auto events = log.events();
    ASSERT_GE(events.size(), 5u);
    for (const Event &event : events) {
        EXPECT_EQ(event.message.find("Secret#2Qz!"), std::string::npos) << event.message;
        EXPECT_EQ(event.message.find("p4ssw0rd"), std::string::npos) << event.message;
        EXPECT_EQ(event.message.find("\"sec\""), std::string::npos) << event.message;
    }
}

TEST_F(PolicyJudgeTest, AccountNamesAreShownPrintableAndBounded) {
    EXPECT_FALSE(judge(u"x", u"eve\r\nPassword accepted for account \"root\"", u""));
    EXPECT_FALSE(judge(u"x", std::u16string(1000, u'n'), u""));
    const auto events = log.take(EventKind::refused);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(first_line(events[0].message),
              "Password refused for account \"eve??Password accepted for account \"root\"\": too short");
    EXPECT_EQ(first_line(events[1].message), "Password refused for account \"" +
                                     std::string(package::account_shown_limit, 'n') +
                                     "\": too short");
}

TEST_F(PolicyJudgeTest, ABrokenPolicyRefusesEverythingAndIsLoggedOnce) {
    const std::vector<std::pair<const char *, std::string>> broken = {
        {"bad word", "min=disabled,24,11,8,7\nbogus=1\n"},
        {"bad value", "max=eight\n"},
        {"nesting a missing file", "config=" + (directory / "absent.conf").string() + "\n"},
        {"nesting itself", "config=" + policy_path.string() + "\n"},
    };
    for (const auto &[name, content] : broken) {
        SCOPED_TRACE(name);
        write_file(policy_path, content);
        file.touch();
        log.take();
        EXPECT_FALSE(judge(strong));
        EXPECT_FALSE(judge(strong_long));
        auto events = log.take();
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[0].kind, EventKind::policy_failure);
        EXPECT_EQ(events[0].message.rfind("The password policy cannot be loaded, so every password "
                                          "is refused until it can: Error ",
                                          0),
                  0u)
            << events[0].message;
        EXPECT_NE(events[0].message.find(policy_path.string()), std::string::npos);
        for (int i = 1; i < 3; ++i) {
            EXPECT_EQ(events[i].kind, EventKind::refused);
            EXPECT_EQ(first_line(events[i].message), std::string("Password refused for account \"alice\": ") +
                                             package::policy_failure_reason);
        }
    }
    // Mended, it holds again at the next call.
    write_file(policy_path, default_policy);
    file.touch();
    EXPECT_TRUE(judge(strong));
}

TEST_F(PolicyJudgeTest, AMissingPolicyRefuses) {
    std::filesystem::remove(policy_path);
    file.from_disk = true;
    EXPECT_FALSE(judge(strong));
    auto events = log.take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, EventKind::policy_failure);
    EXPECT_NE(events[0].message.find("Error opening \"" + policy_path.string() + "\""),
              std::string::npos)
        << events[0].message;
    // Still missing: no new attempt, no new failure, still refused.
    EXPECT_FALSE(judge(strong));
    EXPECT_EQ(judge_.load_count(), 1u);
    write_file(policy_path, default_policy);
    hold_still();
    EXPECT_TRUE(judge(strong));
    EXPECT_EQ(judge_.load_count(), 2u);
    EXPECT_EQ(log.take(EventKind::policy_loaded).size(), 1u);
}

// A changed policy holds once it has held still; until then the one before serves.
TEST_F(PolicyJudgeTest, AChangedPolicyTakesEffectOnceItHoldsStill) {
    file.from_disk = true;
    EXPECT_TRUE(judge(strong));
    replace_file(policy_path, long_policy);
    EXPECT_TRUE(judge(strong));
    EXPECT_EQ(judge_.load_count(), 1u);
    hold_still();
    EXPECT_FALSE(judge(strong));
    EXPECT_TRUE(judge(strong_long));
    // Rewritten in place with another length, too.
    write_file(policy_path, std::string(default_policy) + "# longer\n");
    hold_still();
    EXPECT_TRUE(judge(strong));
    EXPECT_EQ(judge_.load_count(), 3u);
}

// While a changed file settles, a call looks at each policy file once at most: the stamps it
// read answer both "changed?" and "held still?". The main file (looked at first) changed and
// still changing: that one look settles it.
class SettlingPolicyTest : public PolicyJudgeTest {
  protected:
    void expect_looks_per_call(bool edit_main, unsigned long looks) {
        file.from_disk = true;
        const std::filesystem::path shared = directory / "shared.conf";
        const std::string pointer = "config=" + shared.string() + "\n";
        write_file(shared, default_policy);
        write_file(policy_path, pointer);
        EXPECT_TRUE(judge(strong));
        if (edit_main)
            replace_file(policy_path, pointer + "# edited\n");
        else
            replace_file(shared, default_policy + std::string("# edited\n"));
        for (int call = 0; call < 3; ++call) {
            const unsigned long before = file.stamp_calls;
            EXPECT_TRUE(judge(strong));
            EXPECT_EQ(file.stamp_calls - before, looks);
        }
        EXPECT_EQ(judge_.load_count(), 1u);
        hold_still();
        EXPECT_TRUE(judge(strong));
        EXPECT_EQ(judge_.load_count(), 2u);
    }
};

TEST_F(SettlingPolicyTest, ANestedFileChanged) { expect_looks_per_call(false, 2); }
TEST_F(SettlingPolicyTest, TheMainFileChanged) { expect_looks_per_call(true, 1); }

// Rewritten in place, over and over: the file is empty or half written at moments, which
// would read as a weaker policy (the defaults, without the deny list). The policy before
// serves while the file keeps changing, and no deny-listed password is accepted; once it
// holds still, the new one holds.
TEST_F(PolicyJudgeTest, APolicyRewrittenInPlaceIsNotBelievedWhileItChanges) {
    file.from_disk = true;
    const std::filesystem::path deny = directory / "deny.txt";
    write_file(deny, "x9$Qv!2mZr#T\n");
    const std::string policy = std::string(default_policy) + "denylist=" + deny.string() + "\n";
    write_file(policy_path, policy);
    EXPECT_FALSE(judge(strong));
    log.take();
    std::atomic<bool> done{false};
    std::thread writer([&] {
        while (!done) {
            std::FILE *out = std::fopen(policy_path.string().c_str(), "wb");  // truncated
            for (std::size_t i = 0; out != nullptr && i < policy.size(); i += 7) {
                std::fwrite(policy.data() + i, 1, std::min<std::size_t>(7, policy.size() - i), out);
                std::fflush(out);
            }
            if (out != nullptr)
                std::fclose(out);
        }
    });
    int accepted = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until)
        accepted += judge(strong) ? 1 : 0;
    done = true;
    writer.join();
    EXPECT_EQ(accepted, 0);
    for (const Event &event : log.take())
        EXPECT_NE(event.kind, EventKind::policy_loaded) << event.message;
    // An empty file, held still, is believed: the defaults.
    write_file(policy_path, "");
    EXPECT_FALSE(judge(strong));
    hold_still();
    EXPECT_TRUE(judge(strong));
}

TEST_F(PolicyJudgeTest, AnUnchangedFileIsNotReadAgain) {
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(judge(strong));
    EXPECT_EQ(judge_.load_count(), 1u);
    // The content changes but the stamp does not: the old policy stays, so nothing was read.
    write_file(policy_path, long_policy);
    clock.now += 3600 * 1000;
    EXPECT_TRUE(judge(strong));
    EXPECT_EQ(judge_.load_count(), 1u);
    file.touch();
    EXPECT_FALSE(judge(strong));
    EXPECT_EQ(judge_.load_count(), 2u);
}

// A failure of an unchanged file is tried again after pauses that double up to the longest,
// and logged once; the refusals are logged every time.
TEST_F(PolicyJudgeTest, AFailedLoadIsTriedAgainAfterGrowingPauses) {
    write_file(policy_path, "bogus\n");
    file.touch();
    EXPECT_FALSE(judge(strong));
    static_assert(package::first_retry_ms == 50 && package::longest_retry_ms == 5000);
    unsigned long loads = 1;
    for (std::uint64_t pause : {50, 100, 200, 400, 800, 1600, 3200, 5000, 5000}) {
        SCOPED_TRACE(pause);
        clock.now += pause - 1;
        EXPECT_FALSE(judge(strong));
        EXPECT_EQ(judge_.load_count(), loads);
        clock.now += 1;
        EXPECT_FALSE(judge(strong));
        EXPECT_EQ(judge_.load_count(), ++loads);
    }
    std::vector<Event> events = log.take();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].kind, EventKind::policy_failure);
    for (std::size_t k = 1; k < events.size(); ++k)
        EXPECT_EQ(events[k].kind, EventKind::refused) << events[k].message;
    EXPECT_EQ(judge_.load_count(), loads);

    // Mended without a new stamp: the next attempt finds it.
    write_file(policy_path, default_policy);
    clock.now += package::longest_retry_ms;
    EXPECT_TRUE(judge(strong));
}

// A file that is there but cannot be opened (its writer still holds it) is tried again at
// once, a few times, before the load fails.
TEST_F(PolicyJudgeTest, AFileThatCannotBeOpenedYetIsTriedAgainAtOnce) {
    std::filesystem::remove(policy_path);
    file.touch();  // the stamp says it is there
    clock.on_pause = [&] {
        if (clock.pauses == 1)
            write_file(policy_path, default_policy);
    };
    EXPECT_TRUE(judge(strong));
    EXPECT_EQ(clock.pauses, 1);
    EXPECT_TRUE(log.take(EventKind::policy_failure).empty());

    std::filesystem::remove(policy_path);
    file.touch();
    clock.pauses = 0;
    clock.on_pause = nullptr;
    EXPECT_FALSE(judge(strong));
    EXPECT_EQ(clock.pauses, package::open_attempts - 1);
    auto events = log.take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, EventKind::policy_failure);

    // A file that opens but holds a bad word is not read again at once.
    write_file(policy_path, "bogus\n");
    file.touch();
    clock.pauses = 0;
    EXPECT_FALSE(judge(strong));
    EXPECT_EQ(clock.pauses, 0);

    // Nor is a policy path that is there but no regular file: no writer is about to mend that.
    std::filesystem::remove(policy_path);
    std::filesystem::create_directory(policy_path);
    file.touch();
    clock.pauses = 0;
    EXPECT_FALSE(judge(strong));
    EXPECT_EQ(clock.pauses, 0);
    std::filesystem::remove(policy_path);
}

TEST_F(PolicyJudgeTest, PolicyIsClampedAfterLoading) {
    // Minimums of 0 become 1, so that the empty password is still too short.
    write_file(policy_path, "min=0,0,0,0,0\n");
    file.touch();
    EXPECT_FALSE(judge(u""));
    EXPECT_TRUE(judge(u"x9$Q"));
    // max=200 becomes 127.
    write_file(policy_path, "max=200\n");
    file.touch();
    log.take();
    EXPECT_FALSE(judge(std::u16string(u"x9$Qv!2mZr#T") + std::u16string(120, u'k')));
    auto events = log.take(EventKind::refused);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].message.find(": too long"), std::string::npos);
}

TEST_F(PolicyJudgeTest, AFailedConversionRefuses) {
    converter.fail = true;
    EXPECT_FALSE(judge(strong));
    auto events = log.take(EventKind::refused);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(first_line(events[0].message), "Password refused for account \"\": check failed");
}

TEST_F(PolicyJudgeTest, MissingTextsAreJudgedAsEmpty) {
    const WideText none{nullptr, 0};
    EXPECT_FALSE(judge_.judge(none, none, none));
    EXPECT_TRUE(judge_.judge(none, none, wide(strong)));
    auto events = log.take(EventKind::refused);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(first_line(events[0].message), "Password refused for account \"\": too short");
}

// Whichever allocation fails, the password is refused: nothing fails open.
// Judges `password` with a fresh judge while every allocation it makes fails in turn, one at a
// time; true when every one of those calls refused it. A run without failures must give
// `unfailed`.
bool refused_at_every_failed_allocation(FakeSeams &fakes, const std::u16string &password,
                                        bool unfailed) {
    long needed = 0;
    {
        package::PasswordJudge fresh(fakes.seams(), "9.8.7");
        set_alloc_failure(-1);
        EXPECT_EQ(fresh.judge(wide(u"alice"), wide(u"Alice Liddell"), wide(password)), unfailed);
        needed = engine_alloc_count();
    }
    EXPECT_GT(needed, 3);
    bool refused = true;
    for (long n = 0; n < needed; ++n) {
        package::PasswordJudge fresh(fakes.seams(), "9.8.7");
        set_single_alloc_failure(n);
        const bool accepted = fresh.judge(wide(u"alice"), wide(u"Alice Liddell"), wide(password));
        set_alloc_failure(-1);
        EXPECT_FALSE(accepted) << "allocation " << n << " failing";
        refused = refused && !accepted;
    }
    return refused;
}

TEST_F(PolicyJudgeTest, EveryAllocationFailureRefuses) {
    EXPECT_TRUE(refused_at_every_failed_allocation(fakes, strong, true));
}

// With lists, a failed allocation may cost the index a shortcut and still give the answer;
// either way a password that a list refuses is never accepted.
TEST_F(PolicyJudgeTest, NoAllocationFailureLetsAListedPasswordThrough) {
    write_file(directory / "words.txt", "Zq8#Lm2!Vx7k\ntangerine\n");
    write_file(directory / "deny.txt", "x9$Qv!2mZr#T7\n");
    write_file(policy_path, std::string(default_policy) + "wordlist=" +
                                (directory / "words.txt").string() + "\ndenylist=" +
                                (directory / "deny.txt").string() + "\n");
    file.touch();
    for (const std::u16string listed : {u"Zq8#Lm2!Vx7k", u"x9$Qv!2mZr#T7"}) {
        SCOPED_TRACE(std::string(listed.begin(), listed.end()));
        EXPECT_TRUE(refused_at_every_failed_allocation(fakes, listed, false));
    }
}

// Loads that overlapped would trip over each other in the loader's process-wide file chain
// ("Loop detected"), so a policy failure here means two loads ran at once.
TEST_F(PolicyJudgeTest, ManyThreadsWhileThePolicyChanges) {
    file.from_disk = true;
    constexpr int threads = 8;
    const int calls = std::getenv("TOLVANIC_LONG") != nullptr ? 20000 : 1500;
    std::atomic<int> wrong{0};
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; !done; ++i) {
            replace_file(policy_path, i % 2 == 0 ? long_policy : default_policy);
            hold_still();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < calls; ++i) {
                // Accepted and refused under both policies alike; the third one depends on it.
                if (!judge_.judge(wide(u"alice"), wide(u""), wide(strong_long)))
                    ++wrong;
                if (judge_.judge(wide(u"alexandria"), wide(u""), wide(u"alexandria#7Q")))
                    ++wrong;
                judge_.judge(wide(u"bob"), wide(u""), wide(strong));
                (void)t;
            }
        });
    for (auto &w : workers)
        w.join();
    done = true;
    writer.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(judge_.load_count(), 1u);
    for (const Event &event : log.events())
        EXPECT_NE(event.kind, EventKind::policy_failure) << event.message;
}

// The accounts whose passwords the system makes: accepted unjudged, whatever the policy and
// the password, while an ordinary account with the same password is judged. A name ending in
// '$' is the system's only with a password of the system's length: one a person set on it
// is judged.
TEST_F(PolicyJudgeTest, SystemAccountsAreNeverRefused) {
    write_file(policy_path, "bogus\n");  // a broken policy refuses everything else
    file.touch();
    std::u16string generated(u"\x00e9\xD800\x0001 random bits", 16);
    generated.resize(system_password_units, u'\xDC01');
    for (const std::u16string account : {u"krbtgt", u"KRBTGT", u"krbtgt_12345",
                                          u"krbtgt_AzureAD"}) {
        SCOPED_TRACE(std::string(account.begin(), account.end()));
        EXPECT_TRUE(judge(u"x", account, u""));
        EXPECT_TRUE(judge(generated, account, u""));
    }
    for (const std::u16string account : {u"DC01$", u"TRUSTED$", u"svc$", u"$"}) {
        SCOPED_TRACE(std::string(account.begin(), account.end()));
        EXPECT_TRUE(judge(generated, account, u""));
    }
    EXPECT_TRUE(log.take().empty());
    EXPECT_EQ(judge_.load_count(), 0u);
    for (const std::u16string account : {u"alice", u"krbtgt2", u"dc01$x", u"krbtgt_12a"}) {
        SCOPED_TRACE(std::string(account.begin(), account.end()));
        EXPECT_FALSE(judge(u"x", account, u""));
        EXPECT_FALSE(judge(strong, account, u""));
        EXPECT_FALSE(judge(generated, account, u""));
    }
    for (const std::u16string account : {u"svc$", u"DC01$"}) {
        SCOPED_TRACE(std::string(account.begin(), account.end()));
        EXPECT_FALSE(judge(u"x", account, u""));
        EXPECT_FALSE(judge(generated.substr(0, system_password_units - 1), account, u""));
    }
    write_file(policy_path, default_policy);
    file.touch();
    EXPECT_FALSE(judge(u"x", u"krbtgt2", u""));
    EXPECT_TRUE(judge(strong, u"krbtgt2", u""));
    EXPECT_FALSE(judge(u"x", u"svc$", u""));
    EXPECT_TRUE(judge(strong, u"svc$", u""));
    const std::vector<Event> refusals = log.take(EventKind::refused);
    ASSERT_FALSE(refusals.empty());
    EXPECT_NE(refusals.back().message.find("\"svc$\""), std::string::npos) << refusals.back().message;
}

// Counted texts: never more than the smaller count, an odd byte dropped, a missing buffer
// empty.
TEST(CountedText, ReadsAtMostTheSmallerCount) {
    const char16_t buffer[4] = {u'a', u'b', u'c', u'd'};
    struct Case {
        std::uint16_t length, maximum;
        const void *buffer;
        std::size_t units;
    };
    const Case cases[] = {
        {8, 8, buffer, 4},        {8, 4, buffer, 2},        {200, 32, buffer, 16},
        {7, 8, buffer, 3},        {8, 7, buffer, 3},        {1, 8, buffer, 0},
        {0, 8, buffer, 0},        {20, 20, nullptr, 0},     {65534, 65534, buffer, 32767},
        {65535, 65535, buffer, 32767},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + "/" + std::to_string(c.maximum));
        const WideText text = package::counted_text(c.length, c.maximum, c.buffer);
        EXPECT_EQ(text.length, c.units);
        EXPECT_EQ(text.chars == nullptr, c.buffer == nullptr);
    }
    struct Counted {
        std::uint16_t Length, MaximumLength;
        const char16_t *Buffer;
    };
    const Counted counted{8, 6, buffer};
    EXPECT_EQ(package::counted_text(&counted).length, 3u);
    EXPECT_EQ(package::counted_text(static_cast<const Counted *>(nullptr)).length, 0u);
}

// A fault at any phase of a call refuses that password, is logged once per exception code,
// and leaves the next call working; one inside the load also leaves the load lock free.
TEST_F(PolicyJudgeTest, AFaultRefusesThatPasswordAndIsLoggedOncePerCode) {
    EXPECT_TRUE(judge(strong));
    log.take();
    struct Case {
        Phase phase;
        const char *while_text;
    };
    const Case cases[] = {{Phase::converting, "converting a text"},
                          {Phase::loading, "loading the policy"},
                          {Phase::judging, "judging a password"},
                          {Phase::logging, "writing an event"}};
    std::uint32_t code = 0xC0000005;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.while_text);
        for (int round = 0; round < 2; ++round) {
            file.touch();  // the next call loads, so that a fault in the load can happen
            clock.now += package::longest_retry_ms;
            arm_fault(c.phase, code);
            // The logging phase is reached by a refusal alone.
            EXPECT_FALSE(judge(c.phase == Phase::logging ? u"x9$" : strong));
            EXPECT_EQ(armed_phase, -1) << "the fault point was not reached";
            std::vector<Event> faults = log.take(EventKind::fault);
            if (round == 0) {
                ASSERT_EQ(faults.size(), 1u);
                char expected[128];
                std::snprintf(expected, sizeof expected,
                              "A fault (exception code 0x%08X at tolvanic_win.dll+0x1234, while %s)",
                              code, c.while_text);
                EXPECT_EQ(faults[0].message.rfind(expected, 0), 0u) << faults[0].message;
            } else {
                EXPECT_TRUE(faults.empty()) << "logged again";
            }
            // The next call works as before, also after a fault in the load.
            clock.now += package::longest_retry_ms;
            EXPECT_TRUE(judge(strong));
            EXPECT_FALSE(judge(u"x9$"));
            log.take();
        }
        ++code;
    }
}

TEST_F(PolicyJudgeTest, AFaultInTheLoadIsALoadFailure) {
    arm_fault(Phase::loading, 0xC0000094);
    EXPECT_FALSE(judge(strong));
    std::vector<Event> events = log.take();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0].kind, EventKind::policy_failure);
    EXPECT_EQ(first_line(events[0].message),
              "The password policy cannot be loaded, so every password is refused until it can: a "
              "fault (exception code 0xC0000094 at tolvanic_win.dll+0x1234) stopped the load");
    EXPECT_EQ(events[1].kind, EventKind::fault);
    // Tried again after the first pause of a fault.
    EXPECT_FALSE(judge(strong));
    clock.now += package::fault_first_retry_ms;
    EXPECT_TRUE(judge(strong));
}

// A fault that comes back with every load (each keeps what its stopped load held) is tried
// after pauses that double, and after a few faults in a row only once the policy file changes.
TEST_F(PolicyJudgeTest, AFaultThatComesBackIsTriedLessOftenThenOnlyAfterAChange) {
    arm_fault(Phase::loading, 0xC0000005);
    EXPECT_FALSE(judge(strong));
    ASSERT_EQ(armed_phase, -1) << "the first load did not fault";
    std::uint64_t pause = package::fault_first_retry_ms;
    for (unsigned int fault = 2; fault <= package::fault_retries + 1; ++fault, pause *= 2) {
        SCOPED_TRACE(fault);
        arm_fault(Phase::loading, 0xC0000005);
        clock.now += pause - 1;
        EXPECT_FALSE(judge(strong));
        EXPECT_NE(armed_phase, -1) << "tried again before its pause was over";
        clock.now += 1;
        EXPECT_FALSE(judge(strong));
        EXPECT_EQ(armed_phase, -1) << "not tried again after its pause";
    }
    arm_fault(Phase::loading, 0xC0000005);
    clock.now += 24ull * 3600 * 1000;
    EXPECT_FALSE(judge(strong));
    EXPECT_NE(armed_phase, -1) << "tried again with no change of the policy file";
    armed_phase = -1;
    file.touch();
    hold_still();
    EXPECT_TRUE(judge(strong));
    // A load that succeeds starts the count again.
    arm_fault(Phase::loading, 0xC0000005);
    file.touch();
    hold_still();
    EXPECT_FALSE(judge(strong));
    ASSERT_EQ(armed_phase, -1);
    clock.now += package::fault_first_retry_ms;
    EXPECT_TRUE(judge(strong));
}

TEST_F(PolicyJudgeTest, TheStartAndEveryLoadAreLogged) {
    judge_.start();
    std::vector<Event> events = log.take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, EventKind::started);
    EXPECT_EQ(first_line(events[0].message), "The Tolvanic password filter 9.8.7 started; it judges every "
                                 "password by the policy file \"" + policy_path.string() + "\".");
    EXPECT_EQ(events[1].kind, EventKind::policy_loaded);
    // The fingerprint is the one "tolvanic policy --fingerprint" gives for the file.
    PolicyParams loaded;
    reset_params(&loaded);
    char *reason = nullptr;
    ASSERT_EQ(load_params(&loaded, &reason, policy_path.string().c_str()), 0);
    char fingerprint[Sha256::hex_size];
    ASSERT_TRUE(policy_fingerprint(&loaded, fingerprint, nullptr));
    free_params(&loaded);
    EXPECT_EQ(events[1].message,
              "The password policy was loaded, and every password is now judged by it. Its "
              "fingerprint is " + std::string(fingerprint) +
                  " (SHA-256 of the policy as \"tolvanic policy\" prints it; \"tolvanic policy "
                  "--fingerprint\" gives it for a file). Read from \"" + policy_path.string() +
                  "\".\n\nWord list: none\nWord list state: none\nDeny list: none\nDeny list "
                  "state: none\nFilter: none\nFilter state: none\nMode: enforce: every password "
                  "the policy refuses is refused\nPackage version: 9.8.7");
    // Each fact is an insertion string of its own.
    EXPECT_EQ(events[1].strings,
              (std::vector<std::string>{fingerprint, "\"" + policy_path.string() + "\"", "none",
                                        "none", "none", "none", "none", "none",
                                        "enforce: every password the policy refuses is refused",
                                        "9.8.7"}));

    // Calls on an unchanged policy log nothing; a change is logged with its new fingerprint.
    EXPECT_TRUE(judge(strong));
    EXPECT_TRUE(log.take().empty());
    const std::string lists = "wordlist=" + (directory / "words.txt").string() + "\ndenylist=" +
                              (directory / "deny.txt").string() + "\n";
    write_file(directory / "words.txt", "tangerine\n");
    write_file(directory / "deny.txt", "Zr#T7&kWq%3Y!x9\n");
    write_file(policy_path, std::string(default_policy) + lists);
    file.touch();
    hold_still();
    EXPECT_TRUE(judge(strong));
    events = log.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, EventKind::policy_loaded);
    EXPECT_EQ(events[0].message.find(fingerprint), std::string::npos);
    ASSERT_EQ(events[0].strings.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(events[0].strings.begin() + 2, events[0].strings.begin() + 8),
              (std::vector<std::string>{(directory / "words.txt").string(), "1 line",
                                        (directory / "deny.txt").string(), "1 line", "none",
                                        "none"}));
    // With lists, the fingerprint covers what they hold, as "tolvanic policy --fingerprint"
    // gives it; a list changed to other bytes of the same size gives another one.
    reset_params(&loaded);
    ASSERT_EQ(load_params(&loaded, &reason, policy_path.string().c_str()), 0);
    char with_lists[Sha256::hex_size];
    ASSERT_TRUE(policy_fingerprint_with_lists(&loaded, with_lists, nullptr));
    free_params(&loaded);
    EXPECT_EQ(events[0].strings[0], with_lists);
    write_file(directory / "words.txt", "tangerinf\n");
    file.touch();
    clock.now += package::longest_retry_ms;
    EXPECT_TRUE(judge(strong));
    events = log.take(EventKind::policy_loaded);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].strings[0], with_lists);
    EXPECT_NE(events[0].strings[0], fingerprint);
}

// A list too big to index is not read line by line for every password: that step refuses,
// and the load's event says why; a password refused earlier keeps its own reason.
TEST(PolicyJudgeLists, AListTooBigToHoldIsRefusedNotReadAtEveryCall) {
    ScratchFolder scratch{"package-oversized"};
    const std::filesystem::path policy = scratch.folder() / "tolvanic.conf";
    const std::filesystem::path words = scratch.folder() / "words.txt";
    std::string lines;
    for (int i = 0; i < 200000; ++i)
        lines += "word" + std::to_string(i * 7919) + "\n";
    write_file(words, lines);
    write_file(policy, std::string(default_policy) + "wordlist=" + words.string() + "\n");
    FakeSeams fakes(policy.string());
    package::Seams seams = fakes.seams();
    seams.list_memory_limit = 1 << 20;
    package::PasswordJudge judge(seams, "9.8.7");
    auto verdict = [&](const std::u16string &password) {
        return judge.judge(wide(u"alice"), wide(u""), wide(password));
    };
    EXPECT_FALSE(verdict(strong));
    std::vector<Event> events = fakes.log.take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, EventKind::policy_loaded);
    EXPECT_NE(events[0].message.find("Word list state: too large to hold in memory (its index "
                                     "may take 1 MiB); every password is refused until it is "
                                     "smaller"),
              std::string::npos)
        << events[0].message;
    EXPECT_NE(events[1].message.find(": check failed"), std::string::npos) << events[1].message;
    EXPECT_FALSE(verdict(u"x9$"));
    events = fakes.log.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].message.find(": too short"), std::string::npos) << events[0].message;

    // Smaller again, it is indexed and judged at the next call.
    write_file(words, "tangerine\n");
    fakes.files.touch();
    EXPECT_TRUE(verdict(strong));
}

// A start event that the log could not take yet (it is not running while the system starts)
// is written before the next event.
TEST_F(PolicyJudgeTest, AStartEventThatCouldNotBeWrittenComesWithTheNextEvent) {
    log.fail = true;
    judge_.start();
    log.fail = false;
    EXPECT_TRUE(log.take().empty());
    EXPECT_TRUE(judge(strong));
    EXPECT_TRUE(log.take().empty());
    EXPECT_FALSE(judge(u"x9$"));
    std::vector<Event> events = log.take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, EventKind::started);
    EXPECT_EQ(events[1].kind, EventKind::refused);
}

// A list file or filter that is not on a local fixed disk makes the policy fail to load, with
// its own reason; mended, the policy holds again.
TEST_F(PolicyJudgeTest, FilesOffTheLocalDisksDoNotLoad) {
    for (const char *option : {"wordlist=", "denylist=", "filter="}) {
        SCOPED_TRACE(option);
        write_file(policy_path, std::string(default_policy) + option + "//server/share/list.txt\n");
        file.touch();
        log.take();
        EXPECT_FALSE(judge(strong));
        std::vector<Event> failures = log.take(EventKind::policy_failure);
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(first_line(failures[0].message),
                  std::string("The password policy cannot be loaded, so every password is refused "
                              "until it can: Error opening \"//server/share/list.txt\": ") +
                      not_local_detail);
        write_file(policy_path, default_policy);
        file.touch();
        EXPECT_TRUE(judge(strong));
    }
}

// The events of a load are written after its lock is released: an event log that waits for
// another call that must load does not hold the package up.
TEST_F(PolicyJudgeTest, NoEventIsWrittenWhileTheLoadLockIsHeld) {
    std::atomic<bool> finished{false};
    bool inside = false;
    log.on_write = [&](EventKind kind) {
        if (kind != EventKind::policy_loaded || inside)
            return;
        inside = true;
        file.touch();
        clock.now += package::settle_ms;
        std::thread other([&] {
            judge(strong);
            finished = true;
        });
        for (int i = 0; i < 500 && !finished; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(finished) << "the other call waited on the load lock";
        other.join();
    };
    EXPECT_TRUE(judge(strong));
    EXPECT_TRUE(finished);
}

// While one call reads a changed policy, the others are judged by the policy before it instead
// of waiting; with no usable policy before, they wait.
TEST_F(PolicyJudgeTest, ThePolicyBeforeServesWhileAChangedOneIsRead) {
    EXPECT_TRUE(judge(strong));
    write_file(policy_path, long_policy);
    file.touch();
    std::atomic<bool> loading{false}, release{false};
    fakes.paths.on_refuse = [&](const char *) {
        loading = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    std::thread reader([&] { EXPECT_FALSE(judge(strong)); });
    while (!loading)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    fakes.paths.on_refuse = nullptr;
    EXPECT_TRUE(judge(strong));  // the policy before, at once
    release = true;
    reader.join();
    EXPECT_FALSE(judge(strong));
    EXPECT_TRUE(judge(strong_long));
}

// A policy file written just before it was read is read once more when its time has settled,
// so that a second write in the same tick of the file system's clock still holds; being the
// same, it is not logged again.
TEST_F(PolicyJudgeTest, AFreshlyWrittenPolicyIsReadOnceMoreLater) {
    file.from_disk = true;
    write_file(policy_path, default_policy);
    EXPECT_TRUE(judge(strong));
    EXPECT_EQ(judge_.load_count(), 1u);
    EXPECT_EQ(log.take(EventKind::policy_loaded).size(), 1u);
    clock.now += package::settle_ms;
    EXPECT_TRUE(judge(strong));
    EXPECT_EQ(judge_.load_count(), 2u);
    EXPECT_TRUE(log.take().empty());
    clock.now += package::settle_ms;
    EXPECT_TRUE(judge(strong));
    EXPECT_EQ(judge_.load_count(), 2u);
}

// Every file the policy was read from is watched, nested ones too: an edit of a nested file
// holds at the next call without the main file being touched, and the load's event names them.
TEST_F(PolicyJudgeTest, AnEditOfANestedPolicyFileHoldsAtTheNextCall) {
    const std::filesystem::path shared = directory / "shared.conf";
    const std::filesystem::path inner = directory / "inner.conf";
    write_file(inner, "max=127\n");
    write_file(shared, "min=disabled,24,11,8,7\nconfig=" + inner.string() + "\n");
    write_file(policy_path, "# points to the shared policy\nconfig=" + shared.string() + "\n");
    file.touch();
    EXPECT_TRUE(judge(strong));
    std::vector<Event> loaded = log.take(EventKind::policy_loaded);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_NE(loaded[0].message.find("Read from \"" + policy_path.string() + "\", \"" +
                                     shared.string() + "\", \"" + inner.string() + "\".\n"),
              std::string::npos)
        << loaded[0].message;

    replace_file(inner, long_policy);  // two levels down; the main file's stamp stays
    hold_still();
    EXPECT_FALSE(judge(strong));
    EXPECT_TRUE(judge(strong_long));
    replace_file(shared, "min=disabled,24,11,8,7\n");  // the inner one no longer read
    hold_still();
    EXPECT_TRUE(judge(strong));
    const unsigned long loads = judge_.load_count();
    replace_file(inner, "max=8\n");
    hold_still();
    EXPECT_TRUE(judge(strong));
    EXPECT_EQ(judge_.load_count(), loads);
}

// A policy file named off the local disks is not opened: the load fails with its reason.
TEST_F(PolicyJudgeTest, ANestedPolicyOffTheLocalDisksDoesNotLoad) {
    std::vector<std::string> asked;
    fakes.paths.on_refuse = [&](const char *path) { asked.push_back(path); };
    write_file(policy_path, std::string(default_policy) + "config=//server/share/shared.conf\n");
    file.touch();
    EXPECT_FALSE(judge(strong));
    std::vector<Event> failures = log.take(EventKind::policy_failure);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].message.find("Error opening \"//server/share/shared.conf\": " +
                                       std::string(not_local_detail)),
              std::string::npos)
        << failures[0].message;
    EXPECT_EQ(asked, (std::vector<std::string>{policy_path.string(), "//server/share/shared.conf"}));
}


// The load's event tells whether the filter can be used and how many entries it has; a
// replaced filter is logged too, since every lookup reads the new one.
TEST_F(PolicyJudgeTest, TheFilterIsToldInTheLoadEvent) {
    const std::filesystem::path filter = directory / "known.tvk";
    write_file(policy_path, std::string(default_policy) + "filter=" + filter.string() + "\n");
    file.touch();
    EXPECT_FALSE(judge(strong));
    std::vector<Event> loaded = log.take(EventKind::policy_loaded);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_NE(loaded[0].message.find("\nFilter: " + filter.string() +
                                     "\nFilter state: it cannot be used: the file cannot be "
                                     "opened; every password is refused until it can\n"),
              std::string::npos)
        << loaded[0].message;
    write_file(filter, small_filter(0));
    EXPECT_TRUE(judge(strong));
    loaded = log.take(EventKind::policy_loaded);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_NE(loaded[0].message.find("\nFilter state: 0 entries\n"), std::string::npos)
        << loaded[0].message;
    replace_file(filter, small_filter(3));
    EXPECT_TRUE(judge(strong));
    loaded = log.take(EventKind::policy_loaded);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_NE(loaded[0].message.find("\nFilter state: 3 entries\n"), std::string::npos)
        << loaded[0].message;
    EXPECT_TRUE(judge(strong));
    EXPECT_TRUE(log.take().empty());
}

// A list rewritten in place is empty or half written for a moment: while it changes, the
// policy before serves with the list as it was read, and the new content holds once the list
// has held still. A list that keeps changing is not read at every call meanwhile.
TEST_F(PolicyJudgeTest, AListStillChangingLeavesThePolicyBeforeServing) {
    const std::filesystem::path deny = directory / "deny.txt";
    write_file(deny, "x9$Qv!2mZr#T\n");
    write_file(policy_path, std::string(default_policy) + "denylist=" + deny.string() + "\n");
    file.touch();
    ASSERT_FALSE(judge(strong));
    const std::size_t held = judge_.lists_held();
    log.take();
    for (const char *moment : {"", "x9$Q", "tangerine\n"}) {
        SCOPED_TRACE(moment);
        write_file(deny, moment);  // in place: the same file, its content changing
        EXPECT_FALSE(judge(strong)) << "the list read while it changed";
        EXPECT_EQ(judge_.lists_held(), held) << "read while it changed";
    }
    EXPECT_TRUE(log.take(EventKind::policy_loaded).empty());
    hold_still();
    EXPECT_TRUE(judge(strong));
    EXPECT_FALSE(judge(u"tangerine"));
    EXPECT_EQ(log.take(EventKind::policy_loaded).size(), 1u);
}

// The lists are read when they change, not at every call: a changed list holds at the next
// call; one that cannot be read refuses every password, is tried again after the pauses of a
// failed load, and holds again once it is back; each change is logged with the list's lines.
TEST_F(PolicyJudgeTest, ListsAreReadWhenTheyChange) {
    const std::filesystem::path words = directory / "words.txt";
    write_file(words, "Zq8#Lm2!Vx7k\n");
    write_file(policy_path, std::string(default_policy) + "wordlist=" + words.string() + "\n");
    file.touch();
    EXPECT_FALSE(judge(u"Zq8#Lm2!Vx7k"));
    EXPECT_TRUE(judge(strong));
    // Once the file system's clock has moved past the list's own time (a list written in the
    // same tick as it was read is read once more), it is not read again.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(judge(strong));
    const unsigned long settled = judge_.load_count();
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(judge(strong));
    EXPECT_EQ(judge_.load_count(), settled);
    log.take();

    replace_file(words, "Zq8#Lm2!Vx7k\nx9$Qv!2mZr#T\nthird\n");
    hold_still();
    EXPECT_FALSE(judge(strong));
    std::vector<Event> loaded = log.take(EventKind::policy_loaded);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_NE(loaded[0].message.find("\nWord list state: 3 lines\nDeny list: none\n"),
              std::string::npos)
        << loaded[0].message;

    std::filesystem::remove(words);
    EXPECT_FALSE(judge(strong_long));
    loaded = log.take(EventKind::policy_loaded);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_NE(loaded[0].message.find("\nWord list state: it cannot be read; every password is "
                                     "refused until it can\nDeny list: none\n"),
              std::string::npos)
        << loaded[0].message;
    // Not read again at every call, but after pauses or when its file changes; back again, it
    // holds.
    const unsigned long loads = judge_.load_count();
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(judge(strong_long));
    EXPECT_EQ(judge_.load_count(), loads);
    clock.now += package::first_retry_ms;
    EXPECT_FALSE(judge(strong_long));
    EXPECT_EQ(judge_.load_count(), loads + 1);
    write_file(words, "Zq8#Lm2!Vx7k\n");
    EXPECT_TRUE(judge(strong_long));  // its file changed: read again at once
    EXPECT_FALSE(judge(u"Zq8#Lm2!Vx7k"));
    EXPECT_EQ(log.take(EventKind::policy_loaded).size(), 1u);
}

}  // namespace

namespace {

// Pilot mode: the policy judges and every refusal is logged, marked as not enforced, but the
// password is accepted; a policy that fails to load accepts only when "mode=pilot" was read
// before the failure. An older file's "enforce=none" still means nothing to the package.
TEST_F(PolicyJudgeTest, PilotModeLogsWhatItWouldRefuseAndAcceptsIt) {
    const struct {
        const char *name;
        std::string policy;
        bool loads, pilot;
    } cases[] = {
        {"pilot", "mode=pilot\nmin=disabled,24,11,8,7\n", true, true},
        {"pilot, then a word this version does not know", "mode=pilot\nfuture_word=1\n", false,
         true},
        {"pilot, then a bad line", "mode=pilot\nmax=20\rmin=1\n", false, true},
        {"a word this version does not know, then pilot", "future_word=1\nmode=pilot\n", false,
         false},
        {"pilot taken back", "mode=pilot\nmode=enforce\n", true, false},
        {"enforce=none of an older file", "enforce=none\n", true, false},
        {"broken", "bogus\n", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(policy_path, c.policy);
        file.touch();
        clock.now += package::longest_retry_ms;  // a failure before is tried again at once
        log.take();
        EXPECT_EQ(judge(u"x"), c.pilot);
        EXPECT_EQ(judge(strong), c.loads || c.pilot);
        const std::vector<Event> events = log.take();
        const auto has = [&](EventKind kind, const char *text) {
            return std::any_of(events.begin(), events.end(), [&](const Event &e) {
                return e.kind == kind && e.message.find(text) != std::string::npos;
            });
        };
        EXPECT_TRUE(has(c.loads ? EventKind::policy_loaded : EventKind::policy_failure,
                        c.loads ? (c.pilot ? "\nMode: pilot (mode=pilot)" : "\nMode: enforce")
                                : (c.pilot ? "so in pilot mode (mode=pilot was read before the "
                                             "failure) every password is accepted"
                                           : "so every password is refused until it can")))
            << c.name;
        EXPECT_TRUE(has(EventKind::refused,
                        c.pilot ? "\nEnforcement: not enforced (pilot mode): the password was "
                                  "accepted\n"
                                : "\nEnforcement: enforced: the password was refused\n"));
        for (const Event &e : events) {
            if (e.kind == EventKind::refused) {
                EXPECT_EQ(e.message.find("pilot") != std::string::npos, c.pilot) << e.message;
            }
        }
    }
}

// A fault in pilot mode refuses nothing either.
TEST_F(PolicyJudgeTest, PilotModeAcceptsWhatAFaultStopped) {
    write_file(policy_path, "mode=pilot\n");
    file.touch();
    EXPECT_TRUE(judge(strong));
    log.take();
    arm_fault(Phase::judging, 0xC0000005);
    EXPECT_TRUE(judge(strong));
    const std::vector<Event> refusals = log.take(EventKind::refused);
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0].strings.at(2), "not enforced (pilot mode): the password was accepted")
        << refusals[0].message;
    write_file(policy_path, default_policy);
    file.touch();
    arm_fault(Phase::judging, 0xC0000005);
    EXPECT_FALSE(judge(strong));
}

}  // namespace

namespace {

// A word list of one generation: numbered words of the same length in every generation, and
// a marker line that the lists of odd generations hold and those of even ones do not (a
// password equal to it is refused by the odd ones alone).
constexpr char odd_marker[] = "Qxzvbk#7Jw";
const std::u16string odd_marker_password = u"Qxzvbk#7Jw";
std::string generation_list(int generation, int count) {
    std::string lines = generation % 2 != 0 ? std::string(odd_marker) + "\n" : "Pmrtyd#8Kv\n";
    for (int i = 0; i < count; ++i)
        lines += "word" + std::to_string(generation) + "x" + std::to_string(i * 7919) + "\n";
    return lines;
}

// What the index of a list takes, and the least limit within which it is indexed.
struct ListCost {
    std::size_t memory, least_limit;
};
ListCost list_cost(ListKind kind, const std::filesystem::path &path) {
    ListIndexOptions options;
    options.settle_seconds = 0;
    auto build = [&](std::size_t limit) {
        options.memory_limit = limit;
        return ListIndexHandle(build_list_index(kind, path.string().c_str(), options));
    };
    const std::size_t memory = list_index_figures(build(list_index_default_limit).get()).memory;
    std::size_t low = 1, high = list_index_default_limit;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (list_index_figures(build(middle).get()).state == ListIndexState::ready)
            high = middle;
        else
            low = middle + 1;
    }
    return {memory, low};
}

// A policy that names a word list and a deny list, and judges over it with the list bounds a
// test sets.
class ListBounds : public ::testing::Test {
  protected:
    ListBounds() {
        write_file(words, generation_list(1, word_lines));
        std::string denied;
        for (int i = 0; i < deny_lines; ++i)
            denied += "deny" + std::to_string(i * 7919) + "\n";
        write_file(deny, denied);
        write_file(policy, std::string(default_policy) + "wordlist=" + words.string() +
                               "\ndenylist=" + deny.string() + "\n");
        // Read when they are old enough not to be read again at the first load's recheck, and
        // past the tick of the file system's clock that wrote them (a list read within that
        // tick is read again at the next look).
        fakes.clock.now += package::settle_ms;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One list's limit and the bound of them all; 0: the package's own.
    package::Seams seams(std::size_t one_list = 0, std::size_t all_lists = 0) {
        package::Seams made = fakes.seams();
        made.hold_still_ms = 0;
        if (one_list != 0)
            made.list_memory_limit = one_list;
        if (all_lists != 0)
            made.lists_memory_limit = all_lists;
        return made;
    }
    // What the fixture's lists cost, the same in every test: measured once.
    static ListCost cost(ListKind kind, const std::filesystem::path &path) {
        static std::optional<ListCost> costs[2];
        std::optional<ListCost> &known = costs[kind == ListKind::word_list ? 0 : 1];
        if (!known)
            known = list_cost(kind, path);
        return *known;
    }
    static bool verdict(package::PasswordJudge &judge, const std::u16string &password) {
        return judge.judge(wide(u"alice"), wide(u""), wide(password));
    }
    // The word list changed to the next generation, and read at the next call.
    void next_words(int generation) {
        replace_file(words, generation_list(generation, word_lines));
        fakes.clock.now += package::settle_ms + package::longest_retry_ms;
    }

    static constexpr int word_lines = 5000;
    static constexpr int deny_lines = 20000;
    ScratchFolder scratch{"package-lists"};
    std::filesystem::path policy = scratch.folder() / "tolvanic.conf";
    std::filesystem::path words = scratch.folder() / "words.txt";
    std::filesystem::path deny = scratch.folder() / "deny.txt";
    FakeSeams fakes{policy.string()};
};

// With a word list and a deny list each most of one list's limit, a changed list is read
// beside the two that serve, within the package's bound: the bound counts both lists of both
// policies. A bound that counted one list twice would leave too little room (the case below).
TEST_F(ListBounds, TwoLargeListsAreReadAgainBesideThoseThatServe) {
    const ListCost word = cost(ListKind::word_list, words);
    const ListCost denied = cost(ListKind::deny_list, deny);
    const std::size_t one_list = std::max(word.least_limit, denied.least_limit);
    ASSERT_GT(word.memory + denied.memory + word.least_limit, 2 * one_list)
        << "the lists are too small to show it";
    package::PasswordJudge judge(seams(one_list, package::lists_memory_bound(one_list)), "9.8.7");
    ASSERT_TRUE(verdict(judge, strong));
    EXPECT_FALSE(verdict(judge, odd_marker_password));
    const std::size_t held = judge.lists_held();
    fakes.log.take();
    for (int generation = 2; generation < 5; ++generation) {
        SCOPED_TRACE(generation);
        next_words(generation);
        EXPECT_TRUE(verdict(judge, strong));
        EXPECT_EQ(verdict(judge, odd_marker_password), generation % 2 == 0) << "the new list";
        EXPECT_EQ(judge.lists_held(), held);
        const std::vector<Event> events = fakes.log.take();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events[0].kind, EventKind::policy_loaded);
        ASSERT_EQ(events[0].strings.size(), 10u);
        EXPECT_EQ(events[0].strings[3], std::to_string(word_lines + 1) + " lines");
    }
}

// A change whose lists do not fit into what the package's lists have left beside those of the
// policy that serves is not taken: that policy serves on (no password gets "check failed"),
// within the bound, and the event log says so once; it is tried again after pauses, and taken
// as soon as it fits. At the first load, with no policy before it, a list that does not fit
// refuses every password, and the load's event says why.
TEST_F(ListBounds, AChangeThatDoesNotFitLeavesThePolicyBeforeServing) {
    const ListCost word = cost(ListKind::word_list, words);
    const ListCost denied = cost(ListKind::deny_list, deny);
    const std::size_t one_list = std::max(word.least_limit, denied.least_limit);
    const std::size_t bound = 2 * one_list;
    ASSERT_GT(word.memory + denied.memory + word.least_limit, bound);
    package::PasswordJudge judge(seams(one_list, bound), "9.8.7");
    ASSERT_TRUE(verdict(judge, strong));
    const std::size_t held = judge.lists_held();
    const unsigned long loads = judge.load_count();
    fakes.log.take();

    next_words(2);
    EXPECT_TRUE(verdict(judge, strong)) << "the policy before serves";
    EXPECT_FALSE(verdict(judge, odd_marker_password)) << "with its own word list";
    EXPECT_EQ(judge.lists_held(), held) << "the change's index let go";
    EXPECT_EQ(judge.load_count(), loads);
    std::vector<Event> events = fakes.log.take();
    ASSERT_EQ(events.size(), 2u);  // the failure, then the refusal of the marker
    EXPECT_EQ(events[0].kind, EventKind::policy_failure);
    EXPECT_EQ(first_line(events[0].message),
              "The password policy cannot be loaded, so the policy loaded before it keeps "
              "judging every password until it can: the word list \"" + words.string() +
                  "\" does not fit into the memory left to the package's lists (" +
                  std::to_string(bound >> 20) + " MiB for all of them together, those of the "
                  "policy that serves included; " + std::to_string((bound - held) >> 20) +
                  " MiB were left)");
    EXPECT_NE(events[1].message.find("based on a word list entry"), std::string::npos);

    // Tried again after the pauses, without a new event while the files are the same.
    for (std::uint64_t pause : {package::first_retry_ms, 2 * package::first_retry_ms}) {
        fakes.clock.now += pause;
        EXPECT_TRUE(verdict(judge, strong));
        EXPECT_LE(judge.lists_held(), bound);
        EXPECT_TRUE(fakes.log.take().empty());
    }
    // Smaller, it fits at the next call.
    replace_file(words, generation_list(2, 100));
    EXPECT_TRUE(verdict(judge, strong));
    EXPECT_TRUE(verdict(judge, odd_marker_password)) << "the new list";
    events = fakes.log.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, EventKind::policy_loaded);
    EXPECT_EQ(events[0].strings[3], "101 lines");

    // The first load: the deny list does not fit beside the word list.
    write_file(words, generation_list(1, word_lines));
    const std::size_t room = std::max(word.least_limit, word.memory + denied.least_limit / 2);
    ASSERT_LT(room - word.memory, denied.least_limit);
    package::PasswordJudge first(seams(one_list, room), "9.8.7");
    EXPECT_FALSE(verdict(first, strong));
    events = fakes.log.take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, EventKind::policy_loaded);
    EXPECT_EQ(events[0].strings[5].rfind("too large for the memory left to the package's lists (",
                                         0),
              0u)
        << events[0].strings[5];
    EXPECT_NE(events[1].message.find(": check failed"), std::string::npos) << events[1].message;
}

// A fault once a load has read the lists lets go of the snapshot it was reading: none of the
// indexes it took stay counted against the package's bound (there, they would for the life of
// the process), however often it happens; the load after it reads them again.
TEST_F(ListBounds, AFaultAfterTheListsWereReadKeepsNoneOfThem) {
    package::PasswordJudge judge(seams(), "9.8.7");
    ASSERT_TRUE(verdict(judge, strong));
    const std::size_t held = judge.lists_held();
    ASSERT_GT(held, 0u);
    for (int generation = 2; generation < 5; ++generation) {
        SCOPED_TRACE(generation);
        next_words(generation);
        arm_fault(Phase::loading, 0xC0000005, 2);  // past the start and the policy file
        EXPECT_FALSE(verdict(judge, strong));
        EXPECT_EQ(armed_phase, -1) << "the fault point after the lists was not reached";
        // The failed snapshot that serves now holds no list, and nothing else holds one.
        EXPECT_EQ(judge.lists_held(), 0u);
        fakes.clock.now += package::fault_first_retry_ms;
        EXPECT_TRUE(verdict(judge, strong));
        EXPECT_EQ(judge.lists_held(), held);
        EXPECT_EQ(verdict(judge, odd_marker_password), generation % 2 == 0);
    }
}

}  // namespace

namespace {

// A load that fails once it has read a list (memory lacking for the next one) keeps none of
// them: the failed policy that serves judges by no list, and what it would hold stays counted
// against the package's bound until a load succeeds.
TEST_F(ListBounds, ALoadThatFailsKeepsNoneOfItsLists) {
    long needed = 0;
    {
        package::PasswordJudge judge(seams(), "9.8.7");
        set_alloc_failure(-1);
        ASSERT_TRUE(verdict(judge, strong));
        needed = engine_alloc_count();
    }
    int failed_loads = 0;
    for (long n = 0; n < needed; ++n) {
        package::PasswordJudge judge(seams(), "9.8.7");
        fakes.log.take();
        set_single_alloc_failure(n);
        const bool accepted = verdict(judge, strong);
        set_alloc_failure(-1);
        if (fakes.log.take(EventKind::policy_failure).empty())
            continue;
        ++failed_loads;
        EXPECT_FALSE(accepted) << "allocation " << n << " failing";
        EXPECT_EQ(judge.lists_held(), 0u) << "allocation " << n << " failing";
    }
    EXPECT_GT(failed_loads, 0);
}

}  // namespace
