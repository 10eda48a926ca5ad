// Signals that end the tool (Ctrl-C, a closed session, kill) leave no temporary file and no
// blind terminal behind; a signal the tool was started with ignored stays ignored.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pty.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fileio/cleanup.h"
#include "fileio/replace.h"
#include "fileio/scratch.h"
#include "tests/tools/run_tool.h"
#include "tools/fatal_signal.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// Waits for the child to end; its signal, or 0 when it exited, or -1 when it still runs.
int ended_by(pid_t child, std::chrono::milliseconds patience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        if (std::chrono::steady_clock::now() > until)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A child that holds a new file and a scratch file with names (as where the file system has
// no unnamed files) and waits for a signal, having said on `ready` that it holds them.
pid_t child_holding_named_files(const std::string &folder, bool ignore_interrupt, int ready) {
    const pid_t child = fork();
    if (child != 0)
        return child;
    if (ignore_interrupt)
        std::signal(SIGINT, SIG_IGN);
    on_fatal_signal(fileio::remove_temporaries);
    fileio::set_unnamed_files(false);
    fileio::NewFile file;
    fileio::ScratchFile scratch;
    std::string error;
    const bool made = file.create(folder + "/out.tvk", error) && file.write("x", 1, error) &&
                      scratch.create(folder + "/", error);
    const char answer = made && file.named() ? 'y' : 'n';
    if (write(ready, &answer, 1) != 1)
        _exit(3);
    for (;;)
        pause();
}

class Signals : public ::testing::Test {
protected:
    ScratchFolder scratch{"signals"};
};

TEST_F(Signals, EndingSignalsRemoveNamedTemporaryFiles) {
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(number));
        int pipe_ends[2];
        ASSERT_EQ(pipe(pipe_ends), 0);
        const pid_t child = child_holding_named_files(scratch.folder().string(), false, pipe_ends[1]);
        char answer = 0;
        ASSERT_EQ(read(pipe_ends[0], &answer, 1), 1);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        ASSERT_EQ(answer, 'y');
        EXPECT_EQ(names_in(scratch.folder()).size(), 1u) << "the new file has its short name";
        kill(child, number);
        EXPECT_EQ(ended_by(child, std::chrono::seconds(10)), number) << "ended as the signal means";
        EXPECT_EQ(names_in(scratch.folder()), std::vector<std::string>{});
    }
}

TEST_F(Signals, AnIgnoredInterruptStaysIgnored) {
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const pid_t child = child_holding_named_files(scratch.folder().string(), true, pipe_ends[1]);
    char answer = 0;
    ASSERT_EQ(read(pipe_ends[0], &answer, 1), 1);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    kill(child, SIGINT);
    EXPECT_EQ(ended_by(child, std::chrono::milliseconds(300)), -1) << "Ctrl-C was ignored";
    EXPECT_EQ(names_in(scratch.folder()).size(), 1u);
    kill(child, SIGTERM);
    EXPECT_EQ(ended_by(child, std::chrono::seconds(10)), SIGTERM);
    EXPECT_EQ(names_in(scratch.folder()), std::vector<std::string>{});
}

