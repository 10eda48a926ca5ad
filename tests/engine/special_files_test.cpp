// Every path a policy names is read only when it is a regular file, and nothing waits on one
// that is not: a FIFO or pipe without a writer (or with a writer that sends nothing), a device
// that never ends or never answers, a directory.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "engine/check.h"
#include "engine/load.h"
#include "tests/engine/policy_files.h"
#include "tests/engine/policy_testing.h"

namespace {

struct SpecialPath {
    std::string kind;
    std::string path;
};

// The special files of this system, made in (or beside) the test's folder and removed with it.
class SpecialFiles : public PolicyFiles {
  protected:
    void SetUp() override {
        special.push_back({"directory", folder_.string()});
#ifdef _WIN32
        special.push_back({"device", "NUL"});
        // A named pipe with one instance waiting: the first open takes it, the later ones find
        // every instance busy.
        const std::string pipe = "\\\\.\\pipe\\tolvanic-special-" + std::to_string(GetCurrentProcessId());
        server = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 512, 512, 0,
                                  nullptr);
        ASSERT_NE(server, INVALID_HANDLE_VALUE);
        special.push_back({"named pipe", pipe});
        if (under_wine()) {
            // Wine shows the Unix file system as drive Z:, its devices included. (A Unix FIFO
            // there reads as a pipe too, but a Windows program cannot make one, and a run of
            // the whole suite side by side in one prefix now and then stalled on it.)
            special.push_back({"/dev/zero", "Z:\\dev\\zero"});
        }
#else
        special.push_back({"device", "/dev/null"});
        special.push_back({"/dev/zero", "/dev/zero"});
        const std::string lonely = path("fifo-without-writer");
        ASSERT_EQ(mkfifo(lonely.c_str(), 0600), 0) << std::strerror(errno);
        special.push_back({"FIFO without a writer", lonely});
        // With a writer held open, a reader that opened it would wait for bytes forever.
        const std::string held = path("fifo-with-writer");
        ASSERT_EQ(mkfifo(held.c_str(), 0600), 0) << std::strerror(errno);
        writer = open(held.c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(writer, 0);
        special.push_back({"FIFO with a silent writer", held});
#endif
    }

    void TearDown() override {
#ifdef _WIN32
        if (server != INVALID_HANDLE_VALUE)
            CloseHandle(server);
#else
        if (writer >= 0)
            close(writer);
#endif
    }

    // Runs `step` and tells whether it returned within a minute (a refusal takes milliseconds,
    // but a busy machine may be slow to start a thread). One that waits forever is left behind
    // on its thread, and the test fails instead of hanging.
    static bool finishes(std::function<void()> step) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread([step, done] {
            step();
            *done = true;
        }).detach();
        for (int waited = 0; !*done && waited < 60000; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return *done;
    }

#ifdef _WIN32
    static bool under_wine() {
        HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }
    HANDLE server = INVALID_HANDLE_VALUE;
#else
    int writer = -1;
#endif
    std::vector<SpecialPath> special;
};

TEST_F(SpecialFiles, AreRefusedAsPolicyFiles) {
    for (const SpecialPath &s : special) {
        SCOPED_TRACE(s.kind);
        Policy policy;
        Reason reason;
        LoadResult result;
        ASSERT_TRUE(finishes([&] {
            load_params_with(policy.get(), reason.out(), s.path.c_str(), nullptr, &result);
        }));
        EXPECT_EQ(reason.str(), "Error opening \"" + s.path + "\": Not a regular file");
        EXPECT_EQ(result.failure, LoadFailure::not_regular);

        std::string outer = write("outer.conf", "max=20\nconfig=" + s.path + "\n");
        ASSERT_TRUE(finishes([&] { load_params(policy.get(), reason.out(), outer.c_str()); }));
        EXPECT_EQ(reason.str(), "Error loading \"" + outer + "\" at line 2: Error parsing parameter "
                                "\"config=" + s.path + "\": Error opening \"" + s.path +
                                "\": Not a regular file");
    }
}

// A word list, deny list or filter that cannot be used makes every password "check failed".
TEST_F(SpecialFiles, MakeEveryListAndTheFilterFailTheCheck) {
    const char *strong = "x9$Qv!2mZr#T7&kWq";
    const AccountInfo account{"", "", ""};
    for (const SpecialPath &s : special) {
        for (const char *keyword : {"wordlist=", "denylist=", "filter="}) {
            SCOPED_TRACE(s.kind + " as " + keyword);
            Policy policy{(keyword + s.path).c_str()};
            const char *verdict = "unset";
            ASSERT_TRUE(finishes([&] {
                verdict = check_quality(&policy.q(), strong, nullptr, &account);
            }));
            EXPECT_STREQ(verdict, "check failed");
        }
    }
}

}  // namespace
