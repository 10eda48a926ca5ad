// Renew Credential's dialog templates as Windows builds them: captions, sizes, and each
// control's id, class, text, place and style, in tab order.
#include "driver.h"
#include "layout_check.h"

#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/passphrase.h"
#include "engine/word_table.h"

namespace {

struct Expected {
    int id;
    const char *class_name;
    const char *text;
    int x, y, width, height;
    DWORD style_set;    // bits that must be set
    DWORD style_clear;  // bits that must be clear
};

INT_PTR CALLBACK quiet(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

BOOL CALLBACK collect(HWND child, LPARAM list) {
    reinterpret_cast<std::vector<HWND> *>(list)->push_back(child);
    return TRUE;
}

// The widest passphrase that `bits` bits can give, in the passphrase box's font: each word the
// widest of the generator's words (a flipped first letter too), each separator the widest one.
int widest_passphrase(HWND box, int bits) {
    int widest_word = 0;
    for (std::size_t i = 0; i < 4096; ++i) {
        std::string word(WordList4k[i], strnlen(WordList4k[i], 6));
        std::string flipped = word;
        flipped[0] = static_cast<char>(flipped[0] ^ 0x20);
        widest_word = std::max({widest_word, int(layout::text_extent(box, word, 0).cx),
                                int(layout::text_extent(box, flipped, 0).cx)});
    }
    int widest_separator = 0;
    for (char c : std::string("-_!$&*+=23456789"))
        widest_separator = std::max(widest_separator, int(layout::text_extent(box, std::string(1, c), 0).cx));
    // Words of up to six letters, each with a separator after it but for the last (a trailing
    // one where the length says so).
    const int longest = passphrase_longest(bits);
    const int words = (longest + 1) / 7;
    const int separators = longest - 6 * words;
    return words * widest_word + separators * widest_separator;
}

void check_template(int id, const char *caption, int width, int height,
                    const std::vector<Expected> &controls) {
    HWND dialog = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id), nullptr, quiet, 0);
    ASSERT_NE(dialog, nullptr) << "template " << id;
    char text[512];
    GetWindowTextA(dialog, text, sizeof text);
    EXPECT_STREQ(text, caption);
    LONG style = GetWindowLongA(dialog, GWL_STYLE);
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | DS_MODALFRAME), WS_CAPTION | WS_SYSMENU | DS_MODALFRAME);
    EXPECT_TRUE(GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_APPWINDOW);
    RECT size{0, 0, width, height}, client{};
    MapDialogRect(dialog, &size);
    GetClientRect(dialog, &client);
    EXPECT_EQ(client.right, size.right);
    EXPECT_EQ(client.bottom, size.bottom);

    std::vector<HWND> children;
    EnumChildWindows(dialog, collect, reinterpret_cast<LPARAM>(&children));
    std::vector<HWND> direct;  // the list view's header is a child of the list
    for (HWND c : children)
        if (GetParent(c) == dialog) direct.push_back(c);
    ASSERT_EQ(direct.size(), controls.size()) << "template " << id;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const Expected &e = controls[i];
        HWND c = direct[i];  // creation order, which is the tab order
        SCOPED_TRACE(std::string("template ") + std::to_string(id) + ", control " + std::to_string(i) +
                     " \"" + e.text + "\"");
        EXPECT_EQ(GetDlgCtrlID(c), e.id);
        char name[64];
        GetClassNameA(c, name, sizeof name);
        EXPECT_STRCASEEQ(name, e.class_name);
        if (e.text[0] != '#') {
            GetWindowTextA(c, text, sizeof text);
            EXPECT_STREQ(text, e.text);
        }
        // Place and size are converted from dialog units each on its own, as Windows does.
        RECT place{e.x, e.y, e.width, e.height}, got{};
        MapDialogRect(dialog, &place);
        GetWindowRect(c, &got);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT *>(&got), 2);
        EXPECT_EQ(got.left, place.left);
        EXPECT_EQ(got.top, place.top);
        if (e.text[0] != '#') {  // an icon control takes the size of its icon
            EXPECT_EQ(got.right - got.left, place.right);
            EXPECT_EQ(got.bottom - got.top, place.bottom);
        }
        DWORD s = static_cast<DWORD>(GetWindowLongA(c, GWL_STYLE));
        EXPECT_EQ(s & e.style_set, e.style_set) << std::hex << s;
        EXPECT_EQ(s & e.style_clear, 0u) << std::hex << s;
    }
    layout::check_layout(dialog, direct);
    HWND passphrases = GetDlgItem(dialog, 1007);
    if (id == 129 && passphrases != nullptr) {
        // The box holds four of the widest passphrases of the default 81 bits, each on a line.
        RECT room{};
        SendMessageA(passphrases, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&room));
        const int need = widest_passphrase(passphrases, 81);
        EXPECT_LE(need, room.right - room.left) << "81-bit passphrases are cut on the right";
        std::printf("widest 81-bit passphrase: %d pixels; the box: %ld\n", need,
                    long(room.right - room.left));
        const SIZE four = layout::text_extent(passphrases, "Ag\nAg\nAg\nAg", room.right - room.left);
        EXPECT_LE(four.cy, room.bottom - room.top) << "four passphrases do not fit";
    }
    ShowWindow(dialog, SW_SHOW);
    CreateDirectoryA("screenshots", nullptr);
    // The window must paint, so its messages are pumped while the driver waits.
    struct Job {
        HWND window;
        std::string path;
        bool taken;
    } job{dialog, "screenshots\\template_" + std::to_string(id) + ".png", false};
    HANDLE worker = CreateThread(nullptr, 0, [](LPVOID p) -> DWORD {
        auto *j = static_cast<Job *>(p);
        j->taken = driver::screenshot(j->window, j->path);
        return 0;
    }, &job, 0, nullptr);
    while (MsgWaitForMultipleObjects(1, &worker, FALSE, 10000, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    }
    CloseHandle(worker);
    EXPECT_TRUE(job.taken);
    DestroyWindow(dialog);
}

