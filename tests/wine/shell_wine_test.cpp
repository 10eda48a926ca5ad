// The shell's start-up under Wine: a real program, real message boxes and dialogs, read
// through the driver. Each window is kept as a screenshot in screenshots/.
#include "driver.h"

#include <tlhelp32.h>
#include "engine/load.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Runs the real shell program under Wine and checks what a person would see from its start to its
// end. The policy file in the system directory is the input: a fixture test writes it or leaves it
// absent, starts the program, finds its window by process id, class and title, compares the texts,
// closes it and expects exit code 0. The two error tests first run the policy loader in this
// process on the same file and expect the box to show the same reason. That one path is shared, so
// these tests cannot run side by side. The last test reads the program's resources without
// starting it.
std::string system_policy_path() {
    char dir[MAX_PATH] = "";
    GetSystemDirectoryA(dir, sizeof dir);
    return std::string(dir) + "\\tolvanic.conf";
}

// The reason the loader gives for the policy at `path`, as the program's box must show it.
std::string loader_reason(const std::string &path) {
    // The parameters are set to their defaults before loading and released afterwards, although
    // the load is expected to fail.
    PolicyParams p;
    reset_params(&p);
    char *reason = nullptr;
    // A negative result is the loader's failure. A policy that loads fails the test here, and the
    // text returned is then whatever reason was set, or empty.
    EXPECT_LT(load_params(&p, &reason, path.c_str()), 0);
    std::string text = reason != nullptr ? reason : "";
    std::free(reason);
    free_params(&p);
    return text;
}

// Every visible window, for a failure's message.
std::string window_list() {
    std::ostringstream out;
    for (HWND w : driver::windows_of(0)) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        out << "[" << pid << " " << driver::class_of(w) << " \"" << driver::text_of(w) << "\"] ";
    }
    return out.str();
}

// The id of a process named `name` that `parent` started, or 0.
DWORD child_process(DWORD parent, const char *name) {
    // Walks a snapshot of all processes. The name is compared without regard to case, and if
    // several children match, the last one listed is returned.
    DWORD found = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32 entry{};
    // Process32First fails unless the structure's size is filled in first.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (entry.th32ParentProcessID == parent && _stricmp(entry.szExeFile, name) == 0)
            found = entry.th32ProcessID;
    }
    CloseHandle(snapshot);
    return found;
}

class ShellUnderWine : public ::testing::Test {
protected:
    static void SetUpTestSuite() { driver::prefer_unmanaged_windows(); }
    void SetUp() override {
        CreateDirectoryA("screenshots", nullptr);
        // A policy left by an interrupted run would otherwise decide what the program shows, above
        // all in the test that needs no file there.
        std::remove(system_policy_path().c_str());
    }
    void TearDown() override {
        // The program is ended before its policy is removed, also when a failed assertion left it
        // running with a window open.
        driver::kill(program);
        std::remove(system_policy_path().c_str());
    }
    void write_policy(const std::string &content) {
        // Binary mode keeps the \r\n of the test texts as written; text mode would turn each into
        // \r\r\n.
        std::ofstream f(system_policy_path(), std::ios::binary);
        f << content;
    }
    void start() {
        program = driver::launch(TOLVANIC_SHELL_DEMO);
        ASSERT_NE(program.handle, nullptr) << "cannot start " << TOLVANIC_SHELL_DEMO;
        std::printf("started %s as process %lu\n", TOLVANIC_SHELL_DEMO, static_cast<unsigned long>(program.id));
    }
    // The error box of start-up: its text, no owner, OK ends the program and no dialog shows.
    void expect_error_box_then_exit(const std::string &text, const char *shot) {
        HWND box = driver::find_window(program.id, "#32770", "Error", 20000);
        ASSERT_NE(box, nullptr) << "no Error box; windows: " << window_list();
        EXPECT_EQ(driver::message_box_text(box), text);
        EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
        EXPECT_TRUE(driver::screenshot(box, std::string("screenshots\\") + shot));
        int buttons = 0;
        for (const auto &c : driver::controls_of(box))
            if (c.class_name == "Button") {
                ++buttons;
                EXPECT_EQ(c.text, "OK");
            }
        EXPECT_EQ(buttons, 1);
        driver::press_button(box, IDOK);
        // Starts at 1 so that the 0 expected below can only come from the ended program.
        DWORD code = 1;
        bool ended = false;
        // Looks for the main dialog before each short wait, at most 100 times, so a dialog that
        // opens between the box closing and the program ending is noticed too.
        for (int i = 0; i < 100 && !ended; ++i) {
            EXPECT_EQ(driver::find_window(program.id, nullptr, "Tolvanic Shell", 0), nullptr)
                << "a dialog opened after the error";
            ended = driver::wait_exit(program, 100, &code);
        }
        ASSERT_TRUE(ended) << "the program did not end";
        EXPECT_EQ(code, 0u);
    }

    driver::Process program;
};

TEST_F(ShellUnderWine, NoPolicyFileShowsTheOpenFailureAndEnds) {
    std::string expected = loader_reason(system_policy_path());
    // rfind with position 0 can match only at the very start, so this tests a prefix. What follows
    // it, the system's own wording, is left open.
    EXPECT_EQ(expected.rfind("Error opening \"" + system_policy_path() + "\": ", 0), 0u) << expected;
    start();
    expect_error_box_then_exit(expected, "no_policy_error.png");
}

TEST_F(ShellUnderWine, BadLineShowsTheNestedReasonAndEnds) {
    write_policy("# a policy with a bad value\r\nmin=disabled,24,11,8,7\r\nmax=7\r\n");
    std::string expected = loader_reason(system_policy_path());
    EXPECT_EQ(expected, "Error loading \"" + system_policy_path() +
                            "\" at line 3: Error parsing parameter \"max=7\": Invalid parameter value "
                  "(max= takes one whole number, 8 or more)");
    start();
    expect_error_box_then_exit(expected, "bad_line_error.png");
}

