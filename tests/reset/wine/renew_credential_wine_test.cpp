// Renew Credential itself under Wine: the real program, unchanged, with a test double of the
// network-management DLL beside it (netapi32_double.cpp) that serves the accounts of a fixture
// and records each call. The dialogs are worked through their windows; screenshots of both
// land in screenshots/. The program takes the double because the test runs with
// WINEDLLOVERRIDES=netapi32=n (set by CTest).
#include "engine/check.h"
#include "engine/params.h"
#include "tests/wine/driver.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string app_dir = TOLVANIC_RENEW_DIR;  // the program, its help file and the double
const std::string program = app_dir + "\\RenewCredential.exe";

constexpr int id_server = 1000, id_account = 1001, id_user_list = 1002, id_new_password = 1003,
              id_confirm_password = 1004, id_generate = 1006, id_passphrases = 1007,
              id_renew = 1009, id_load = 1010, id_find = 1011, id_status = 1012;

const char *const mismatch_text =
    "The password was not correctly confirmed. Please ensure that the password and "
    "confirmation match exactly.";
const char *const too_long_text =
    "The new password is longer than 127 characters, the most this program sets. Nothing was "
    "changed. Please choose a shorter password.";
const char *const too_short_text =
    "The password does not meet the password policy requirements. Check the minimum password "
    "length, password complexity, and password history requirements.";

std::string system_policy_path() {
    char dir[MAX_PATH] = "";
    GetSystemDirectoryA(dir, sizeof dir);
    return std::string(dir) + "\\tolvanic.conf";
}

void write_file(const std::string &path, const std::string &content) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
}

