// The real tolvanic_win.dll (and its test build, which can be made to fault), loaded as the
// security authority loads it and called through its exports, under Wine or Windows. The policy
// file is the one in the System directory; whatever was there before is put back at the end,
// as is the event source's registry key. The events are read from Wine's trace of its event
// log (TOLVANIC_EVENT_TRACE); where there is none, the tests of events are skipped.
#include <gtest/gtest.h>


#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/filter_format.h"
#include "engine/load.h"
#include "engine/policy_fingerprint.h"
#include "tests/common/windows_path.h"
#include "tests/package/dll_harness.h"
#include "tests/package/small_filter.h"

using namespace dll_testing;

namespace {

constexpr char default_policy[] = "min=disabled,24,11,8,7\nmax=127\n";
constexpr char long_policy[] = "min=disabled,24,20,20,20\n";
const std::wstring strong = L"x9$Qv!2mZr#T";
const std::wstring strong_long = L"x9$Qv!2mZr#T7&kWq%3Y";

// The phases of a call, as the test build's TolvanicTestFault numbers them.
enum { converting, loading, judging, logging };

class FilterDllTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        saved_policy_.emplace();
        had_event_source_ = key_exists(event_source_key);
        dll_.load(TOLVANIC_FILTER_DLL);
        faulty_.load(TOLVANIC_FAULTY_DLL);
    }
    static void TearDownTestSuite() {
        dll_.unload();
        faulty_.unload();
        saved_policy_->restore();
        if (!had_event_source_)
            RegDeleteKeyA(HKEY_LOCAL_MACHINE, event_source_key);
    }
    void SetUp() override {
        ASSERT_NE(dll_.module, nullptr);
        place_policy(default_policy);
        trace_.take();
    }

    static bool judge(const std::wstring &password, const std::wstring &account = L"alice",
                      const std::wstring &full_name = L"Alice Liddell") {
        return dll_.judge(password, account, full_name);
    }

    // The traced events of one identifier since the last take; the others are dropped.
    static std::vector<TracedEvent> events(unsigned id) {
        std::vector<TracedEvent> kept;
        for (TracedEvent &event : trace_.take())
            if (event.id == id)
                kept.push_back(std::move(event));
        return kept;
    }

    static inline std::optional<SavedPolicy> saved_policy_;
    static inline bool had_event_source_ = false;
    static inline FilterDll dll_;
    static inline FilterDll faulty_;
    static inline EventTrace trace_;
};

TEST_F(FilterDllTest, InitialisationAndNotificationSucceed) {
    EXPECT_EQ(dll_.initialize(), TRUE);
    Text user(L"alice"), password(strong);
    EXPECT_EQ(dll_.notify(user.get(), 1001, password.get()), 0);
    EXPECT_EQ(dll_.notify(nullptr, 0, nullptr), 0);
    // Only the test build can be made to fault.
    EXPECT_EQ(dll_.fault, nullptr);
    EXPECT_NE(faulty_.fault, nullptr);
}