// The tool itself, building from a pipe that stays open: its files are unnamed, so even
// SIGKILL leaves nothing; an ignored Ctrl-C does not end the build.
class BuildFromPipe {
public:
    BuildFromPipe(const std::string &out, bool ignore_interrupt)
        : scratch_folder_(fs::path(out).parent_path().string()) {
        int input[2];
        if (pipe(input) != 0)
            return;
        if (ignore_interrupt)
            std::signal(SIGINT, SIG_IGN);  // inherited through the spawn, as a shell's & does
        child_ = fork();
        if (child_ == 0) {
            dup2(input[0], 0);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            close(input[1]);
            const std::string tool = tool_path();
            execl(tool.c_str(), tool.c_str(), "filter", "build", "--input", "nt", "--memory",
                  "16M", "--threads", "2", out.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        if (ignore_interrupt)
            std::signal(SIGINT, SIG_DFL);
        close(input[0]);
        feed_ = input[1];
    }
    ~BuildFromPipe() {
        if (feed_ >= 0)
            close(feed_);
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
    }
    // Random digest lines: enough of them make the build spill runs to scratch files.
    void feed(std::size_t lines) {
        std::mt19937_64 random(lines);
        std::string text;
        char line[40];
        for (std::size_t i = 0; i < lines; ++i) {
            std::snprintf(line, sizeof line, "%016llx%016llx\n", (unsigned long long)random(),
                          (unsigned long long)random());
            text += line;
        }
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t wrote = write(feed_, text.data() + done, text.size() - done);
            if (wrote <= 0)
                return;
            done += std::size_t(wrote);
        }
    }
    // Whether the tool holds `count` unnamed files (its new file, then its scratch file once a
    // run spilled), waiting up to a minute for them (the tool may run under valgrind).
    bool holds_unnamed_files(int count) const {
        for (int attempt = 0; attempt < 6000; ++attempt) {
            const fs::path descriptors = "/proc/" + std::to_string(child_) + "/fd";
            std::error_code ignored;
            int found = 0;
            for (const auto &entry : fs::directory_iterator(descriptors, ignored)) {
                const std::string target = fs::read_symlink(entry.path(), ignored).string();
                found += target.find("(deleted)") != std::string::npos &&
                         target.find(scratch_folder_) != std::string::npos;
            }
            if (found >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void close_input() {
        close(feed_);
        feed_ = -1;
    }
    pid_t child() const { return child_; }
    int wait(std::chrono::milliseconds patience) {
        const int result = ended_by(child_, patience);
        if (result >= 0)
            child_ = -1;
        return result;
    }

private:
    std::string scratch_folder_;
    pid_t child_ = -1;
    int feed_ = -1;
};

TEST_F(Signals, AKilledBuildLeavesNothing) {
    const std::string out = scratch.path("f.tvk");
    std::signal(SIGPIPE, SIG_IGN);  // the feeding ends when the build does
    for (int number : {SIGKILL, SIGHUP, SIGTERM}) {
        SCOPED_TRACE(strsignal(number));
        BuildFromPipe build(out, false);
        // About 18 MB of entries, more than 16M holds: runs spill to a scratch file.
        std::thread feeding([&build] { build.feed(1500000); });
        const bool spilled = build.holds_unnamed_files(2);
        kill(build.child(), number);
        EXPECT_EQ(build.wait(std::chrono::seconds(60)), number);
        feeding.join();
        EXPECT_TRUE(spilled);
        EXPECT_EQ(names_in(scratch.folder()), std::vector<std::string>{});
    }
    std::signal(SIGPIPE, SIG_DFL);
}

TEST_F(Signals, ABackgroundBuildIgnoresCtrlC) {
    const std::string out = scratch.path("f.tvk");
    BuildFromPipe build(out, true);
    build.feed(1000);
    ASSERT_TRUE(build.holds_unnamed_files(1));
    kill(build.child(), SIGINT);
    EXPECT_EQ(build.wait(std::chrono::milliseconds(300)), -1) << "Ctrl-C ended the build";
    build.close_input();
    EXPECT_EQ(build.wait(std::chrono::seconds(20)), 0);
    EXPECT_EQ(names_in(scratch.folder()), std::vector<std::string>{"f.tvk"});
}

// The password prompt turns echo off; SIGQUIT (Ctrl-\) while it waits must not leave the
// terminal that way.
TEST_F(Signals, ThePromptRestoresTheTerminal) {
    for (int number : {SIGQUIT, SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(number));
        int terminal = -1;
        const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
        ASSERT_GE(child, 0);
        if (child == 0) {
            const std::string tool = tool_path();
            execl(tool.c_str(), tool.c_str(), "check", "--defaults", static_cast<char *>(nullptr));
            _exit(127);
        }
        std::string shown;
        char buffer[256];
        while (shown.find("Password: ") == std::string::npos) {
            const ssize_t got = read(terminal, buffer, sizeof buffer);
            ASSERT_GT(got, 0) << shown;
            shown.append(buffer, std::size_t(got));
        }
        termios mode{};
        // The prompt may be written just before echo goes off.
        for (int attempt = 0; attempt < 200; ++attempt) {
            ASSERT_EQ(tcgetattr(terminal, &mode), 0);
            if ((mode.c_lflag & ECHO) == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(mode.c_lflag & ECHO, 0u) << "echo is off while the password is typed";
        kill(child, number);
        // SIGHUP may find the terminal's session gone with the child: what matters is the mode.
        ended_by(child, std::chrono::seconds(10));
        ASSERT_EQ(tcgetattr(terminal, &mode), 0);
        EXPECT_NE(mode.c_lflag & ECHO, 0u) << "echo is back";
        close(terminal);
    }
}

}  // namespace

#endif
