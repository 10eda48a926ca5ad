#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/alloc.h"
#include "package/judge.h"
#include "tests/package/fakes.h"

using namespace package_testing;
using package::EventKind;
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
          file(policy_path.string()) {
        write_file(policy_path, default_policy);
    }

    bool judge(const std::u16string &password, const std::u16string &account = u"alice",
               const std::u16string &full_name = u"Alice Liddell") {
        return judge_.judge(wide(account), wide(full_name), wide(password));
    }

    ScratchFolder scratch{"package"};
    std::filesystem::path directory;
    std::filesystem::path policy_path;
    FakePolicyFile file;
    FakeClock clock;
    RecordingLog log;
    Latin1Converter converter;
    package::PasswordJudge judge_{file, clock, log, converter};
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
        std::vector<Event> events = log.take();
        if (c.reason == nullptr) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, EventKind::refused);
        std::string account(c.account.begin(), c.account.end());
        account.resize(std::min(account.size(), package::account_shown_limit));
        EXPECT_EQ(events[0].message,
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
    ASSERT_GE(events.size(), 3u);
    for (const Event &event : events) {
        EXPECT_EQ(event.message.find("Secret#2Qz!"), std::string::npos) << event.message;
        EXPECT_EQ(event.message.find("p4ssw0rd"), std::string::npos) << event.message;
        EXPECT_EQ(event.message.find("\"sec\""), std::string::npos) << event.message;
    }
}

TEST_F(PolicyJudgeTest, AccountNamesAreShownPrintableAndBounded) {
    EXPECT_FALSE(judge(u"x", u"eve\r\nPassword accepted for account \"root\"", u""));
    EXPECT_FALSE(judge(u"x", std::u16string(1000, u'n'), u""));
    const auto events = log.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].message,
              "Password refused for account \"eve??Password accepted for account \"root\"\": too short");
    EXPECT_EQ(events[1].message, "Password refused for account \"" +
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
            EXPECT_EQ(events[i].message, std::string("Password refused for account \"alice\": ") +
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
    EXPECT_TRUE(judge(strong));
    EXPECT_EQ(judge_.load_count(), 2u);
}

TEST_F(PolicyJudgeTest, AChangedPolicyTakesEffectAtTheNextCall) {
    file.from_disk = true;
    EXPECT_TRUE(judge(strong));
    replace_file(policy_path, long_policy);
    EXPECT_FALSE(judge(strong));
    EXPECT_TRUE(judge(strong_long));
    // Rewritten in place with another length, too.
    write_file(policy_path, std::string(default_policy) + "# longer\n");
    EXPECT_TRUE(judge(strong));
    EXPECT_EQ(judge_.load_count(), 3u);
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
    EXPECT_TRUE(log.events().empty());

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
    auto events = log.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].message.find(": too long"), std::string::npos);
}

TEST_F(PolicyJudgeTest, AFailedConversionRefuses) {
    converter.fail = true;
    EXPECT_FALSE(judge(strong));
    auto events = log.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "Password refused for account \"\": check failed");
}

TEST_F(PolicyJudgeTest, MissingTextsAreJudgedAsEmpty) {
    const WideText none{nullptr, 0};
    EXPECT_FALSE(judge_.judge(none, none, none));
    EXPECT_TRUE(judge_.judge(none, none, wide(strong)));
    auto events = log.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "Password refused for account \"\": too short");
}

// Whichever allocation fails, the password is refused: nothing fails open.
TEST_F(PolicyJudgeTest, EveryAllocationFailureRefuses) {
    long needed = 0;
    {
        package::PasswordJudge fresh(file, clock, log, converter);
        set_alloc_failure(-1);
        EXPECT_TRUE(fresh.judge(wide(u"alice"), wide(u"Alice Liddell"), wide(strong)));
        needed = engine_alloc_count();
    }
    ASSERT_GT(needed, 3);
    for (long n = 0; n < needed; ++n) {
        SCOPED_TRACE(n);
        package::PasswordJudge fresh(file, clock, log, converter);
        set_single_alloc_failure(n);
        EXPECT_FALSE(fresh.judge(wide(u"alice"), wide(u"Alice Liddell"), wide(strong)));
        set_alloc_failure(-1);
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

}  // namespace

