// The win32 backend for real: a modal dialog from a template, worked from a second thread
// through the driver as a user would.
#include "driver.h"
#include "ui/ui.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

class TestApp : public ui::App {
public:
    std::atomic<int> help_commands{0};
    void OnHelpCommand() { ++help_commands; }
    UI_DECLARE_MESSAGE_MAP()
};
UI_BEGIN_MESSAGE_MAP(TestApp, ui::App)
UI_ON_COMMAND(ui::id_help, &TestApp::OnHelpCommand)
UI_END_MESSAGE_MAP()

class BackendDlg : public ui::Dialog {
public:
    BackendDlg() : ui::Dialog(200) {}
    ui::Button m_apply;
    ui::ListControl m_list;
    std::atomic<int> applied{0};
    std::atomic<int> list_clicks{0};
    std::string saved;
    std::atomic<int> selected_on_click{-2};

protected:
    bool OnInitDialog() override {
        ui::Dialog::OnInitDialog();
        SetDlgItemText(10, "start");
        m_list.InsertColumn(0, "Username", ui::lvcfmt_left, 200);
        for (const char *name : {"alice", "bob", "carol"})
            m_list.InsertItem(m_list.GetItemCount(), name);
        return true;
    }
    void DoDataExchange(ui::DataExchange *dx) override {
        ui::DDX_Control(dx, 20, m_apply);
        ui::DDX_Control(dx, 30, m_list);
        if (!dx->m_bSaveAndValidate) return;
        char text[16];
        GetDlgItemText(10, text, sizeof text);
        if (text[0] == '\0') {
            MessageBox("The field is empty.", "Field", ui::mb_icon_error | ui::mb_ok);
            dx->Fail();
            return;
        }
        saved = text;
    }
    void OnApply() {
        ++applied;
        m_apply.EnableWindow(false);
    }
    void OnListClick(ui::NotifyInfo *, long *result) {
        ++list_clicks;
        selected_on_click = m_list.GetNextItem(-1, ui::lvni_selected);
        *result = 0;
    }
    UI_DECLARE_MESSAGE_MAP()
};
UI_BEGIN_MESSAGE_MAP(BackendDlg, ui::Dialog)
UI_ON_BN_CLICKED(20, &BackendDlg::OnApply)
UI_ON_NOTIFY(ui::nm_click, 30, &BackendDlg::OnListClick)
UI_END_MESSAGE_MAP()

using driver::eventually;

TEST(Win32Backend, ModalDialogWithControlsDataExchangeBoxesAndF1) {
    driver::prefer_unmanaged_windows();  // read by the window system at the process's start
    TestApp app;
    BackendDlg dlg;
    std::vector<std::string> failures;
    auto check = [&](bool ok, const char *what) {
        if (!ok) failures.push_back(what);
    };
    std::thread user([&] {
        DWORD pid = GetCurrentProcessId();
        HWND w = driver::find_window(pid, "#32770", "UI Backend Test", 10000);
        if (w == nullptr) {
            failures.push_back("no dialog");
            return;
        }
        CreateDirectoryA("screenshots", nullptr);
        check(driver::screenshot(w, "screenshots\\ui_backend_dialog.png"), "screenshot");
        check(driver::text_of(GetDlgItem(w, 10)) == "start", "initial text");
        HWND list = GetDlgItem(w, 30);
        check(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0) == 3, "three items");
        // A mouse click on the second item selects it and notifies the dialog.
        RECT item{};
        item.left = LVIR_BOUNDS;
        SendMessageA(list, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&item));
        LPARAM at = MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
        PostMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
        PostMessageA(list, WM_LBUTTONUP, 0, at);
        check(eventually([&] { return dlg.list_clicks == 1; }), "list click notified");
        check(dlg.selected_on_click == 1, "clicked item selected");
        driver::press_button(w, 20);
        check(eventually([&] { return dlg.applied == 1; }), "apply ran");
        check(eventually([&] { return !IsWindowEnabled(GetDlgItem(w, 20)); }), "apply disabled");
        driver::press_button(w, 20);  // a posted click reaches the handler: the handler decides
        driver::press_key(GetDlgItem(w, 10), VK_F1);
        check(eventually([&] { return app.help_commands == 1; }), "F1 reached the application");

        // An empty field fails the exchange: an owned box, and the dialog stays.
        SendMessageA(GetDlgItem(w, 10), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""));
        driver::press_button(w, IDOK);
        HWND box = driver::find_window(pid, "#32770", "Field", 10000);
        check(box != nullptr, "box shown");
        if (box != nullptr) {
            check(GetWindow(box, GW_OWNER) == w, "box owned by the dialog");
            check(driver::message_box_text(box) == "The field is empty.", "box text");
            driver::screenshot(box, "screenshots\\ui_backend_box.png");
            driver::press_button(box, IDOK);
        }
        check(eventually([&] { return driver::find_window(pid, "#32770", "Field", 0) == nullptr; }),
              "box closed");
        check(IsWindowVisible(w) != FALSE, "dialog still open");
        SendMessageA(GetDlgItem(w, 10), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("kept"));
        driver::press_button(w, IDOK);
    });
    app.m_pMainWnd = &dlg;
    std::intptr_t result = dlg.DoModal();
    app.m_pMainWnd = nullptr;
    user.join();
    for (const auto &f : failures) ADD_FAILURE() << f;
    EXPECT_EQ(result, ui::id_ok);
    EXPECT_EQ(dlg.saved, "kept");
    EXPECT_EQ(dlg.applied, 2);
    EXPECT_EQ(app.help_commands, 1);
}