std::vector<std::string> read_lines(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The hexadecimal code units that the double writes for a password.
std::string hex_units(const std::string &ascii) {
    std::string out;
    char unit[8];
    for (unsigned char c : ascii) {
        std::snprintf(unit, sizeof unit, "%04x", c);
        out += unit;
    }
    return out;
}

// The default server as the program must find it: the DNS domain, else the computer name.
std::string default_server() {
    char name[256] = "";
    DWORD size = sizeof name;
    if (!GetComputerNameExA(ComputerNameDnsDomain, name, &size) || name[0] == '\0') {
        size = sizeof name;
        if (!GetComputerNameA(name, &size)) name[0] = '\0';
    }
    return name;
}

// A list view of another process, read and clicked through memory of that process.
class RemoteList {
public:
    explicit RemoteList(HWND list) : m_list(list) {
        DWORD pid = 0;
        GetWindowThreadProcessId(list, &pid);
        m_process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
        if (m_process != nullptr)
            m_remote = static_cast<char *>(VirtualAllocEx(m_process, nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    }
    ~RemoteList() {
        if (m_remote != nullptr) VirtualFreeEx(m_process, m_remote, 0, MEM_RELEASE);
        if (m_process != nullptr) CloseHandle(m_process);
    }
    RemoteList(const RemoteList &) = delete;
    RemoteList &operator=(const RemoteList &) = delete;

    std::vector<std::string> items() {
        std::vector<std::string> out;
        if (m_remote == nullptr) return out;
        int count = static_cast<int>(SendMessageA(m_list, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            LVITEMA item{};
            item.iSubItem = 0;
            item.pszText = m_remote + 1024;
            item.cchTextMax = 512;
            WriteProcessMemory(m_process, m_remote, &item, sizeof item, nullptr);
            SendMessageA(m_list, LVM_GETITEMTEXTA, i, reinterpret_cast<LPARAM>(m_remote));
            char text[512] = "";
            ReadProcessMemory(m_process, m_remote + 1024, text, sizeof text - 1, nullptr);
            out.emplace_back(text);
        }
        return out;
    }
    std::string column_heading() {
        LVCOLUMNA column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        column.pszText = m_remote + 1024;
        column.cchTextMax = 256;
        WriteProcessMemory(m_process, m_remote, &column, sizeof column, nullptr);
        if (!SendMessageA(m_list, LVM_GETCOLUMNA, 0, reinterpret_cast<LPARAM>(m_remote))) return "";
        char text[256] = "";
        ReadProcessMemory(m_process, m_remote + 1024, text, sizeof text - 1, nullptr);
        return text;
    }
    int column_width() { return static_cast<int>(SendMessageA(m_list, LVM_GETCOLUMNWIDTH, 0, 0)); }

    POINT item_centre(int item) {
        RECT r{};
        r.left = LVIR_LABEL;
        WriteProcessMemory(m_process, m_remote, &r, sizeof r, nullptr);
        SendMessageA(m_list, LVM_GETITEMRECT, item, reinterpret_cast<LPARAM>(m_remote));
        ReadProcessMemory(m_process, m_remote, &r, sizeof r, nullptr);
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    // A click of the mouse on the item, as the list itself sees it.
    void click(int item) {
        POINT p = item_centre(item);
        LPARAM at = MAKELPARAM(p.x, p.y);
        PostMessageA(m_list, WM_LBUTTONDOWN, MK_LBUTTON, at);
        PostMessageA(m_list, WM_LBUTTONUP, 0, at);
    }
    void double_click(int item) {
        click(item);
        POINT p = item_centre(item);
        LPARAM at = MAKELPARAM(p.x, p.y);
        PostMessageA(m_list, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
        PostMessageA(m_list, WM_LBUTTONUP, 0, at);
    }
    int selected() { return static_cast<int>(SendMessageA(m_list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED)); }

private:
    HWND m_list;
    HANDLE m_process = nullptr;
    char *m_remote = nullptr;
};

using driver::eventually;

void set_text(HWND dialog, int id, const std::string &text) {
    SendMessageA(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}
void set_wide_text(HWND dialog, int id, const std::wstring &text) {
    SendMessageW(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}
// Types the text into the control, one character message at a time through the program's own
// message loop, as the keyboard does.
void type_wide(HWND dialog, int id, const std::wstring &text) {
    HWND edit = GetDlgItem(dialog, id);
    for (wchar_t unit : text) PostMessageW(edit, WM_CHAR, unit, 1);
}
std::string text(HWND dialog, int id) { return driver::text_of(GetDlgItem(dialog, id)); }

// A click on the button itself: it takes the focus, then the dialog hears of it (nothing
// happens when it is disabled).
void click(HWND dialog, int id) { PostMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }
// A click of the mouse on a control (an edit takes the focus).
void click_control(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    PostMessageA(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
    PostMessageA(control, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
}
// The id of the control of `dialog` that has the keyboard focus, 0 for none.
int focused_control(HWND dialog) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info) || info.hwndFocus == nullptr)
        return 0;
    HWND focus = info.hwndFocus;
    while (focus != nullptr && GetParent(focus) != dialog) focus = GetParent(focus);
    return focus != nullptr ? GetDlgCtrlID(focus) : 0;
}
// The hexadecimal code units of a wide text, as the double writes a password.
std::string hex_units(const std::wstring &text) {
    std::string out;
    char unit[8];
    for (wchar_t c : text) {
        std::snprintf(unit, sizeof unit, "%04x", static_cast<unsigned>(c));
        out += unit;
    }
    return out;
}

class RenewCredentialUnderWine : public ::testing::Test {
protected:
    static void SetUpTestSuite() { driver::prefer_unmanaged_windows(); }
    void SetUp() override {
        CreateDirectoryA("screenshots", nullptr);
        write_file(system_policy_path(), "# defaults\r\nmin=disabled,24,11,8,7\r\n");
        DeleteFileA(calls_path().c_str());
        write_fixture("");
    }
    void TearDown() override {
        driver::kill(process);
        DeleteFileA(system_policy_path().c_str());
    }

    static std::string calls_path() { return app_dir + "\\netapi32_calls.txt"; }
    // `extra` goes last (global lines: setinfo, domain); `servers` before the fixture's own
    // sections, the last of which answers any server.
    static void write_fixture(const std::string &extra, const std::string &servers = "") {
        write_file(app_dir + "\\netapi32_fixture.txt",
                   "# the accounts the double serves\r\n" + servers +
                   "server badserver\r\nportion 1722 nobuffer\r\n"
                   "server denied\r\nportion 5 nobuffer\r\n"
                   "server *\r\n"
                   "portion 234\r\n"
                   "user Administrator 0x10201\r\nuser Guest 0x203\r\nuser WS01$ 0x1000\r\n"
                   "user alice 0x200\r\n"
                   "portion 0\r\n"
                   "user bob 0x210\r\nuser carol 0x200\r\nuser TRUST$ 0x800\r\nuser J\xC3\xB6rg 0x200\r\n"
                   "user \xC5\x81ukasz 0x200\r\n" +
                       extra);
    }
    std::vector<std::string> calls(const char *prefix) {
        std::vector<std::string> out;
        for (const std::string &line : read_lines(calls_path()))
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        return out;
    }

    HWND start() {
        process = driver::launch(program);
        EXPECT_NE(process.handle, nullptr) << "cannot start " << program;
        if (process.handle == nullptr) return nullptr;
        HWND users = driver::find_window(process.id, "#32770", "Users", 30000);
        EXPECT_NE(users, nullptr) << "no Users dialog";
        return users;
    }
    HWND open_reset(HWND users) {
        HWND reset = driver::find_window(process.id, "#32770", "Renew Credential", 10000);
        EXPECT_NE(reset, nullptr) << "no reset dialog";
        if (reset != nullptr) {
            EXPECT_EQ(GetWindow(reset, GW_OWNER), users);
        }
        return reset;
    }
    // The error box owned by `owner`: its caption and text, then OK.
    void expect_box(HWND owner, const char *caption, const std::string &message,
                    const char *shot = nullptr) {
        HWND box = driver::find_window(process.id, "#32770", caption, 10000);
        ASSERT_NE(box, nullptr) << "no box " << caption;
        EXPECT_EQ(driver::message_box_text(box), message);
        EXPECT_EQ(GetWindow(box, GW_OWNER), owner);
        if (shot != nullptr) {
            EXPECT_TRUE(driver::screenshot(box, std::string("screenshots\\") + shot));
        }
        driver::press_button(box, IDOK);
        EXPECT_TRUE(eventually([&] { return !IsWindow(box) || !IsWindowVisible(box); }));
    }
    // The box that says a reset worked, owned by the reset dialog, then OK: the dialog closes.
    void expect_changed(HWND reset, const std::string &account) {
        expect_box(reset, "Password Changed", "The password of " + account + " has been changed.");
        EXPECT_TRUE(eventually([&] { return !IsWindow(reset) || !IsWindowVisible(reset); }));
    }
    // The status line after a failed load: the system's own text (Wine words some differently
    // from Windows) between the account count and the code.
    static void expect_stopped(const std::string &status, const std::string &count,
                               unsigned code) {
        const std::string head = count + ";\nthe server stopped the list: ";
        const std::string tail = " (error " + std::to_string(code) + ")";
        EXPECT_EQ(status.rfind(head, 0), 0u) << status;
        EXPECT_GT(status.size(), head.size() + tail.size()) << status;
        EXPECT_EQ(status.substr(status.size() - std::min(status.size(), tail.size())), tail) << status;
    }
    void submit(HWND reset, const std::string &password, const std::string &confirmation) {
        set_text(reset, id_new_password, password);
        set_text(reset, id_confirm_password, confirmation);
        driver::press_button(reset, IDOK);
    }
    void close_and_expect_exit(HWND users) {
        click(users, IDOK);  // "Close"
        DWORD code = 1;
        ASSERT_TRUE(driver::wait_exit(process, 20000, &code));
        EXPECT_EQ(code, 0u);
    }
    // Waits until the load under way has ended, as the status line tells.
    static bool wait_listed(HWND users, int tries = 200) {
        return eventually([&] {
            std::string status = text(users, id_status);
            return !status.empty() && status.find("still loading") == std::string::npos;
        }, tries);
    }

    driver::Process process;
};

TEST_F(RenewCredentialUnderWine, ListSelectResetMismatchRefusal2245AndSuccess) {
    write_fixture("setinfo 2245\r\nsetinfo 0\r\n");
    HWND users = start();
    ASSERT_NE(users, nullptr);
    const std::string server = default_server();
    EXPECT_EQ(text(users, id_server), server);
    EXPECT_EQ(text(users, IDOK), "Close");
    EXPECT_EQ(text(users, id_renew), "Renew Credential");
    EXPECT_EQ(text(users, id_load), "Load Users");

    HWND list_window = GetDlgItem(users, id_user_list);
    RemoteList list(list_window);
    ASSERT_TRUE(wait_listed(users));
    EXPECT_EQ(text(users, id_status), "7 accounts");
    EXPECT_EQ(list.column_heading(), "Username");
    EXPECT_EQ(list.column_width(), 200);
    // Both portions in order, normal accounts only, names in the ANSI code page.
    // "Ł" is not in the code page: listed as the conversion gives it.
    const std::vector<std::string> expected = {"Administrator", "Guest", "alice", "bob", "carol",
                                               "J\xF6rg", "?ukasz"};
    EXPECT_EQ(list.items(), expected);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(users, id_renew)));
    std::vector<std::string> enums = calls("NetUserEnum");
    ASSERT_EQ(enums.size(), 2u);
    EXPECT_EQ(enums[0], "NetUserEnum server=\"" + server +
                            "\" level=1 filter=0 prefmaxlen=65536 resume=0 -> 234 read=4");
    EXPECT_EQ(enums[1], "NetUserEnum server=\"" + server +
                            "\" level=1 filter=0 prefmaxlen=65536 resume=1 -> 0 read=5");
    EXPECT_EQ(calls("NetApiBufferFree"),
              (std::vector<std::string>{"NetApiBufferFree known", "NetApiBufferFree known"}));

    // The keyboard moves the selection without a click: the button stays as it was.
    driver::press_key(list_window, VK_DOWN);
    EXPECT_TRUE(eventually([&] { return list.selected() >= 0; }));
    Sleep(300);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(users, id_renew)));

    list.click(2);
    ASSERT_TRUE(eventually([&] { return IsWindowEnabled(GetDlgItem(users, id_renew)) != FALSE; }))
        << "a click on an item enables Renew Credential";
    EXPECT_EQ(list.selected(), 2);
    EXPECT_TRUE(driver::screenshot(users, "screenshots\\users_dialog.png"));

    driver::press_button(users, id_renew);
    HWND reset = open_reset(users);
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(text(reset, id_account), server + "\\alice");
    std::string passphrases = text(reset, id_passphrases);
    int lines = 0;
    for (std::size_t at = 0; (at = passphrases.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
    EXPECT_EQ(lines, 4) << passphrases;
    EXPECT_EQ(passphrases.size() >= 2 ? passphrases.substr(passphrases.size() - 2) : "", "\r\n");
    EXPECT_NE(GetWindowLongA(GetDlgItem(reset, id_new_password), GWL_STYLE) & ES_PASSWORD, 0);
    EXPECT_TRUE(driver::screenshot(reset, "screenshots\\reset_dialog.png"));
    driver::press_button(reset, id_generate);
    EXPECT_TRUE(eventually([&] { return text(reset, id_passphrases) != passphrases; }));

    // A mismatch: its box, both fields emptied, nothing set.
    submit(reset, "Quartz-Nimble-Harbor-97", "Quartz-Nimble-Harbor-98");
    expect_box(reset, "Password Mismatch", mismatch_text, "mismatch_box.png");
    EXPECT_TRUE(eventually([&] { return text(reset, id_new_password).empty(); }));
    EXPECT_EQ(text(reset, id_confirm_password), "");

    // A refusal of the policy: "Reason: " and the engine's reason for this account.
    PolicyParams params;
    reset_params(&params);
    std::string account = server + "\\alice";
    AccountInfo info{account.c_str(), "", ""};
    const char *reason = check_quality(&params.quality, "password1", nullptr, &info);
    ASSERT_NE(reason, nullptr);
    submit(reset, "password1", "password1");
    expect_box(reset, "Password policy error", std::string("Reason: ") + reason, "refusal_box.png");
    EXPECT_TRUE(eventually([&] { return text(reset, id_confirm_password).empty(); }));
    EXPECT_TRUE(calls("NetUserSetInfo").empty());

    // One character longer than the program sets: its own box, not the first 127 set.
    std::string too_long;
    while (too_long.size() < 128) too_long += "Quartz-Nimble-Harbor-97-";
    too_long.resize(128);
    submit(reset, too_long, too_long);
    expect_box(reset, "Password policy error", too_long_text, "too_long_box.png");
    EXPECT_TRUE(eventually([&] { return text(reset, id_new_password).empty(); }));
    EXPECT_TRUE(calls("NetUserSetInfo").empty());

    // The server refuses under its own policy (2245): its box, fields emptied, still open.
    submit(reset, "Quartz-Nimble-Harbor-97", "Quartz-Nimble-Harbor-97");
    expect_box(reset, "Password policy error", too_short_text);
    EXPECT_TRUE(eventually([&] { return text(reset, id_new_password).empty(); }));
    EXPECT_TRUE(IsWindowVisible(reset));

    // Accepted and set: the dialog closes, the list stays.
    submit(reset, "Copper-Lantern-Meadow-52", "Copper-Lantern-Meadow-52");
    expect_changed(reset, server + "\\alice");
    std::vector<std::string> sets = calls("NetUserSetInfo");
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0], "NetUserSetInfo server=\"" + server + "\" user=\"alice\" level=1003 password=" +
                           hex_units("Quartz-Nimble-Harbor-97") + " parm_err=null -> 2245");
    EXPECT_EQ(sets[1], "NetUserSetInfo server=\"" + server + "\" user=\"alice\" level=1003 password=" +
                           hex_units("Copper-Lantern-Meadow-52") + " parm_err=null -> 0");
    EXPECT_EQ(list.items(), expected);

    close_and_expect_exit(users);
    std::vector<std::string> all = read_lines(calls_path());
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), "detach outstanding=0");
}

TEST_F(RenewCredentialUnderWine, DoubleClickOtherServersAndTheServerOfTheLastLoad) {
    HWND users = start();
    ASSERT_NE(users, nullptr);
    RemoteList list(GetDlgItem(users, id_user_list));
    ASSERT_TRUE(wait_listed(users));
    ASSERT_EQ(list.items().size(), 7u);

    // An unreachable server: the Error box, an empty list.
    set_text(users, id_server, "badserver");
    driver::press_button(users, id_load);
    expect_box(users, "Error", "The computer name is invalid.", "invalid_computer_box.png");
    EXPECT_TRUE(list.items().empty());
    // Access denied shows nothing and lists nothing.
    set_text(users, id_server, "denied");
    driver::press_button(users, id_load);
    EXPECT_TRUE(eventually([&] { return calls("NetUserEnum").size() == 4u; }));
    Sleep(500);
    EXPECT_EQ(driver::find_window(process.id, "#32770", "Error", 0), nullptr);
    EXPECT_TRUE(list.items().empty());
    expect_stopped(text(users, id_status), "0 accounts", 5);

    // "\\srv" as the server, and Enter in the box: its users (the account splits at its
    // last backslash).
    set_text(users, id_server, "\\\\srv");
    PostMessageA(users, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(users, id_server)), TRUE);
    ASSERT_TRUE(eventually([&] { return focused_control(users) == id_server; }));
    driver::press_key(GetDlgItem(users, id_server), VK_RETURN);
    ASSERT_TRUE(eventually([&] { return list.items().size() == 7u; }));
    set_text(users, id_server, "typed-not-loaded");

    // A name the code page cannot represent: refused, never set for "?ukasz".
    list.double_click(6);
    HWND refused = open_reset(users);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(text(refused, id_account), "\\\\srv\\?ukasz");
    submit(refused, "Copper-Lantern-Meadow-52", "Copper-Lantern-Meadow-52");
    expect_box(refused, "Error setting password",
               "The user name contains characters that this computer's code page cannot "
               "represent, so this program cannot set its password. Set it with a tool that "
               "handles Unicode names.");
    EXPECT_TRUE(eventually([&] { return text(refused, id_new_password).empty(); }));
    driver::press_button(refused, IDCANCEL);
    EXPECT_TRUE(eventually([&] { return !IsWindow(refused) || !IsWindowVisible(refused); }));
    EXPECT_TRUE(calls("NetUserSetInfo").empty());

    list.double_click(3);
    HWND reset = open_reset(users);
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(text(reset, id_account), "\\\\srv\\bob");
    submit(reset, "Copper-Lantern-Meadow-52", "Copper-Lantern-Meadow-52");
    expect_changed(reset, "\\\\srv\\bob");
    std::vector<std::string> sets = calls("NetUserSetInfo");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0], "NetUserSetInfo server=\"\\\\srv\" user=\"bob\" level=1003 password=" +
                           hex_units("Copper-Lantern-Meadow-52") + " parm_err=null -> 0");
    close_and_expect_exit(users);
}