TEST_F(FilterDllTest, JudgesUnderTheSystemPolicy) {
    EXPECT_TRUE(judge(strong));
    EXPECT_FALSE(judge(L"x9$Qv!"));
    EXPECT_FALSE(judge(L"alexandria#7Q", L"alexandria"));
    EXPECT_FALSE(judge(L"liddell#7Q", L"alice", L"Alice Liddell"));
    Text a(L"alice"), f(L""), p(strong);
    EXPECT_NE(dll_.filter(a.get(), f.get(), p.get(), FALSE), FALSE);
    // The first refusal registered the event source with the log, its messages in the DLL.
    if (!had_event_source_) {
        char expected[MAX_PATH];
        ASSERT_GT(GetModuleFileNameA(dll_.module, expected, MAX_PATH), 0u);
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

// The accounts whose passwords the system makes: random bits that the code page cannot hold,
// 120 characters of them for a computer or trust account. Accepted for the krbtgt accounts in
// any case and for names ending in '$' with the system's length of password; refused for
// anyone else, and a person's password on a name ending in '$' is judged.
TEST_F(FilterDllTest, SystemAccountsAreNeverRefused) {
    std::wstring generated = std::wstring(L"\x00e9\xD800\x4e2d\x0001 b", 7) + L"\U0001F600";
    generated.resize(120, L'\xDC01');
    for (const wchar_t *account : {L"krbtgt", L"KRBTGT", L"Krbtgt", L"krbtgt_1234",
                                   L"krbtgt_AzureAD"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(account)));
        EXPECT_TRUE(judge(generated, account, L""));
        EXPECT_TRUE(judge(L"x", account, L""));
    }
    for (const wchar_t *account : {L"DC01$", L"CORP.EXAMPLE$", L"svc$"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(account)));
        EXPECT_TRUE(judge(generated, account, L""));
        EXPECT_FALSE(judge(generated.substr(0, 119), account, L""));
        EXPECT_FALSE(judge(L"x", account, L""));
        EXPECT_TRUE(judge(strong, account, L""));
    }
    for (const wchar_t *account : {L"alice", L"krbtgt_", L"krbtgt_12x", L"dc01$x"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(account)));
        EXPECT_FALSE(judge(generated, account, L""));
        EXPECT_FALSE(judge(L"x", account, L""));
    }
}

// Pilot mode, as a domain rolls it out: a refusing policy and a broken one accept every
// password and log what they would refuse as not enforced; without the mode the broken one
// refuses everything.
TEST_F(FilterDllTest, PilotModeAcceptsAndLogsWhatItWouldRefuse) {
    const std::string not_enforced = "not enforced (pilot mode): the password was accepted";
    place_policy("mode=pilot\nmin=disabled,24,20,20,20\n");
    EXPECT_TRUE(judge(strong_long));
    EXPECT_TRUE(judge(strong));
    if (trace_.available()) {
        const std::vector<TracedEvent> refusals = events(1);
        ASSERT_EQ(refusals.size(), 1u);
        ASSERT_EQ(refusals[0].strings.size(), 4u);
        EXPECT_EQ(refusals[0].strings[0], "alice");
        EXPECT_EQ(refusals[0].strings[1], "too short");
        EXPECT_EQ(refusals[0].strings[2], not_enforced);
        EXPECT_EQ(refusals[0].strings[3].size(), 64u);  // the fingerprint
    }

    // A later line that this version cannot read (a newer version's word): still a pilot.
    place_policy("mode=pilot\nmin=disabled,24,20,20,20\nfuture_word=1\n");
    EXPECT_TRUE(judge(strong));
    EXPECT_TRUE(judge(L"x"));
    if (trace_.available()) {
        const std::vector<TracedEvent> traced = trace_.take();
        ASSERT_FALSE(traced.empty());
        EXPECT_EQ(traced[0].id, 2u);
        EXPECT_EQ(traced[0].text.rfind("The password policy cannot be loaded, so in pilot mode", 0),
                  0u)
            << traced[0].text;
        for (std::size_t i = 1; i < traced.size(); ++i) {
            EXPECT_EQ(traced[i].id, 1u);
            EXPECT_EQ(traced[i].strings,
                      (std::vector<std::string>{"alice", "the password policy cannot be loaded",
                                                not_enforced, "none (no policy is loaded)"}));
        }
    }

    place_policy("min=disabled,24,20,20,20\nfuture_word=1\nmode=pilot\n");
    EXPECT_FALSE(judge(strong_long));
    place_policy(default_policy);
    EXPECT_TRUE(judge(strong));
    EXPECT_FALSE(judge(L"x"));
}