// A virtual list whose texts the dialog answers, an edit read as wide text, and messages that
// another thread posts.
class VirtualDlg : public ui::Dialog {
public:
    static constexpr unsigned wm_count = ui::wm_app + 3;
    VirtualDlg() : ui::Dialog(201) {}
    ui::ListControl m_list;
    std::atomic<int> count{0};  // items the list holds, set by posted messages
    std::vector<int> posted;
    std::atomic<int> changes{0};
    std::atomic<int> posts_taken{0};
    ui::WideString typed;
    ui::Poster poster;
    std::atomic<unsigned> focus_seen{0};

protected:
    bool OnInitDialog() override {
        ui::Dialog::OnInitDialog();
        m_list.InsertColumn(0, "Name", ui::lvcfmt_left, 200);
        poster = GetPoster();
        return true;
    }
    void DoDataExchange(ui::DataExchange *dx) override {
        ui::DDX_Control(dx, 30, m_list);
        if (!dx->m_bSaveAndValidate) return;
        ui::WideChar text[32];
        GetDlgItemText(10, text, 32);
        typed = text;
    }
    std::intptr_t OnCount(std::uintptr_t items, std::intptr_t sequence) {
        posted.push_back(static_cast<int>(sequence));
        m_list.SetItemCountEx(static_cast<int>(items), ui::lvsicf_noinvalidateall);
        count = static_cast<int>(items);
        if (items == 3) {
            m_list.SetItemState(2, ui::lvis_selected | ui::lvis_focused, ui::lvis_selected | ui::lvis_focused);
            m_list.EnsureVisible(2, false);
            GotoDlgCtrl(10);
            focus_seen = GetFocusedControlId();
        }
        ++posts_taken;
        return 0;
    }
    void OnText(ui::NotifyInfo *info, long *result) {
        if (ui::ListTextRequest *request = ui::ListTextRequest::From(info))
            std::snprintf(request->text, static_cast<std::size_t>(request->size), "item %d", request->item);
        *result = 0;
    }
    void OnChange() { ++changes; }
    UI_DECLARE_MESSAGE_MAP()
};
UI_BEGIN_MESSAGE_MAP(VirtualDlg, ui::Dialog)
UI_ON_MESSAGE(VirtualDlg::wm_count, &VirtualDlg::OnCount)
UI_ON_NOTIFY(ui::lvn_getdispinfo, 30, &VirtualDlg::OnText)
UI_ON_EN_CHANGE(10, &VirtualDlg::OnChange)
UI_END_MESSAGE_MAP()

TEST(Win32Backend, VirtualListPostedMessagesAndWideText) {
    driver::prefer_unmanaged_windows();
    VirtualDlg dlg;
    std::vector<std::string> failures;
    auto check = [&](bool ok, const char *what) {
        if (!ok) failures.push_back(what);
    };
    std::thread user([&] {
        DWORD pid = GetCurrentProcessId();
        HWND w = driver::find_window(pid, "#32770", "UI Virtual List Test", 10000);
        if (w == nullptr) {
            failures.push_back("no dialog");
            return;
        }
        HWND list = GetDlgItem(w, 30);
        // Posted from this thread, taken on the dialog's, in order.
        for (int i = 1; i <= 3; ++i) check(dlg.poster.Post(VirtualDlg::wm_count, static_cast<std::uintptr_t>(i), i), "posted");
        check(eventually([&] { return dlg.posts_taken == 3; }), "posts taken");
        check(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0) == 3, "three items");
        char text[32] = "";
        LVITEMA item{};
        item.pszText = text;
        item.cchTextMax = sizeof text;
        SendMessageA(list, LVM_GETITEMTEXTA, 1, reinterpret_cast<LPARAM>(&item));
        check(std::string(text) == "item 1", "the dialog answers the text");
        check(SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED) == 2, "selected");
        check(dlg.focus_seen == 10u, "focus on the edit");
        CreateDirectoryA("screenshots", nullptr);
        check(driver::screenshot(w, "screenshots\\ui_virtual_list.png"), "screenshot");

        // Typed through the dialog's own loop: the edit holds what no code page has.
        HWND edit = GetDlgItem(w, 10);
        for (wchar_t c : std::wstring(L"\u0141\u00e9\u20ac\u4e2d")) PostMessageW(edit, WM_CHAR, c, 1);
        check(eventually([&] { return dlg.changes == 4; }), "each character notified");
        driver::press_button(w, IDOK);
    });
    std::intptr_t result = dlg.DoModal();
    user.join();
    for (const auto &f : failures) ADD_FAILURE() << f;
    EXPECT_EQ(result, ui::id_ok);
    EXPECT_EQ(dlg.posted, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(dlg.typed, (ui::WideString{0x0141, 0x00e9, 0x20ac, 0x4e2d}));
    EXPECT_FALSE(dlg.poster.Post(VirtualDlg::wm_count, 9, 9)) << "the dialog has ended";
}

}  // namespace
