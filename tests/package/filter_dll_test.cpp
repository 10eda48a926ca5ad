// The real tolvanic_win.dll, loaded as the security authority loads it and called through its
// exports, under Wine or Windows. The policy file is the one in the System directory; whatever
// was there before is put back at the end, as is the event source's registry key.
#include <gtest/gtest.h>

#include <windows.h>
#include <winternl.h>
#include <psapi.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using InitializeChangeNotifyFn = BOOLEAN(NTAPI *)(void);
using PasswordFilterFn = BOOLEAN(NTAPI *)(PUNICODE_STRING, PUNICODE_STRING, PUNICODE_STRING, BOOLEAN);
using PasswordChangeNotifyFn = NTSTATUS(NTAPI *)(PUNICODE_STRING, ULONG, PUNICODE_STRING);

constexpr char event_source_key[] =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\tolvanic_win";

constexpr char default_policy[] = "min=disabled,24,11,8,7\nmax=127\n";
constexpr char long_policy[] = "min=disabled,24,20,20,20\n";
const std::wstring strong = L"x9$Qv!2mZr#T";
const std::wstring strong_long = L"x9$Qv!2mZr#T7&kWq%3Y";

std::string policy_path() {
    char directory[MAX_PATH];
    const UINT length = GetSystemDirectoryA(directory, MAX_PATH);
    EXPECT_TRUE(length > 0 && length < MAX_PATH);
    return std::string(directory) + "\\tolvanic.conf";
}

std::optional<std::string> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Written beside it and moved into place, as the configuration program replaces it.
void place_policy(const std::string &content) {
    const std::string path = policy_path();
    const std::string temporary = path + ".tmp";
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << content;
    ASSERT_TRUE(MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
        << GetLastError();
}

bool key_exists(const char *name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, name, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// A text as the security authority passes it: Length in bytes, no terminator after it. Behind
// the text the buffer goes on with `beyond`, which a reader that ignores Length would take in.
struct Text {
    explicit Text(const std::wstring &text, const std::wstring &beyond = L"") : chars(text + beyond) {
        value.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
        value.MaximumLength = static_cast<USHORT>(chars.size() * sizeof(wchar_t));
        value.Buffer = chars.data();
    }
    Text(const Text &) = delete;
    std::wstring chars;
    UNICODE_STRING value;
    PUNICODE_STRING get() { return &value; }
};

class FilterDllTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        saved_policy_ = read_file(policy_path());
        had_event_source_ = key_exists(event_source_key);
        module_ = LoadLibraryA(TOLVANIC_FILTER_DLL);
        ASSERT_NE(module_, nullptr) << GetLastError();
        initialize_ = reinterpret_cast<InitializeChangeNotifyFn>(
            reinterpret_cast<void *>(GetProcAddress(module_, "InitializeChangeNotify")));
        filter_ = reinterpret_cast<PasswordFilterFn>(
            reinterpret_cast<void *>(GetProcAddress(module_, "PasswordFilter")));
        notify_ = reinterpret_cast<PasswordChangeNotifyFn>(
            reinterpret_cast<void *>(GetProcAddress(module_, "PasswordChangeNotify")));
    }
    static void TearDownTestSuite() {
        if (module_ != nullptr)
            FreeLibrary(module_);
        const std::string path = policy_path();
        if (saved_policy_)
            std::ofstream(path, std::ios::binary | std::ios::trunc) << *saved_policy_;
        else
            DeleteFileA(path.c_str());
        if (!had_event_source_)
            RegDeleteKeyA(HKEY_LOCAL_MACHINE, event_source_key);
    }
    void SetUp() override {
        ASSERT_NE(initialize_, nullptr);
        ASSERT_NE(filter_, nullptr);
        ASSERT_NE(notify_, nullptr);
        place_policy(default_policy);
    }

    static bool judge(const std::wstring &password, const std::wstring &account = L"alice",
                      const std::wstring &full_name = L"Alice Liddell") {
        Text a(account), f(full_name), p(password);
        return filter_(a.get(), f.get(), p.get(), TRUE) != FALSE;
    }

    static inline std::optional<std::string> saved_policy_;
    static inline bool had_event_source_ = false;
    static inline HMODULE module_ = nullptr;
    static inline InitializeChangeNotifyFn initialize_ = nullptr;
    static inline PasswordFilterFn filter_ = nullptr;
    static inline PasswordChangeNotifyFn notify_ = nullptr;
};

