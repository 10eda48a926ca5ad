// The real tolvanic_win.dll under load: 32 threads call PasswordFilter while another thread
// rewrites, truncates, deletes and restores the policy file and its word list. No weak password
// may be accepted, nothing may crash, and the private bytes may not keep growing. It runs 20
// seconds (TOLVANIC_LONG: 5 minutes; TOLVANIC_PACKAGE_SECONDS: any number).
#include <gtest/gtest.h>

#include <windows.h>
#include <psapi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/package/dll_harness.h"

using namespace dll_testing;

namespace {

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

int seconds_to_run() {
    if (const char *seconds = std::getenv("TOLVANIC_PACKAGE_SECONDS"))
        return std::atoi(seconds);
    return std::getenv("TOLVANIC_LONG") != nullptr ? 300 : 20;
}

std::string temporary_folder() {
    char folder[MAX_PATH];
    EXPECT_GT(GetTempPathA(MAX_PATH, folder), 0u);
    return folder;
}

// Rewritten in place, as an editor that keeps the file does it: between the truncation and
// the end of the writing, a reader may find it empty or cut short.
bool rewrite_in_place(const std::string &path, const std::string &content, bool truncate_only) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    SetEndOfFile(file);
    bool ok = true;
    if (!truncate_only) {
        // In two pieces, so that a reader can see the first alone.
        const std::size_t half = content.size() / 2;
        DWORD written = 0;
        ok = WriteFile(file, content.data(), static_cast<DWORD>(half), &written, nullptr) != FALSE;
        Sleep(1);
        ok = ok && WriteFile(file, content.data() + half, static_cast<DWORD>(content.size() - half),
                             &written, nullptr) != FALSE;
    }
    CloseHandle(file);
    return ok;
}

class FilterDllLoad : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        saved_policy_.emplace();
        dll_.load(TOLVANIC_FILTER_DLL);
    }
    static void TearDownTestSuite() {
        dll_.unload();
        saved_policy_->restore();
    }
    static inline std::optional<SavedPolicy> saved_policy_;
    static inline FilterDll dll_;
};

TEST_F(FilterDllLoad, ThirtyTwoThreadsWhileThePolicyAndItsWordListChange) {
    const std::string words_path = temporary_folder() + "tolvanic-load-words.txt";
    std::string words = "Zq8#Lm2!Vx7k\n";
    for (int i = 0; i < 20000; ++i)
        words += "w" + std::to_string(i * 7919) + "q\n";
    // Stricter than the built-in defaults in every part, so that a password the defaults refuse
    // is refused whatever state the file is found in: whole, empty (the defaults), cut short
    // (a broken word: every password refused), or missing (every password refused).
    const std::string policy = "min=disabled,24,12,9,8\nwordlist=" + words_path + "\n";
    const std::string other_policy = "# another\n" + policy;
    ASSERT_TRUE(replace_file(words_path, words));
    place_policy(policy);

    const std::wstring account = L"alexandria";
    const std::wstring strong = L"x9$Qv!2mZr#T7&kW";
    const std::wstring listed = L"Zq8#Lm2!Vx7k";  // refused by the word list only
    const std::vector<std::wstring> weak = {L"x9$Qv!", L"alexandria#7Q", L"Alexandria2024!",
                                            L"aaaaaaaaaaaaaaaa"};
    // Refused by the defaults, as every state needs.
    for (const std::wstring &password : weak)
        ASSERT_FALSE(dll_.judge(password, account, L""));
    ASSERT_TRUE(dll_.judge(strong, account, L""));
    ASSERT_FALSE(dll_.judge(listed, account, L""));

    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + std::chrono::seconds(seconds_to_run());
    std::atomic<bool> done{false};
    std::atomic<long> calls{0}, weak_accepted{0}, strong_refused{0}, listed_accepted{0};
    std::atomic<long> changes{0};

    std::thread writer([&] {
        const std::string path = policy_path();
        for (long step = 0; !done; ++step) {
            switch (step % 10) {
            case 0: replace_file(path, step % 20 == 0 ? other_policy : policy); break;
            case 1: rewrite_in_place(path, policy, true); break;
            case 2: rewrite_in_place(path, other_policy, false); break;
            case 3: DeleteFileA(path.c_str()); break;
            case 4: replace_file(path, policy); break;
            case 5: replace_file(words_path, words + "w" + std::to_string(step) + "\n"); break;
            case 6: rewrite_in_place(words_path, "", true); break;
            case 7: rewrite_in_place(words_path, words, false); break;
            case 8: DeleteFileA(words_path.c_str()); break;
            case 9: replace_file(words_path, words); break;
            }
            ++changes;
            Sleep(static_cast<DWORD>(5 + step % 15));
        }
    });

    std::size_t warm = 0, peak = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < 32; ++t)
        workers.emplace_back([&, t] {
            for (long i = t; std::chrono::steady_clock::now() < deadline; i += 32) {
                const std::size_t kind = static_cast<std::size_t>(i) % (weak.size() + 2);
                const std::wstring &password =
                    kind < weak.size() ? weak[kind] : kind == weak.size() ? strong : listed;
                const bool accepted = dll_.judge(password, account, L"Alexandria Quinn");
                ++calls;
                if (kind < weak.size() && accepted)
                    ++weak_accepted;
                else if (kind == weak.size() && !accepted)
                    ++strong_refused;
                else if (kind > weak.size() && accepted)
                    ++listed_accepted;
            }
        });
    // The memory once the first quarter has passed, and its highest after that.
    std::this_thread::sleep_until(started + (deadline - started) / 4);
    warm = private_bytes();
    while (std::chrono::steady_clock::now() < deadline) {
        Sleep(250);
        peak = std::max(peak, private_bytes());
    }
    for (auto &worker : workers)
        worker.join();
    done = true;
    writer.join();
    const std::size_t end = private_bytes();

    std::printf("%ld calls on 32 threads in %d s while the files changed %ld times: %ld strong "
                "passwords refused meanwhile (fail closed), %ld listed ones accepted (while the "
                "policy or its list was empty); private bytes %zu after the first quarter, %zu at most, %zu "
                "at the end\n",
                calls.load(), seconds_to_run(), changes.load(), strong_refused.load(),
                listed_accepted.load(), warm, peak, end);
    EXPECT_EQ(weak_accepted, 0);
    EXPECT_GT(changes, 10);
    ASSERT_GT(warm, 0u);
    EXPECT_LT(end, warm + 16 * 1024 * 1024);

    // Once the files are whole again, all is as before.
    ASSERT_TRUE(replace_file(words_path, words));
    place_policy(policy);
    bool settled = false;
    for (int i = 0; i < 500 && !settled; ++i) {
        settled = dll_.judge(strong, account, L"");
        if (!settled)
            Sleep(10);
    }
    EXPECT_TRUE(settled);
    EXPECT_FALSE(dll_.judge(listed, account, L""));
    for (const std::wstring &password : weak)
        EXPECT_FALSE(dll_.judge(password, account, L""));
    DeleteFileA(words_path.c_str());
}

}  // namespace