// What a log collector reads: every fact of each event an insertion string of its own, the
// refusal naming the account and the reason and never the password.
TEST_F(FilterDllTest, EventsCarryEachFactAsAnInsertionString) {
    if (!trace_.available())
        GTEST_SKIP() << "no trace of the event log (TOLVANIC_EVENT_TRACE)";
    place_policy(long_policy);
    EXPECT_FALSE(judge(L"Secret#2Qz!", L"bob"));
    place_policy("bogus\n");
    EXPECT_FALSE(judge(strong, L"carol"));
    const std::vector<TracedEvent> traced = trace_.take();
    std::vector<std::vector<std::string>> seen;
    for (const TracedEvent &event : traced) {
        for (const std::string &fact : event.strings)
            EXPECT_EQ(fact.find("Secret#2Qz!"), std::string::npos) << fact;
        seen.push_back(event.strings);
        seen.back().insert(seen.back().begin(), std::to_string(event.id));
    }
    ASSERT_EQ(seen.size(), 4u);
    // The load of the refusing policy: fingerprint, files, the lists and filter, mode, version.
    EXPECT_EQ(seen[0].size(), 11u);
    EXPECT_EQ(seen[0][0], "4");
    EXPECT_EQ(seen[0][2], "\"" + policy_path() + "\"");
    EXPECT_EQ(seen[0][9], "enforce: every password the policy refuses is refused");
    EXPECT_EQ(seen[0][10], TOLVANIC_VERSION);
    EXPECT_EQ(seen[1], (std::vector<std::string>{"1", "bob", "too short",
                                                 "enforced: the password was refused",
                                                 seen[0][1]}));
    // The failed load: the reason, what follows, the file, the version, no exception.
    ASSERT_EQ(seen[2].size(), 6u);
    EXPECT_EQ(seen[2][0], "2");
    EXPECT_EQ(seen[2][1].rfind("Error loading \"" + policy_path() + "\" at line 1", 0), 0u)
        << seen[2][1];
    EXPECT_EQ(seen[2][2], "every password is refused");
    EXPECT_EQ(seen[2][3], policy_path());
    EXPECT_EQ(seen[2][4], TOLVANIC_VERSION);
    EXPECT_EQ(seen[2][5], "none");
    EXPECT_EQ(seen[3], (std::vector<std::string>{"1", "carol", "the password policy cannot be loaded",
                                                 "enforced: the password was refused",
                                                 "none (no policy is loaded)"}));
    place_policy(default_policy);
}

TEST_F(FilterDllTest, UnusualTextsNeverCrashAndNeverPass) {
    // Beyond Length the buffer holds what would make the password strong.
    {
        Text a(L"alice"), f(L""), p(L"x9$Q", L"v!2mZr#T");
        EXPECT_EQ(dll_.filter(a.get(), f.get(), p.get(), TRUE), FALSE);
    }
    // An odd Length ends before the last whole character.
    {
        Text a(L"alice"), f(L""), p(strong);
        p.value.Length = static_cast<USHORT>(5 * sizeof(wchar_t) + 1);
        EXPECT_EQ(dll_.filter(a.get(), f.get(), p.get(), TRUE), FALSE);
        p.value.Length = static_cast<USHORT>(strong.size() * sizeof(wchar_t) + 1);
        EXPECT_NE(dll_.filter(a.get(), f.get(), p.get(), TRUE), FALSE);
    }
    // Missing names, a missing password, a buffer that is null.
    {
        Text p(strong);
        EXPECT_NE(dll_.filter(nullptr, nullptr, p.get(), TRUE), FALSE);
        EXPECT_EQ(dll_.filter(nullptr, nullptr, nullptr, TRUE), FALSE);
        UNICODE_STRING empty{0, 0, nullptr};
        UNICODE_STRING lying{20, 20, nullptr};
        EXPECT_EQ(dll_.filter(&empty, &lying, &empty, TRUE), FALSE);
        EXPECT_NE(dll_.filter(&lying, &empty, p.get(), TRUE), FALSE);
    }
    EXPECT_FALSE(judge(L""));
    EXPECT_FALSE(judge(std::wstring(10000, L'q')));
    EXPECT_FALSE(judge(std::wstring(32767, L'q')));  // 65,534 bytes
    EXPECT_TRUE(judge(strong, std::wstring(32767, L'n'), std::wstring(32767, L'm')));
    EXPECT_FALSE(judge(strong + std::wstring(1, wchar_t(0xD800))));  // a lone surrogate
    EXPECT_FALSE(judge(std::wstring(L"x9$Qv!2m") + L'\0' + L"Zr#T"));
    // A character outside the 8-bit code page cannot be judged as it is and is refused.
    const std::wstring emoji = strong + L"\U0001F600";
    EXPECT_EQ(judge(emoji), GetACP() == CP_UTF8);
    EXPECT_TRUE(judge(strong, std::wstring(32767, L'n'), std::wstring(1, wchar_t(0xDC00))));
}