// A helpdesk account with delegated reset rights but no local administrator rights runs the
// program: it asks for the highest rights the user has, not for administrator rights.
TEST(RenewCredentialProgram, AsksForTheHighestRightsTheUserHas) {
    const std::string manifest = driver::manifest_of(program);
    EXPECT_NE(manifest.find("level=\"highestAvailable\""), std::string::npos) << manifest;
    EXPECT_EQ(manifest.find("requireAdministrator"), std::string::npos);
    EXPECT_NE(manifest.find(">true</dpiAware>"), std::string::npos);
}

// The search box: typing narrows the list; Enter with one match opens its reset dialog; Tab
// reaches every control.
TEST_F(RenewCredentialUnderWine, SearchBoxEnterAndTabOrder) {
    HWND users = start();
    ASSERT_NE(users, nullptr);
    RemoteList list(GetDlgItem(users, id_user_list));
    ASSERT_TRUE(wait_listed(users));

    // Tab from the first control goes round every one that takes the focus, in order.
    EXPECT_TRUE(eventually([&] { return focused_control(users) == IDOK; }));
    std::vector<int> order;
    for (int i = 0; i < 6; ++i) {
        HWND focus = GetDlgItem(users, focused_control(users));
        driver::press_key(focus, VK_TAB);
        const int before = order.empty() ? IDOK : order.back();
        eventually([&] { return focused_control(users) != before; });
        order.push_back(focused_control(users));
    }
    // "Renew Credential" is disabled until an account is picked: Tab passes it by.
    EXPECT_EQ(order, (std::vector<int>{id_server, id_find, id_user_list, id_load, IDOK, id_server}));

    // Typed as the keyboard types, in any case: the list narrows.
    click_control(users, id_find);
    EXPECT_TRUE(eventually([&] { return focused_control(users) == id_find; }));
    type_wide(users, id_find, L"J\u00d6");
    EXPECT_TRUE(eventually([&] { return list.items() == std::vector<std::string>{"J\xF6rg"}; }));
    EXPECT_EQ(text(users, id_status), "1 of 7 accounts");
    EXPECT_EQ(list.selected(), 0) << "the one match is selected";
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(users, id_renew)));
    EXPECT_TRUE(driver::screenshot(users, "screenshots\\users_search.png"));

    // Enter in the search box: its reset dialog, not "Close".
    driver::press_key(GetDlgItem(users, id_find), VK_RETURN);
    HWND reset = open_reset(users);
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(text(reset, id_account), default_server() + "\\J\xF6rg");
    driver::press_button(reset, IDCANCEL);
    EXPECT_TRUE(eventually([&] { return !IsWindow(reset) || !IsWindowVisible(reset); }));

    // The real name is found, also where the list shows the code page's '?'.
    set_wide_text(users, id_find, L"\u0142uk");
    EXPECT_TRUE(eventually([&] { return list.items() == std::vector<std::string>{"?ukasz"}; }));
    // Nothing found: nothing stays selected. Then several matches and none picked: Enter
    // goes on to the list.
    set_wide_text(users, id_find, L"xyz");
    EXPECT_TRUE(eventually([&] { return list.items().empty(); }));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(users, id_renew)));
    set_wide_text(users, id_find, L"A");
    EXPECT_TRUE(eventually([&] {
        return list.items() == std::vector<std::string>{"Administrator", "alice", "carol", "?ukasz"};
    }));
    EXPECT_EQ(list.selected(), -1);
    click_control(users, id_find);
    EXPECT_TRUE(eventually([&] { return focused_control(users) == id_find; }));
    driver::press_key(GetDlgItem(users, id_find), VK_RETURN);
    EXPECT_TRUE(eventually([&] { return focused_control(users) == id_user_list; }));
    EXPECT_EQ(driver::find_window(process.id, "#32770", "Renew Credential", 0), nullptr);
    set_text(users, id_find, "");
    EXPECT_TRUE(eventually([&] { return list.items().size() == 7u; }));

    // Typing in the list goes to the next account whose name begins so.
    HWND list_window = GetDlgItem(users, id_user_list);
    PostMessageW(list_window, WM_CHAR, L'c', 1);
    EXPECT_TRUE(eventually([&] { return list.selected() == 4; })) << list.selected();  // carol
    close_and_expect_exit(users);
}