TEST_F(FilterDllTest, InitialisationAndNotificationSucceed) {
    EXPECT_EQ(initialize_(), TRUE);
    Text user(L"alice"), password(strong);
    EXPECT_EQ(notify_(user.get(), 1001, password.get()), 0);
    EXPECT_EQ(notify_(nullptr, 0, nullptr), 0);
}

TEST_F(FilterDllTest, JudgesUnderTheSystemPolicy) {
    EXPECT_TRUE(judge(strong));
    EXPECT_FALSE(judge(L"x9$Qv!"));
    EXPECT_FALSE(judge(L"alexandria#7Q", L"alexandria"));
    EXPECT_FALSE(judge(L"liddell#7Q", L"alice", L"Alice Liddell"));
    Text a(L"alice"), f(L""), p(strong);
    EXPECT_NE(filter_(a.get(), f.get(), p.get(), FALSE), FALSE);
    // The first refusal registered the event source with the log, its messages in the DLL.
    if (!had_event_source_) {
        char expected[MAX_PATH];
        ASSERT_GT(GetModuleFileNameA(module_, expected, MAX_PATH), 0u);
        char found[MAX_PATH] = "";
        DWORD size = sizeof found;
        EXPECT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, event_source_key, "EventMessageFile",
                               RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, found, &size),
                  ERROR_SUCCESS);
        EXPECT_STREQ(found, expected);
    }
    EXPECT_TRUE(key_exists(event_source_key));
}

TEST_F(FilterDllTest, AChangedPolicyTakesEffectAtTheNextCall) {
    EXPECT_TRUE(judge(strong));
    place_policy(long_policy);
    EXPECT_FALSE(judge(strong));
    EXPECT_TRUE(judge(strong_long));
    place_policy(default_policy);
    EXPECT_TRUE(judge(strong));
}

TEST_F(FilterDllTest, ABrokenOrMissingPolicyRefuses) {
    place_policy("min=disabled,24,11,8,7\nbogus=1\n");
    EXPECT_FALSE(judge(strong));
    EXPECT_FALSE(judge(strong_long));
    ASSERT_TRUE(DeleteFileA(policy_path().c_str()));
    EXPECT_FALSE(judge(strong));
    place_policy(default_policy);
    EXPECT_TRUE(judge(strong));
}

TEST_F(FilterDllTest, UnusualTextsNeverCrashAndNeverPass) {
    // Beyond Length the buffer holds what would make the password strong.
    {
        Text a(L"alice"), f(L""), p(L"x9$Q", L"v!2mZr#T");
        EXPECT_EQ(filter_(a.get(), f.get(), p.get(), TRUE), FALSE);
    }
    // An odd Length ends before the last whole character.
    {
        Text a(L"alice"), f(L""), p(strong);
        p.value.Length = static_cast<USHORT>(5 * sizeof(wchar_t) + 1);
        EXPECT_EQ(filter_(a.get(), f.get(), p.get(), TRUE), FALSE);
        p.value.Length = static_cast<USHORT>(strong.size() * sizeof(wchar_t) + 1);
        EXPECT_NE(filter_(a.get(), f.get(), p.get(), TRUE), FALSE);
    }
    // Missing names, a missing password, a buffer that is null.
    {
        Text p(strong);
        EXPECT_NE(filter_(nullptr, nullptr, p.get(), TRUE), FALSE);
        EXPECT_EQ(filter_(nullptr, nullptr, nullptr, TRUE), FALSE);
        UNICODE_STRING empty{0, 0, nullptr};
        UNICODE_STRING lying{20, 20, nullptr};
        EXPECT_EQ(filter_(&empty, &lying, &empty, TRUE), FALSE);
        EXPECT_NE(filter_(&lying, &empty, p.get(), TRUE), FALSE);
    }
    EXPECT_FALSE(judge(L""));
    EXPECT_FALSE(judge(std::wstring(10000, L'q')));
    EXPECT_FALSE(judge(std::wstring(32767, L'q')));
    EXPECT_FALSE(judge(strong + std::wstring(1, wchar_t(0xD800))));  // a lone surrogate
    EXPECT_FALSE(judge(std::wstring(L"x9$Qv!2m") + L'\0' + L"Zr#T"));
    // A character outside the 8-bit code page cannot be judged as it is and is refused.
    const std::wstring emoji = strong + L"\U0001F600";
    EXPECT_EQ(judge(emoji), GetACP() == CP_UTF8);
    EXPECT_TRUE(judge(strong, std::wstring(32767, L'n'), std::wstring(1, wchar_t(0xDC00))));
}

