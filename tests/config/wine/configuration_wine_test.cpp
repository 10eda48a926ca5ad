// The real Configuration.exe under Wine over a policy in the System directory: opened, edited
// through its grid window with the keyboard, confirmed or cancelled, its file read back.
#include "tests/wine/driver.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Finds the dialog, and is also the expected title of its range message.
constexpr const char *caption = "Password Policy Configuration";

// Rows of the grid in display order, groups included.
enum Row {
    one_class = 1,
    two_class = 2,
    four_class = 5,
    maximum = 7,
    match_length = 11,
    random_bits_row = 13,
    predictable_row = 15,
    word_list = 17,
    deny_list = 18,
    binary_filter = 19
};

std::string system_policy_path() {
    char dir[MAX_PATH] = "";
    GetSystemDirectoryA(dir, sizeof dir);
    return std::string(dir) + "\\tolvanic.conf";
}

// A missing file gives a marker instead of an empty string, so it cannot pass for an empty file.
// Binary mode keeps the CR LF line ends that the expectations spell out.
std::string bytes_of(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

using driver::eventually;

// Holds a comment, a blank line and the enforce and retry options, none of which appear in the
// form the program writes. Any rewrite of the file therefore shows in a byte comparison.
const std::string hand_written =
    "# Our domain's policy, kept by hand.\r\n\r\nmin=disabled,24,11,8,7\r\nmax=40\r\n"
    "enforce=users\r\nretry=5\r\nmatch=4\r\nwordlist=C:\\lists\\words.txt\r\n";

// The hand-written file with one text changed: a save touches nothing else.
std::string hand_written_with(const std::string &from, const std::string &to) {
    std::string text = hand_written;
    text.replace(text.find(from), from.size(), to);
    return text;
}

// Each test gets its own run of the program over a fresh policy file. A test drives the windows,
// ends the program with finish_with and only then reads the file back.
class ConfigurationUnderWine : public ::testing::Test {
protected:
    static void SetUpTestSuite() { driver::prefer_unmanaged_windows(); }
    void SetUp() override {
        CreateDirectoryA("screenshots", nullptr);
        policy = system_policy_path();
        // A temporary file left by an earlier run would spoil the later checks that none remains.
        std::remove((policy + ".tmp").c_str());
        // The stream is a temporary that closes at the end of the statement, so the whole policy
        // is on disk before the program starts and reads it.
        std::ofstream(policy, std::ios::binary) << hand_written;
        program = driver::launch(TOLVANIC_CONFIGURATION);
        ASSERT_NE(program.handle, nullptr) << "cannot start " << TOLVANIC_CONFIGURATION;
        dialog = driver::find_window(program.id, "#32770", caption, 20000);
        ASSERT_NE(dialog, nullptr) << "no dialog";
        grid = GetDlgItem(dialog, 1000);
        ASSERT_NE(grid, nullptr);
    }
    // Runs even when an ASSERT in SetUp or in the test has failed, so the program may still be
    // running. It is ended before its files are removed.
    void TearDown() override {
        driver::kill(program);
        std::remove(policy.c_str());
        std::remove((policy + ".tmp").c_str());
    }

    // Looked up again on each call, since the grid may have no editor until a row is edited.
    HWND editor() const { return FindWindowExA(grid, nullptr, "Edit", nullptr); }
    // An editor that exists but is hidden counts as closed.
    bool editing() const { return editor() != nullptr && IsWindowVisible(editor()); }

    // Selects a row with the keyboard, opens its editor with Enter, types the text and
    // ends the edit with Enter.
    void type_into(int row, const std::string &text) {
        // Home makes the count independent of the row selected before: for maximum it is followed
        // by 7 Downs. Posted messages are handled in the order they were posted.
        PostMessageA(grid, WM_KEYDOWN, VK_HOME, 0);
        for (int i = 0; i < row; ++i) PostMessageA(grid, WM_KEYDOWN, VK_DOWN, 0);
        PostMessageA(grid, WM_KEYDOWN, VK_RETURN, 0);
        ASSERT_TRUE(eventually([&] { return editing(); })) << "no editor on row " << row;
        // Sent rather than posted, so the text is in place before the Enter that commits it. The
        // helper does not wait for the editor to close, because a refused value keeps it open;
        // callers wait for the outcome they expect.
        SendMessageA(editor(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
        PostMessageA(editor(), WM_KEYDOWN, VK_RETURN, 0);
    }
    // A box the dialog owns, other than the dialog itself.
    HWND owned_box() const {
        // Finds message boxes as well as the open-file dialog, as both are owned by the dialog.
        for (HWND w : driver::windows_of(program.id))
            if (w != dialog && GetWindow(w, GW_OWNER) == dialog) return w;
        return nullptr;
    }
    // Waiting for the exit ensures that a save is complete before the test reads the file. OK and
    // Cancel must both end with code 0; starting from 1 makes a code that was never filled in
    // fail.
    void finish_with(int button) {
        driver::press_button(dialog, button);
        DWORD code = 1;
        ASSERT_TRUE(driver::wait_exit(program, 20000, &code)) << "the program did not end";
        EXPECT_EQ(code, 0u);
    }

    std::string policy;
    driver::Process program;
    HWND dialog = nullptr;
    HWND grid = nullptr;
};

// Configuration edits the policy of the whole computer: administrator rights only.
TEST(ConfigurationProgram, AsksForAdministratorRights) {
    // Uses no fixture, as the manifest is read from the program file and nothing has to be
    // started.
    const std::string manifest = driver::manifest_of(TOLVANIC_CONFIGURATION);
    EXPECT_NE(manifest.find("level=\"requireAdministrator\""), std::string::npos) << manifest;
}

TEST_F(ConfigurationUnderWine, OpensOnTheLayoutAndOkWithoutChangeKeepsTheFile) {
    EXPECT_EQ(driver::text_of(GetDlgItem(dialog, 1001)), "Reset Values");
    EXPECT_EQ(driver::text_of(GetDlgItem(dialog, IDOK)), "OK");
    EXPECT_EQ(driver::text_of(GetDlgItem(dialog, IDCANCEL)), "Cancel");
    EXPECT_EQ(driver::class_of(grid), "TolvanicPropertyGrid");
    // Select a row so that its description shows.
    PostMessageA(grid, WM_KEYDOWN, VK_HOME, 0);
    // Home and one Down select the first row after the top one, One Class.
    PostMessageA(grid, WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_TRUE(driver::screenshot(dialog, "screenshots\\configuration.png"));
    finish_with(IDOK);
    // The comment, the blank line and retry=5 survive only if OK without a change writes nothing
    // at all.
    EXPECT_EQ(bytes_of(policy), hand_written);
    EXPECT_EQ(GetFileAttributesA((policy + ".tmp").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(ConfigurationUnderWine, AnEditAndOkChangesOnlyTheEditedWords) {
    type_into(two_class, "6");  // lowers Passphrase, Three Class and Four Class along
    ASSERT_TRUE(eventually([&] { return !editing(); }));
    type_into(match_length, "5");
    ASSERT_TRUE(eventually([&] { return !editing(); }));
    EXPECT_TRUE(driver::screenshot(dialog, "screenshots\\configuration_modified.png"));
    finish_with(IDOK);
    // Comments, blank lines and the words the window does not show stay as they were.
    EXPECT_EQ(bytes_of(policy),
              "# Our domain's policy, kept by hand.\r\n\r\nmin=disabled,6,6,6,6\r\nmax=40\r\n"
              "enforce=users\r\nretry=5\r\nmatch=5\r\nwordlist=C:\\lists\\words.txt\r\n");
    EXPECT_EQ(GetFileAttributesA((policy + ".tmp").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(ConfigurationUnderWine, DisablingFourClassDisablesTheChainUpToTheMaximum) {
    type_into(four_class, "disabled");
    ASSERT_TRUE(eventually([&] { return !editing(); }));
    finish_with(IDOK);
    // A disabled four-class minimum is written as the maximum.
    EXPECT_EQ(bytes_of(policy),
              "# Our domain's policy, kept by hand.\r\n\r\nmin=disabled,disabled,disabled,"
              "disabled,40\r\nmax=40\r\nenforce=users\r\nretry=5\r\nmatch=4\r\n"
              "wordlist=C:\\lists\\words.txt\r\n");
}

// "About..." in the system menu: the suite's version in a box of the dialog's.
TEST_F(ConfigurationUnderWine, AboutInTheSystemMenuTellsTheVersion) {
    // The command as the menu sends it (another process cannot read the menu under Wine).
    PostMessageA(dialog, WM_SYSCOMMAND, 0x0010, 0);
    HWND box = nullptr;
    ASSERT_TRUE(eventually([&] { return (box = owned_box()) != nullptr; })) << "no About box";
    EXPECT_EQ(driver::text_of(box), "About");
    EXPECT_EQ(driver::message_box_text(box),
              std::string("Tolvanic password policy suite\nVersion ") + TOLVANIC_VERSION_TEXT);
    EXPECT_TRUE(driver::screenshot(box, "screenshots\\configuration_about.png"));
    driver::press_button(box, IDOK);
    ASSERT_TRUE(eventually([&] { return owned_box() == nullptr; }));
    finish_with(IDCANCEL);
}

TEST_F(ConfigurationUnderWine, CancelWritesNothing) {
    // 99 is within the range, so the edit is accepted and the editor closes; only Cancel keeps it
    // out of the file.
    type_into(maximum, "99");
    ASSERT_TRUE(eventually([&] { return !editing(); }));
    finish_with(IDCANCEL);
    EXPECT_EQ(bytes_of(policy), hand_written);
}

TEST_F(ConfigurationUnderWine, RangeMessageKeepsTheEditOpen) {
    // Above the upper limit of 127, so Enter brings up the message instead of closing the editor.
    type_into(maximum, "500");
    HWND box = nullptr;
    ASSERT_TRUE(eventually([&] { return (box = owned_box()) != nullptr; })) << "no range message";
    EXPECT_EQ(driver::text_of(box), caption);
    EXPECT_EQ(driver::message_box_text(box), "Must be an integer between 8 and 127");
    EXPECT_TRUE(driver::screenshot(box, "screenshots\\configuration_range.png"));
    driver::press_button(box, IDOK);
    ASSERT_TRUE(eventually([&] { return owned_box() == nullptr; }));
    // Dismissing the message leaves the refused text in the editor, ready to be corrected.
    EXPECT_TRUE(editing());
    EXPECT_EQ(driver::text_of(editor()), "500");
    EXPECT_TRUE(driver::screenshot(dialog, "screenshots\\configuration_editing.png"));

    // OK while the refused text is still in the editor: the commit runs first and refuses
    // again, so the dialog stays.
    driver::press_button(dialog, IDOK);
    ASSERT_TRUE(eventually([&] { return (box = owned_box()) != nullptr; }));
    driver::press_button(box, IDOK);
    ASSERT_TRUE(eventually([&] { return owned_box() == nullptr; }));
    // A short wait that is meant to run out: the program must still be running after the refused
    // OK.
    EXPECT_FALSE(driver::wait_exit(program, 300));

    // Escape drops the 500 and the row keeps its 40. The OK that follows finds nothing changed and
    // leaves the file as it was.
    PostMessageA(editor(), WM_KEYDOWN, VK_ESCAPE, 0);
    ASSERT_TRUE(eventually([&] { return !editing(); }));
    finish_with(IDOK);
    EXPECT_EQ(bytes_of(policy), hand_written);
}

TEST_F(ConfigurationUnderWine, ResetValuesUndoesTheEdits) {
    type_into(one_class, "30");
    ASSERT_TRUE(eventually([&] { return !editing(); }));
    driver::press_button(dialog, 1001);
    // The reset opens no window and closes none that the test could wait for, so it gets a fixed
    // time before OK.
    Sleep(200);
    finish_with(IDOK);
    // Values put back by the reset count as unchanged, so even the comment in the file is kept.
    EXPECT_EQ(bytes_of(policy), hand_written);
}

TEST_F(ConfigurationUnderWine, ClearedWordListIsSavedEmpty) {
    type_into(word_list, "");
    ASSERT_TRUE(eventually([&] { return !editing(); }));
    finish_with(IDOK);
    EXPECT_EQ(bytes_of(policy), hand_written_with("wordlist=C:\\lists\\words.txt", "wordlist="));
}

// The tip that shows while the mouse rests on a control, or nullptr.
HWND tip_over(DWORD pid, HWND control) {
    // Moves the real mouse pointer to the middle of the control, as a tooltip depends on where the
    // pointer rests.
    RECT r{};
    GetWindowRect(control, &r);
    SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    HWND shown = nullptr;
    // The result is ignored because no tooltip is a valid answer; a caller that expects none waits
    // out the full time.
    eventually([&] {
        for (HWND w : driver::windows_of(pid))
            if (driver::class_of(w) == TOOLTIPS_CLASSA) shown = w;
        return shown != nullptr;
    }, 60);
    return shown;
}

TEST_F(ConfigurationUnderWine, OnlyResetValuesHasATooltip) {
    HWND tip = tip_over(program.id, GetDlgItem(dialog, 1001));
    ASSERT_NE(tip, nullptr) << "no tooltip over Reset Values";
    EXPECT_TRUE(driver::screenshot(tip, "screenshots\\configuration_tooltip.png"));
    // The first tooltip has to be gone before the next lookups, which search by window class and
    // would otherwise find it again.
    SetCursorPos(0, 0);
    ASSERT_TRUE(eventually([&] { return !IsWindowVisible(tip); }));
    EXPECT_EQ(tip_over(program.id, GetDlgItem(dialog, IDOK)), nullptr);
    EXPECT_EQ(tip_over(program.id, grid), nullptr);
    finish_with(IDCANCEL);
}

TEST_F(ConfigurationUnderWine, SpinControlStepsTheEditor) {
    // Opens the row's editor and clicks the spin control's upper or lower half.
    auto spin_on = [&](int row, bool up) {
        PostMessageA(grid, WM_KEYDOWN, VK_HOME, 0);
        for (int i = 0; i < row; ++i) PostMessageA(grid, WM_KEYDOWN, VK_DOWN, 0);
        PostMessageA(grid, WM_KEYDOWN, VK_RETURN, 0);
        ASSERT_TRUE(eventually([&] { return editing(); }));
        HWND spin = FindWindowExA(grid, nullptr, UPDOWN_CLASSA, nullptr);
        ASSERT_NE(spin, nullptr);
        ASSERT_TRUE(IsWindowVisible(spin));
        RECT r{};
        GetClientRect(spin, &r);
        LPARAM at = MAKELPARAM(r.right / 2, up ? 2 : r.bottom - 3);
        PostMessageA(spin, WM_LBUTTONDOWN, MK_LBUTTON, at);
        PostMessageA(spin, WM_LBUTTONUP, 0, at);
    };
    spin_on(maximum, true);
    ASSERT_TRUE(eventually([&] { return driver::text_of(editor()) == "41"; }))
        << driver::text_of(editor());
    PostMessageA(editor(), WM_KEYDOWN, VK_RETURN, 0);
    ASSERT_TRUE(eventually([&] { return !editing(); }));
    // A disabled value steps down to the largest number.
    spin_on(one_class, false);
    ASSERT_TRUE(eventually([&] { return driver::text_of(editor()) == "127"; }))
        << driver::text_of(editor());
    PostMessageA(editor(), WM_KEYDOWN, VK_RETURN, 0);
    ASSERT_TRUE(eventually([&] { return !editing(); }));
    finish_with(IDOK);
    EXPECT_EQ(bytes_of(policy), hand_written_with("min=disabled,24,11,8,7\r\nmax=40",
                                                  "min=127,24,11,8,7\r\nmax=127"));
}

TEST_F(ConfigurationUnderWine, MouseEditsAndBrowses) {
    // The row height, from where the editor of a known row lies.
    type_into(match_length, "4");
    RECT edit{};
    GetWindowRect(editor(), &edit);
    MapWindowPoints(nullptr, grid, reinterpret_cast<POINT *>(&edit), 2);
    PostMessageA(editor(), WM_KEYDOWN, VK_ESCAPE, 0);
    ASSERT_TRUE(eventually([&] { return !editing(); }));
    const int height = (edit.top - 2) / match_length;
    ASSERT_GT(height, 10);
    RECT client{};
    GetClientRect(grid, &client);
    auto at = [&](int x, int row) { return MAKELPARAM(x, row * height + height / 2); };
    const int value_x = client.right * 3 / 4;

    // A click on a value opens its editor there.
    PostMessageA(grid, WM_LBUTTONDOWN, MK_LBUTTON, at(value_x, random_bits_row));
    PostMessageA(grid, WM_LBUTTONUP, 0, at(value_x, random_bits_row));
    ASSERT_TRUE(eventually([&] { return editing(); }));
    EXPECT_EQ(driver::text_of(editor()), "81");
    SendMessageA(editor(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("100"));
    // A click on another row commits the edit.
    PostMessageA(grid, WM_LBUTTONDOWN, MK_LBUTTON, at(10, maximum));
    PostMessageA(grid, WM_LBUTTONUP, 0, at(10, maximum));
    ASSERT_TRUE(eventually([&] { return !editing(); }));

    // A double click on a file row, and its browse button, open the open-file dialog.
    for (LPARAM where : {at(value_x, binary_filter), at(client.right - 4, deny_list)}) {
        bool twice = where == at(value_x, binary_filter);
        PostMessageA(grid, twice ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN, MK_LBUTTON, where);
        PostMessageA(grid, WM_LBUTTONUP, 0, where);
        HWND open = nullptr;
        ASSERT_TRUE(eventually([&] { return (open = owned_box()) != nullptr; }, 200))
            << (twice ? "double click" : "browse button");
        driver::press_button(open, IDCANCEL);
        ASSERT_TRUE(eventually([&] { return owned_box() == nullptr; }));
    }
    finish_with(IDOK);
    EXPECT_EQ(bytes_of(policy), hand_written + "random=100\r\n");  // a word the file lacked
}

TEST_F(ConfigurationUnderWine, BrowsingChoosesAnExistingFile) {
    CreateDirectoryA("C:\\lists", nullptr);
    const std::string chosen = "C:\\lists\\deny.txt";
    std::ofstream(chosen) << "password\n";
    PostMessageA(grid, WM_KEYDOWN, VK_HOME, 0);
    for (int i = 0; i < deny_list; ++i) PostMessageA(grid, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageA(grid, WM_KEYDOWN, VK_F4, 0);  // the browse button from the keyboard
    HWND open = nullptr;
    ASSERT_TRUE(eventually([&] { return (open = owned_box()) != nullptr; }, 200))
        << "no open-file dialog";
    EXPECT_TRUE(driver::screenshot(open, "screenshots\\configuration_open_file.png"));
    SetDlgItemTextA(open, 1148, chosen.c_str());  // the file name box
    driver::press_button(open, IDOK);
    ASSERT_TRUE(eventually([&] { return owned_box() == nullptr; }));
    finish_with(IDOK);
    EXPECT_EQ(bytes_of(policy), hand_written + "denylist=" + chosen + "\r\n");
    std::remove(chosen.c_str());
}

// A controller whose tolvanic.conf only points to the domain's policy in the replicated folder
// (a folder of the prefix stands in for it): the save replaces the shared file, its temporary
// file beside it, and the pointer stays as it was.
TEST(ConfigurationOnASharedPolicy, SavesIntoTheSharedFile) {
    driver::prefer_unmanaged_windows();
    const std::string policy = system_policy_path();
    CreateDirectoryA("C:\\sysvol", nullptr);
    CreateDirectoryA("C:\\sysvol\\tolvanic", nullptr);
    const std::string shared = "C:\\sysvol\\tolvanic\\tolvanic.conf";
    const std::string pointer = "# The domain's policy.\r\nconfig=" + shared + "\r\n";
    std::ofstream(policy, std::ios::binary) << pointer;
    std::ofstream(shared, std::ios::binary) << hand_written;
    driver::Process program = driver::launch(TOLVANIC_CONFIGURATION);
    ASSERT_NE(program.handle, nullptr);
    HWND dialog = driver::find_window(program.id, "#32770", caption, 20000);
    ASSERT_NE(dialog, nullptr);
    HWND grid = GetDlgItem(dialog, 1000);
    PostMessageA(grid, WM_KEYDOWN, VK_HOME, 0);
    for (int i = 0; i < maximum; ++i) PostMessageA(grid, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageA(grid, WM_KEYDOWN, VK_RETURN, 0);
    HWND editor = nullptr;
    ASSERT_TRUE(eventually([&] {
        editor = FindWindowExA(grid, nullptr, "Edit", nullptr);
        return editor != nullptr && IsWindowVisible(editor);
    }));
    EXPECT_EQ(driver::text_of(editor), "40");  // the shared file's value
    SendMessageA(editor, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("99"));
    PostMessageA(editor, WM_KEYDOWN, VK_RETURN, 0);
    ASSERT_TRUE(eventually([&] { return !IsWindowVisible(editor); }));
    driver::press_button(dialog, IDOK);
    DWORD code = 1;
    EXPECT_TRUE(driver::wait_exit(program, 20000, &code));
    EXPECT_EQ(code, 0u);
    driver::kill(program);
    EXPECT_EQ(bytes_of(policy), pointer);
    EXPECT_EQ(bytes_of(shared), hand_written_with("max=40", "max=99"));
    EXPECT_EQ(GetFileAttributesA((shared + ".tmp").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA((policy + ".tmp").c_str()), INVALID_FILE_ATTRIBUTES);
    std::remove(policy.c_str());
    std::remove(shared.c_str());
}

}  // namespace