// Passwords as typed, in any script: set exactly when the policy can judge them, refused when
// the code page cannot hold them; a domain's password goes to its writable controller.
TEST_F(RenewCredentialUnderWine, ExactPasswordsAndTheWritableControllerOfADomain) {
    write_fixture("domain corp.example \\\\dc1.corp.example\r\n");
    HWND users = start();
    ASSERT_NE(users, nullptr);
    RemoteList list(GetDlgItem(users, id_user_list));
    ASSERT_TRUE(wait_listed(users));
    set_text(users, id_server, "corp.example");
    click(users, id_load);
    ASSERT_TRUE(eventually([&] { return calls("NetUserEnum").size() == 4u; }));
    ASSERT_TRUE(wait_listed(users));
    std::vector<std::string> located = calls("DsGetDcNameW");
    ASSERT_EQ(located.size(), 1u);
    EXPECT_EQ(located[0], "DsGetDcNameW computer=(null) domain=\"corp.example\" site=(null) flags=0x1000 -> 0 "
                          "dc=\"\\\\dc1.corp.example\"");
    EXPECT_EQ(calls("NetUserEnum")[2].rfind("NetUserEnum server=\"\\\\dc1.corp.example\" ", 0), 0u);

    list.double_click(2);  // alice
    HWND reset = open_reset(users);
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(text(reset, id_account), "corp.example\\alice");

    // Outside the code page: refused, nothing set, the fields emptied.
    const std::wstring outside = L"\u0141ukasz-Harbor-97-\u20ac";
    type_wide(reset, id_new_password, outside);
    type_wide(reset, id_confirm_password, outside);
    driver::press_button(reset, IDOK);
    expect_box(reset, "Password policy error",
               "The new password contains characters that this computer's code page cannot "
               "represent, so the password policy cannot check it. Nothing was changed. Please "
               "choose a password without them.", "unrepresentable_password_box.png");
    EXPECT_TRUE(eventually([&] { return text(reset, id_new_password).empty(); }));
    EXPECT_TRUE(calls("NetUserSetInfo").empty());

    // In the code page: judged there, and set exactly as typed, on the controller.
    const std::wstring typed = L"Gr\u00fcn-\u20acuro-Harbor-97";
    type_wide(reset, id_new_password, typed);
    set_wide_text(reset, id_confirm_password, typed);
    const std::string account = text(reset, id_account);
    driver::press_button(reset, IDOK);
    expect_changed(reset, account);
    std::vector<std::string> sets = calls("NetUserSetInfo");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0], "NetUserSetInfo server=\"\\\\dc1.corp.example\" user=\"alice\" level=1003 password=" +
                           hex_units(typed) + " parm_err=null -> 0");
    close_and_expect_exit(users);
}