// Length is trusted no further than MaximumLength: a text that ends where its memory ends is
// read to the smaller of the two, never past it.
TEST_F(FilterDllTest, LengthBeyondMaximumLengthIsNotRead) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const std::size_t page = system.dwPageSize;
    auto *memory = static_cast<char *>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(memory, nullptr);
    ASSERT_NE(VirtualAlloc(memory, page, MEM_COMMIT, PAGE_READWRITE), nullptr);
    const std::wstring text = L"x9$Qv!2mZr#T7&kW";  // 16 characters, 32 bytes, then no memory
    auto *end = reinterpret_cast<wchar_t *>(memory + page) - text.size();
    std::copy(text.begin(), text.end(), end);
    Text account(L"alice"), none(L"");
    for (USHORT length : {USHORT(200), USHORT(65534), USHORT(65535)}) {
        UNICODE_STRING password{length, 32, end};
        EXPECT_NE(dll_.filter(account.get(), none.get(), &password, TRUE), FALSE) << length;
        UNICODE_STRING name{length, 32, end};
        Text other(L"Gq7!mPz#4sWk@Ld2");
        EXPECT_NE(dll_.filter(&name, none.get(), other.get(), TRUE), FALSE) << length;
    }
    UNICODE_STRING shorter{8, 32, end};  // 4 characters: too short
    EXPECT_EQ(dll_.filter(account.get(), none.get(), &shorter, TRUE), FALSE);
    VirtualFree(memory, 0, MEM_RELEASE);
}

// The policy file rewritten in place over and over (empty, then half written, at moments):
// the policy before serves while it keeps changing, so no deny-listed password is accepted;
// once it holds still it is read.
TEST_F(FilterDllTest, APolicyRewrittenInPlaceIsNotBelievedWhileItChanges) {
    char folder[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, folder), 0u);
    const std::string deny = std::string(folder) + "tolvanic-package-deny.txt";
    std::ofstream(deny, std::ios::binary | std::ios::trunc) << "x9$Qv!2mZr#T\n";
    const std::string policy = std::string(default_policy) + "denylist=" + deny + "\n";
    place_policy(policy);
    ASSERT_FALSE(judge(strong));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        while (!done) {
            HANDLE file = CreateFileA(policy_path().c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE)
                continue;
            for (std::size_t i = 0; i < policy.size(); i += 7) {
                DWORD written = 0;
                WriteFile(file, policy.data() + i,
                          static_cast<DWORD>(std::min<std::size_t>(7, policy.size() - i)), &written,
                          nullptr);
            }
            CloseHandle(file);
        }
    });
    int accepted = 0, calls = 0;
    const ULONGLONG until = GetTickCount64() + 1500;
    while (GetTickCount64() < until) {
        accepted += judge(strong) ? 1 : 0;
        ++calls;
    }
    done = true;
    writer.join();
    EXPECT_EQ(accepted, 0) << "of " << calls;
    EXPECT_GT(calls, 100);
    Sleep(held_still_wait_ms);
    EXPECT_FALSE(judge(strong));  // the same policy, now read again
    place_policy(default_policy);
    EXPECT_TRUE(judge(strong));
    DeleteFileA(deny.c_str());
}