TEST_F(ShellUnderWine, GoodPolicyOpensTheMainDialogOnTheClampedValues) {
    // Three values lie outside their limits: the dialog must show max=200 as 127, random=0 as 24
    // and match=100 as 50, while min= comes back unchanged.
    write_policy("min=disabled,24,11,8,7\r\nmax=200\r\nrandom=0\r\nmatch=100\r\n");
    start();
    HWND dialog = driver::find_window(program.id, "#32770", "Tolvanic Shell", 20000);
    ASSERT_NE(dialog, nullptr) << "no main dialog; windows: " << window_list();
    EXPECT_EQ(driver::find_window(program.id, "#32770", "Error", 0), nullptr);
    std::string policy = driver::text_of(GetDlgItem(dialog, 1000));
    EXPECT_NE(policy.find("max=127\r\n"), std::string::npos) << policy;
    EXPECT_NE(policy.find("random=24\r\n"), std::string::npos) << policy;
    EXPECT_NE(policy.find("match=50\r\n"), std::string::npos) << policy;
    EXPECT_NE(policy.find("min=disabled,24,11,8,7\r\n"), std::string::npos) << policy;
    EXPECT_EQ(driver::text_of(GetDlgItem(dialog, IDOK)), "OK");
    EXPECT_EQ(driver::text_of(GetDlgItem(dialog, IDCANCEL)), "Close");
    EXPECT_TRUE(driver::screenshot(dialog, "screenshots\\main_dialog.png"));
    // Minimised, the dialog paints its icon.
    ShowWindow(dialog, SW_MINIMIZE);
    // Minimising may take a moment, so the state is polled for up to 50 times 50 ms, 2.5 seconds.
    for (int i = 0; i < 50 && !IsIconic(dialog); ++i) Sleep(50);
    EXPECT_TRUE(IsIconic(dialog));
    EXPECT_TRUE(driver::screenshot(dialog, "screenshots\\main_dialog_minimised.png"));
    ShowWindow(dialog, SW_RESTORE);
    driver::press_button(dialog, IDCANCEL);
    DWORD code = 1;
    ASSERT_TRUE(driver::wait_exit(program, 20000, &code));
    EXPECT_EQ(code, 0u);
}

TEST_F(ShellUnderWine, F1OpensTheTopicOfTheHelpFileBesideTheProgram) {
    // An empty policy is enough to reach the main dialog; with no file at all the program shows
    // the error box and ends.
    write_policy("");
    start();
    HWND dialog = driver::find_window(program.id, "#32770", "Tolvanic Shell", 20000);
    ASSERT_NE(dialog, nullptr) << "no main dialog; windows: " << window_list();
    driver::press_key(GetDlgItem(dialog, IDOK), VK_F1);
    // The viewer is started by the program and titles its window after our help file.
    HWND viewer = driver::find_window(0, "HH Parent", "Tolvanic", 20000);
    DWORD viewer_id = 0;
    if (viewer != nullptr) GetWindowThreadProcessId(viewer, &viewer_id);
    EXPECT_NE(viewer, nullptr) << "no help viewer; windows: " << window_list();
    EXPECT_NE(viewer_id, 0u);
    // The title alone could belong to a viewer opened by someone else, so its process must also be
    // an hh.exe whose parent is the program under test.
    EXPECT_EQ(viewer_id, child_process(program.id, "hh.exe"));
    if (viewer != nullptr) {
        EXPECT_TRUE(driver::screenshot(viewer, "screenshots\\help_viewer.png"));
    }
    // The viewer is a process of its own, and TearDown ends only the program, so it is ended here.
    if (viewer_id != 0) {
        driver::Process hh{OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, viewer_id), viewer_id};
        driver::kill(hh);
    }
    driver::press_button(dialog, IDOK);
    DWORD code = 1;
    ASSERT_TRUE(driver::wait_exit(program, 20000, &code));
    EXPECT_EQ(code, 0u);
}

// What a dialog program carries: its manifest, icon and dialog, and the help file beside it.
TEST(ProgramResources, ManifestIconDialogAndHelpFile) {
    // Loaded as data, the image runs no code, and its resources can be read without the
    // administrator rights its manifest asks for.
    HMODULE image = LoadLibraryExA(TOLVANIC_SHELL_DEMO, nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr);
    HRSRC manifest = FindResourceA(image, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    ASSERT_NE(manifest, nullptr);
    // Resource data has no closing NUL, so the string takes its length from SizeofResource.
    std::string text(static_cast<const char *>(LockResource(LoadResource(image, manifest))),
                     SizeofResource(image, manifest));
    EXPECT_NE(text.find("level=\"requireAdministrator\""), std::string::npos);
    EXPECT_NE(text.find(">true</dpiAware>"), std::string::npos);
    EXPECT_NE(text.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
              std::string::npos);
    EXPECT_NE(FindResourceA(image, MAKEINTRESOURCEA(128), MAKEINTRESOURCEA(14)), nullptr);
    EXPECT_NE(FindResourceA(image, MAKEINTRESOURCEA(102), MAKEINTRESOURCEA(5)), nullptr);
    FreeLibrary(image);

    std::string help = TOLVANIC_SHELL_DEMO;
    // Keeps the program's directory with its separator. Without a separator, npos + 1 wraps to 0,
    // and the bare file name is looked up in the current directory.
    help = help.substr(0, help.find_last_of("\\/") + 1) + "tolvanic_win.chm";
    EXPECT_NE(GetFileAttributesA(help.c_str()), INVALID_FILE_ATTRIBUTES) << help;
}

}  // namespace