// A slow server: the dialog answers while it is read; "Load Users" again and "Close" do not
// wait for it; a failure after some portions keeps them and says so.
TEST_F(RenewCredentialUnderWine, SlowServerLoadAgainCloseAndFailure) {
    write_fixture("",
                  "server slow\r\nportion 234\r\nuser early 0x200\r\nportion 0 delay=4000\r\nuser late 0x200\r\n"
                  "server partial\r\nportion 234\r\nuser first 0x200\r\nuser second 0x200\r\n"
                  "portion 1722 nobuffer\r\n"
                  "server stuck\r\nportion 234\r\nuser early 0x200\r\nportion 0 delay=60000\r\n");
    HWND users = start();
    ASSERT_NE(users, nullptr);
    RemoteList list(GetDlgItem(users, id_user_list));
    ASSERT_TRUE(wait_listed(users));

    set_text(users, id_server, "slow");
    click(users, id_load);
    ASSERT_TRUE(eventually([&] { return list.items() == std::vector<std::string>{"early"}; }));
    EXPECT_EQ(text(users, id_status), "1 account,\nstill loading");
    DWORD_PTR answer = 0;
    EXPECT_NE(SendMessageTimeoutA(users, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &answer), 0)
        << "the dialog answers while the server is read";
    EXPECT_TRUE(driver::screenshot(users, "screenshots\\users_loading.png"));

    // Load Users again: the slow server's last portion never shows.
    set_text(users, id_server, "partial");
    click(users, id_load);
    expect_box(users, "Error", "The computer name is invalid.");
    EXPECT_EQ(list.items(), (std::vector<std::string>{"first", "second"}));
    expect_stopped(text(users, id_status), "2 accounts", 1722);
    EXPECT_TRUE(driver::screenshot(users, "screenshots\\users_incomplete.png"));
    Sleep(4500);  // the slow server has answered by now
    EXPECT_EQ(list.items(), (std::vector<std::string>{"first", "second"}));

    // Close while a server that takes a minute is read: the program ends without waiting
    // for it (close_and_expect_exit gives it 20 seconds).
    set_text(users, id_server, "stuck");
    click(users, id_load);
    ASSERT_TRUE(eventually([&] { return list.items() == std::vector<std::string>{"early"}; }));
    close_and_expect_exit(users);
}