// The filter is held open from the load on, sharing reading and deletion: it cannot be
// rewritten in place, but it can be moved aside and a new one moved into its place (as
// "tolvanic filter build" replaces it), and the new one is read at the next call.
TEST_F(FilterDllTest, AHeldFilterCanBeReplacedAndTheNewOneIsRead) {
    char folder[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, folder), 0u);
    const std::string filter = std::string(folder) + "tolvanic-package-known.tvk";
    std::ofstream(filter, std::ios::binary | std::ios::trunc) << small_filter(0);
    place_policy(std::string(default_policy) + "filter=" + filter + "\n");
    EXPECT_TRUE(judge(strong));
    if (trace_.available()) {
        const std::vector<TracedEvent> loaded = events(4);
        ASSERT_EQ(loaded.size(), 1u);
        EXPECT_EQ(loaded[0].strings.at(7), "0 entries");
    }
    HANDLE in_place = CreateFileA(filter.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(in_place, INVALID_HANDLE_VALUE);
    if (in_place != INVALID_HANDLE_VALUE)
        CloseHandle(in_place);
    const std::string temporary = filter + ".new", aside = filter + ".old";
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << small_filter(3);
    ASSERT_TRUE(MoveFileExA(filter.c_str(), aside.c_str(), 0)) << GetLastError();
    ASSERT_TRUE(MoveFileExA(temporary.c_str(), filter.c_str(), 0)) << GetLastError();
    EXPECT_TRUE(DeleteFileA(aside.c_str())) << GetLastError();
    EXPECT_TRUE(judge(strong));
    if (trace_.available()) {
        const std::vector<TracedEvent> loaded = events(4);
        ASSERT_EQ(loaded.size(), 1u);
        EXPECT_EQ(loaded[0].strings.at(7), "3 entries");
    }
    place_policy(default_policy);
    EXPECT_TRUE(judge(strong));
    EXPECT_TRUE(DeleteFileA(filter.c_str())) << GetLastError();
}

// A path off the local fixed disks fails the load with its own reason; a local one loads.
TEST_F(FilterDllTest, FilesOffTheLocalDisksDoNotLoad) {
    char folder[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, folder), 0u);
    const std::string words = std::string(folder) + "tolvanic-package-words.txt";
    std::ofstream(words, std::ios::binary | std::ios::trunc) << "Zq8#Lm2!Vx7k\n";
    for (const std::string line : {"config=\\\\server\\share\\tolvanic.conf",
                                    "wordlist=\\\\server\\share\\words.txt",
                                    "denylist=\\\\?\\UNC\\server\\share\\deny.txt",
                                    "filter=//server/share/known.tvk"}) {
        SCOPED_TRACE(line);
        place_policy(std::string(default_policy) + line + "\n");
        EXPECT_FALSE(judge(strong));
        if (trace_.available()) {
            const std::vector<TracedEvent> failures = events(2);
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_EQ(failures[0].type, unsigned(EVENTLOG_ERROR_TYPE));
            // Wine shows the first 300 characters or so.
            EXPECT_NE(failures[0].text.find("\": not on a local fixed"),
                      std::string::npos)
                << failures[0].text;
        }
    }
    place_policy(std::string(default_policy) + "wordlist=" + words + "\n");
    EXPECT_TRUE(judge(strong));
    EXPECT_FALSE(judge(L"Zq8#Lm2!Vx7k"));
    DeleteFileA(words.c_str());
}