TEST(RenewCredentialTemplates, UsersDialog) {
    check_template(102, "Users", 227, 200,
                   {{1, "Button", "Close", 154, 179, 66, 14, BS_DEFPUSHBUTTON, 0},
                    {-1, "Static", "Server:", 7, 9, 25, 8, 0, 0},
                    {1000, "Edit", "", 33, 7, 117, 14, ES_AUTOHSCROLL | WS_TABSTOP, 0},
                    // The search box, and the list moved down below it.
                    {-1, "Static", "&Find:", 7, 30, 25, 8, 0, 0},
                    {1011, "Edit", "", 33, 28, 117, 14, ES_AUTOHSCROLL | WS_TABSTOP, 0},
                    {1002, "SysListView32", "", 7, 46, 144, 147,
                     LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER |
                         LVS_OWNERDATA | WS_TABSTOP, 0},
                    {1009, "Button", "Renew Credential", 154, 28, 66, 14, WS_DISABLED | WS_TABSTOP, 0},
                    {1010, "Button", "Load Users", 154, 7, 66, 14, WS_TABSTOP, WS_DISABLED},
                    // How many accounts the list holds.
                    {1012, "Static", "", 154, 48, 66, 126, 0, WS_TABSTOP}});
}

TEST(RenewCredentialTemplates, PasswordDialog) {
    check_template(
        129, "Renew Credential", 305, 207,
        {{-1, "Static", "Username", 7, 9, 36, 8, 0, 0},
         {1001, "Edit", "", 73, 6, 225, 14, ES_READONLY, WS_TABSTOP},
         {-1, "Static", "New password:", 7, 29, 50, 8, 0, 0},
         {1003, "Edit", "", 73, 26, 225, 14, ES_PASSWORD | WS_TABSTOP, 0},
         {-1, "Static", "Confirm password:", 7, 50, 61, 8, 0, 0},
         {1004, "Edit", "", 73, 46, 225, 14, ES_PASSWORD | WS_TABSTOP, 0},
         {-1, "Static", "#icon", 7, 114, 20, 20, SS_ICON, 0},
         {-1, "Static",
          "If you click OK, this user account will immediately lose access to all of its encrypted "
          "files, stored passwords, and personal security certificates.",
          31, 116, 267, 24, 0, 0},
         {-1, "Static",
          "If you click Cancel, the password will not be changed and no data loss will occur.", 31,
          144, 267, 16, 0, 0},
         {1006, "Button", "Generate Passphrase", 248, 74, 50, 38, BS_MULTILINE | WS_TABSTOP, 0},
         {1007, "Edit", "", 54, 75, 190, 38, ES_MULTILINE | ES_READONLY, WS_TABSTOP},
         {-1, "Static", "Possible\nrandom\ngenerated\npassphrases", 7, 77, 45, 34, SS_CENTER, 0},
         {1, "Button", "OK", 98, 189, 50, 14, BS_DEFPUSHBUTTON, 0},
         {2, "Button", "Cancel", 152, 189, 50, 14, 0, 0}});
}

}  // namespace