// Private bytes; Wine leaves PrivateUsage at 0 but counts them as the page file usage, which
// on Windows is the same figure.
std::size_t private_bytes() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(),
                              reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters), sizeof counters))
        return 0;
    return counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
}

struct Tally {
    long calls = 0;
    long good_refused = 0;
    long bad_accepted = 0;
    long replaced = 0;  // policy replacements meanwhile
};

// 16 threads share `calls` calls, a third each with an accepted password, one based on the
// account and one too short. With `replacing`, the policy is meanwhile replaced again and
// again by one with the same verdicts, so that loads run beside the checks and every replaced
// policy must be released.
Tally run_threads(PasswordFilterFn filter, long calls, bool replacing) {
    constexpr int threads = 16;
    const std::string policies[] = {default_policy, std::string(default_policy) + "max=100\n"};
    Tally tally;
    tally.calls = calls;
    std::atomic<long> good_refused{0}, bad_accepted{0}, replaced{0};
    std::atomic<bool> done{false};
    std::thread writer([&] {
        const std::string path = policy_path();
        const std::string temporary = path + ".tmp";
        for (long i = 0; replacing && !done; ++i) {
            std::ofstream(temporary, std::ios::binary | std::ios::trunc) << policies[i % 2];
            // A load holding the file keeps it from being replaced for that moment.
            for (int attempt = 0; attempt < 100; ++attempt) {
                if (MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
                    ++replaced;
                    break;
                }
                Sleep(1);
            }
            Sleep(10);
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            Text account(L"alexandria"), full(L"Alexandria Quinn");
            Text good(strong), bad(L"alexandria#7Q"), small(L"x9$Q");
            for (long i = t; i < calls; i += threads) {
                Text &password = i % 3 == 0 ? good : i % 3 == 1 ? bad : small;
                const bool accepted =
                    filter(account.get(), full.get(), password.get(), TRUE) != FALSE;
                if (&password == &good && !accepted)
                    ++good_refused;
                if (&password != &good && accepted)
                    ++bad_accepted;
            }
        });
    for (auto &w : workers)
        w.join();
    done = true;
    writer.join();
    tally.good_refused = good_refused;
    tally.bad_accepted = bad_accepted;
    tally.replaced = replaced;
    return tally;
}

long total_calls() { return std::getenv("TOLVANIC_LONG") != nullptr ? 1000000 : 100000; }

TEST_F(FilterDllTest, ManyThreadsManyCallsNoFailureNoGrowth) {
    // Warmed up first: the policy loaded, the event source registered, the threads' runtime
    // set up once.
    EXPECT_EQ(run_threads(filter_, 3000, false).good_refused, 0);
    const std::size_t before = private_bytes();
    ASSERT_GT(before, 0u);
    const Tally tally = run_threads(filter_, total_calls(), false);
    const std::size_t after = private_bytes();
    EXPECT_EQ(tally.good_refused, 0);
    EXPECT_EQ(tally.bad_accepted, 0);
    EXPECT_LT(after, before + 4 * 1024 * 1024);
    std::printf("private bytes: %zu before, %zu after %ld calls on 16 threads\n", before, after,
                tally.calls);
}

// While the file is being replaced a load may find it held by the one who moves it: then the
// password is refused, never accepted. Once the replacing ends, all is as before.
TEST_F(FilterDllTest, ManyThreadsWhileThePolicyIsReplaced) {
    run_threads(filter_, 3000, true);
    const std::size_t before = private_bytes();
    const Tally tally = run_threads(filter_, total_calls(), true);
    const std::size_t after = private_bytes();
    EXPECT_GT(tally.replaced, 0);
    EXPECT_EQ(tally.bad_accepted, 0);
    EXPECT_LT(after, before + 4 * 1024 * 1024);
    std::printf("%ld calls while the policy was replaced %ld times: %ld accepted passwords "
                "refused meanwhile; private bytes %zu before, %zu after\n",
                tally.calls, tally.replaced, tally.good_refused, before, after);
    bool accepted = false;
    for (int i = 0; i < 700 && !accepted; ++i) {
        accepted = judge(strong);
        if (!accepted)
            Sleep(10);
    }
    EXPECT_TRUE(accepted);
}

}  // namespace