// A policy kept in a shared folder (as a domain's replicated one), named by the System
// directory's file: an edit of the shared file, or of one it names in turn, holds at the next
// call without the System directory's file being touched.
TEST_F(FilterDllTest, AnEditOfASharedPolicyFileHoldsAtTheNextCall) {
    char folder[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, folder), 0u);
    const std::string shared_folder = std::string(folder) + "tolvanic-package-shared";
    CreateDirectoryA(shared_folder.c_str(), nullptr);
    const std::string shared = shared_folder + "\\tolvanic.conf";
    const std::string lengths = shared_folder + "\\lengths.conf";
    ASSERT_TRUE(replace_file(lengths, "min=disabled,24,11,8,7\n"));
    ASSERT_TRUE(replace_file(shared, "max=127\nconfig=" + lengths + "\n"));
    place_policy("# the domain's policy\nconfig=" + shared + "\n");
    EXPECT_TRUE(judge(strong));
    ASSERT_TRUE(replace_file(lengths, long_policy));
    EXPECT_FALSE(judge(strong));
    EXPECT_TRUE(judge(strong_long));
    ASSERT_TRUE(replace_file(shared, "max=127\nmin=disabled,24,11,8,7\n"));
    EXPECT_TRUE(judge(strong));
    DeleteFileA(lengths.c_str());
    DeleteFileA(shared.c_str());
    RemoveDirectoryA(shared_folder.c_str());
}

// The start event names the version and the policy file; each load names its files and the
// fingerprint that tolvanic policy --fingerprint gives for the same file.
TEST_F(FilterDllTest, TheStartAndTheLoadAreLogged) {
    if (!trace_.available())
        GTEST_SKIP() << "no trace of the event log (TOLVANIC_EVENT_TRACE)";
    place_policy(std::string(default_policy) + "match=5\n");
    EXPECT_EQ(dll_.initialize(), TRUE);
    const std::vector<TracedEvent> traced = trace_.take();
    ASSERT_GE(traced.size(), 2u);
    EXPECT_EQ(traced[0].id, 3u);
    EXPECT_EQ(traced[0].type, unsigned(EVENTLOG_INFORMATION_TYPE));
    EXPECT_EQ(traced[0].text, "The Tolvanic password filter " TOLVANIC_VERSION
                              " started; it judges every password by the policy file \"" +
                                  policy_path() + "\".");
    EXPECT_EQ(traced[1].id, 4u);
    EXPECT_EQ(traced[1].type, unsigned(EVENTLOG_INFORMATION_TYPE));
    PolicyParams params;
    reset_params(&params);
    char *reason = nullptr;
    ASSERT_EQ(load_params(&params, &reason, policy_path().c_str()), 0);
    char fingerprint[Sha256::hex_size];
    ASSERT_TRUE(policy_fingerprint(&params, fingerprint, nullptr));
    free_params(&params);
    EXPECT_EQ(traced[1].text.rfind("The password policy was loaded, and every password is now "
                                   "judged by it. Its fingerprint is " + std::string(fingerprint),
                                   0),
              0u)
        << traced[1].text;
    EXPECT_TRUE(judge(strong));
    EXPECT_TRUE(trace_.take().empty());
}