// Seconds since `start`, from the performance counter.
double seconds_since(LARGE_INTEGER start) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// How long the program takes to answer, to list a server of many accounts (served at once by
// the double) and to find one among them: reported, not judged. TOLVANIC_LONG measures 2,000,
// 20,000 and 50,000 accounts.
TEST_F(RenewCredentialUnderWine, ManyAccountsTimes) {
    std::vector<unsigned> counts = {2000};
    if (std::getenv("TOLVANIC_LONG") != nullptr) counts = {2000, 20000, 50000};
    for (unsigned count : counts) {
        SCOPED_TRACE(count);
        write_file(app_dir + "\\netapi32_fixture.txt",
                   "server *\r\nportion 0\r\nusers user " + std::to_string(count) + " 0x200\r\n");
        LARGE_INTEGER start;
        QueryPerformanceCounter(&start);
        process = driver::launch(program);
        ASSERT_NE(process.handle, nullptr);
        HWND users = nullptr;
        while (users == nullptr && seconds_since(start) < 300) {
            for (HWND w : driver::windows_of(process.id))
                if (driver::class_of(w) == "#32770" && driver::text_of(w) == "Users") users = w;
            if (users == nullptr) Sleep(5);
        }
        ASSERT_NE(users, nullptr);
        DWORD_PTR ignored = 0;
        SendMessageTimeoutA(users, WM_NULL, 0, 0, SMTO_NORMAL, 300000, &ignored);
        const double answers = seconds_since(start);
        HWND list = GetDlgItem(users, id_user_list);
        while (SendMessageA(list, LVM_GETITEMCOUNT, 0, 0) < static_cast<LRESULT>(count) &&
               seconds_since(start) < 300)
            Sleep(5);
        const double listed = seconds_since(start);
        EXPECT_EQ(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0), static_cast<LRESULT>(count));
        ASSERT_TRUE(wait_listed(users));
        EXPECT_EQ(text(users, id_status), std::to_string(count) + " accounts");
        RemoteList remote(list);
        const std::vector<std::string> items = remote.items();
        ASSERT_EQ(items.size(), count);
        EXPECT_EQ(items.front(), "user00001");
        EXPECT_EQ(items.back(), "user" + std::string(count < 10000 ? "0" : "") + std::to_string(count));
        if (count == counts.back()) {
            EXPECT_TRUE(driver::screenshot(users, "screenshots\\users_many.png"));
        }

        // Typing in the search box narrows the list before the typing returns.
        LARGE_INTEGER typed;
        QueryPerformanceCounter(&typed);
        set_wide_text(users, id_find, L"ER0199");
        const double found = seconds_since(typed);
        const LRESULT matches = SendMessageA(list, LVM_GETITEMCOUNT, 0, 0);
        EXPECT_EQ(matches, 10);  // user01990 to user01999, whatever the case typed
        std::printf("%u accounts: the users dialog answers after %.2f s, all are listed after %.2f s, "
                    "a search narrows them in %.3f s\n",
                    count, answers, listed, found);
        RecordProperty("answers_" + std::to_string(count), std::to_string(answers));
        RecordProperty("listed_" + std::to_string(count), std::to_string(listed));
        RecordProperty("search_" + std::to_string(count), std::to_string(found));
        close_and_expect_exit(users);
        driver::close(process);
    }
}

}  // namespace