// A fault anywhere in a call, in the test build: that password is refused, the fault is
// logged once per exception code, and the next call works as before.
TEST_F(FilterDllTest, AFaultRefusesThatPasswordAndTheNextCallWorks) {
    ASSERT_NE(faulty_.fault, nullptr);
    EXPECT_TRUE(faulty_.judge(strong));
    struct Case {
        int phase;
        DWORD code;
        const char *while_text;
        bool in_package;  // a hardware fault in the package's code, not a raised exception
    };
    const Case cases[] = {
        {judging, EXCEPTION_ACCESS_VIOLATION, "judging a password", true},
        {converting, EXCEPTION_INT_DIVIDE_BY_ZERO, "converting a text", true},
        {logging, 0xE0544F4Cu, "writing an event", false},
        {loading, EXCEPTION_PRIV_INSTRUCTION, "loading the policy", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.while_text);
        for (int round = 0; round < 2; ++round) {
            if (c.phase == loading)
                place_policy(std::string(default_policy) + "# round " + std::to_string(round) + "\n");
            trace_.take();
            faulty_.fault(c.phase, c.code, 0);
            EXPECT_FALSE(faulty_.judge(c.phase == logging ? L"x9$" : strong));
            if (trace_.available()) {
                const std::vector<TracedEvent> traced = trace_.take();
                std::vector<TracedEvent> faults;
                for (const TracedEvent &event : traced)
                    if (event.id == 5)
                        faults.push_back(event);
                if (round == 0) {
                    ASSERT_EQ(faults.size(), 1u);
                    EXPECT_EQ(faults[0].type, unsigned(EVENTLOG_ERROR_TYPE));
                    // Where: in the package, relative to it, for a pdb to tell the function.
                    char expected[128];
                    std::snprintf(expected, sizeof expected, "A fault (exception code 0x%08lX at %s",
                                  static_cast<unsigned long>(c.code),
                                  c.in_package ? "tolvanic_win_faults.dll+0x" : "0x");
                    EXPECT_EQ(faults[0].text.rfind(expected, 0), 0u) << faults[0].text;
                    EXPECT_NE(faults[0].text.find(std::string(", while ") + c.while_text + ")"),
                              std::string::npos)
                        << faults[0].text;
                } else {
                    EXPECT_TRUE(faults.empty()) << "logged again";
                }
                if (c.phase == loading) {
                    bool failure = false;
                    for (const TracedEvent &event : traced)
                        failure = failure || (event.id == 2 &&
                                              event.text.find("stopped the load") != std::string::npos);
                    EXPECT_TRUE(failure);
                }
            }
            // The next call works; after a fault in the load, once the policy file changed (a
            // fault is tried again by itself only after seconds).
            if (c.phase == loading)
                place_policy(std::string(default_policy) + "# round " + std::to_string(round) +
                             ", changed\n");
            EXPECT_TRUE(faulty_.judge(strong));
            EXPECT_FALSE(faulty_.judge(L"x9$"));
        }
    }
}

// Faults inside a load, in the test build, where the guard leaves the frames that a fault
// stops without running their ends: one while a nested policy file is being opened (the file
// naming it still being read), one once the lists are read. The loads after them read the same
// files as before, the nested one not taken for a loop of the load the fault left, and the
// deny list the nested file names holds again.
TEST_F(FilterDllTest, LoadsAfterAFaultInsideALoadAreAsBefore) {
    ASSERT_NE(faulty_.fault, nullptr);
    char folder[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, folder), 0u);
    const std::string nested = std::string(folder) + "tolvanic-package-nested.conf";
    const std::string deny = std::string(folder) + "tolvanic-package-nested-deny.txt";
    std::ofstream(deny, std::ios::binary | std::ios::trunc) << "x9$Qv!2mZr#T\n";
    std::ofstream(nested, std::ios::binary | std::ios::trunc)
        << std::string(default_policy) + "denylist=" + deny + "\n";
    const struct {
        const char *where;
        int passes;  // fault points of the load passed first: its start, then each file opened
    } faults[] = {{"opening the nested file", 2}, {"once the lists are read", 3}};
    for (const auto &f : faults) {
        SCOPED_TRACE(f.where);
        for (int round = 0; round < 3; ++round) {
            place_policy("config=" + nested + "\n# " + f.where + std::to_string(round) + "\n");
            faulty_.fault(loading, EXCEPTION_ACCESS_VIOLATION, f.passes);
            EXPECT_FALSE(faulty_.judge(strong_long));
            // A fault is tried again by itself only after seconds; a change of the file at once.
            place_policy("config=" + nested + "\n# " + f.where + std::to_string(round) +
                         ", changed\n");
            EXPECT_TRUE(faulty_.judge(strong_long)) << "the policy loads again";
            EXPECT_FALSE(faulty_.judge(strong)) << "with its nested file's deny list";
        }
    }
    trace_.take();
    DeleteFileA(nested.c_str());
    DeleteFileA(deny.c_str());
}

}  // namespace
