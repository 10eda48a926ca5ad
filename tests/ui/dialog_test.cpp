/*
 * Runs dialogs on the headless backend and checks how controls, commands, notifications, posted
 * messages and message boxes behave. A test sets a hook with on_dialog and then calls DoModal,
 * which hands the hook a DialogDriver that acts as the user while the dialog runs. Handlers
 * reached through the message maps append to vectors in the dialog or the application, and the
 * backend keeps its own record of dialogs, boxes and paints. Those outlast the run, so many checks
 * come after DoModal has returned. The hooks capture locals by reference, so they must not run
 * once the test body is over.
 */
#include "ui/headless.h"
#include "ui/ui.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using ui::headless::DialogDriver;

// The application behind the dialogs. Its handlers log to calls, which shows which commands got
// past a dialog's own message map and in what order.
class TestApp : public ui::App {
public:
    std::vector<std::string> calls;
    void OnAppCommand() { calls.push_back("app 700"); }
    void OnHelpCommand() { calls.push_back("app help"); }
    UI_DECLARE_MESSAGE_MAP()
};
UI_BEGIN_MESSAGE_MAP(TestApp, ui::App)
UI_ON_COMMAND(700, &TestApp::OnAppCommand)
UI_ON_COMMAND(ui::id_help, &TestApp::OnHelpCommand)
UI_END_MESSAGE_MAP()

// A dialog with a field that must not be empty when OK is pressed.
class FieldDlg : public ui::Dialog {
public:
    FieldDlg() : ui::Dialog(300) {}
    ui::Button m_apply;
    ui::ListControl m_list;
    std::vector<std::string> calls;
    // Counted before the field is checked, so a refused OK counts as well as an accepted one.
    int exchanges_saving = 0;
    long last_result = -1;

    // The base class runs first because m_list must be bound to its control by the time the column
    // is inserted.
    bool OnInitDialog() override {
        ui::Dialog::OnInitDialog();
        SetDlgItemText(10, "start");
        m_list.InsertColumn(0, "Username", ui::lvcfmt_left, 200);
        return true;
    }
    // Binding happens in both directions of the exchange, while the check of field 10 belongs to
    // saving alone. Fail() is what makes OK leave the dialog open; the message box by itself would
    // not.
    void DoDataExchange(ui::DataExchange *dx) override {
        ui::DDX_Control(dx, 20, m_apply);
        ui::DDX_Control(dx, 30, m_list);
        if (!dx->m_bSaveAndValidate) return;
        ++exchanges_saving;
        // Holds seven characters and the terminator. A longer text arrives cut, which does no harm
        // here because the check looks at the first character only.
        char text[8];
        GetDlgItemText(10, text, sizeof text);
        if (text[0] == '\0') {
            MessageBox("Empty", "Field", ui::mb_icon_error | ui::mb_ok);
            dx->Fail();
            return;
        }
    }
    void OnApply() { calls.push_back("apply"); }
    void OnListClick(ui::NotifyInfo *info, long *result) {
        calls.push_back("click " + std::to_string(info->item));
        *result = 0;
    }
    // Leaves 7 in the result so that a test can tell that the value came back from this handler
    // and not from an initial zero.
    void OnRange(unsigned id, ui::NotifyInfo *, long *result) {
        calls.push_back("range " + std::to_string(id));
        *result = 7;
    }
    UI_DECLARE_MESSAGE_MAP()
};
// The range entry takes code 0x1234 from any control id up to 65535. Another code from control 30,
// such as an item activation, matches neither notify entry.
UI_BEGIN_MESSAGE_MAP(FieldDlg, ui::Dialog)
UI_ON_BN_CLICKED(20, &FieldDlg::OnApply)
UI_ON_NOTIFY(ui::nm_click, 30, &FieldDlg::OnListClick)
UI_ON_NOTIFY_RANGE(0x1234u, 0, 65535, &FieldDlg::OnRange)
UI_END_MESSAGE_MAP()

class DialogTest : public ::testing::Test {
protected:
    // Runs before each test body, after the fixture's app has been constructed. Tests compare
    // whole records, such as dialogs_opened being exactly {300}, so they depend on starting
    // without entries from an earlier test.
    void SetUp() override { ui::headless::install(); }
    TestApp app;
};

TEST_F(DialogTest, ControlsAreBoundAndInitialised) {
    FieldDlg dlg;
    ui::headless::on_dialog([&](DialogDriver &d) {
        EXPECT_EQ(d.text(10), "start");
        EXPECT_TRUE(d.control(20).bound);
        EXPECT_TRUE(d.control(20).themed_button);
        EXPECT_EQ(d.list(30).columns, std::vector<std::string>{"Username"});
        EXPECT_EQ(d.list(30).column_widths, std::vector<int>{200});
        d.click(20);
        d.click(ui::id_ok);
    });
    EXPECT_EQ(dlg.DoModal(), ui::id_ok);
    EXPECT_EQ(dlg.calls, std::vector<std::string>{"apply"});
    EXPECT_EQ(ui::headless::record().dialogs_opened, std::vector<unsigned>{300});
}

// The first OK finds field 10 empty: one box, and the dialog keeps running. The second finds "a
// longe", the first seven characters of the new text, and ends the dialog. That makes two saving
// exchanges but one box.
TEST_F(DialogTest, FailedSavingKeepsTheDialogOpenWithAnOwnedBox) {
    FieldDlg dlg;
    ui::headless::on_dialog([&](DialogDriver &d) {
        d.set_text(10, "");
        d.click(ui::id_ok);
        EXPECT_TRUE(d.running());
        d.set_text(10, "a longer text than fits");
        d.click(ui::id_ok);
        EXPECT_FALSE(d.running());
    });
    EXPECT_EQ(dlg.DoModal(), ui::id_ok);
    EXPECT_EQ(dlg.exchanges_saving, 2);
    const auto &boxes = ui::headless::record().message_boxes;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, &dlg);
    EXPECT_EQ(boxes[0].owner_template, 300u);
    EXPECT_EQ(boxes[0].text, "Empty");
    EXPECT_EQ(boxes[0].caption, "Field");
    EXPECT_EQ(boxes[0].type, ui::mb_icon_error | ui::mb_ok);
}

// Closing gives id_cancel without a saving exchange, so unsaved fields are not validated. With no
// hook there is nobody to press a button, and DoModal must still return id_cancel by itself.
TEST_F(DialogTest, CancelCloseAndNoHookEndWithCancel) {
    {
        FieldDlg dlg;
        ui::headless::on_dialog([](DialogDriver &d) { d.close(); });
        EXPECT_EQ(dlg.DoModal(), ui::id_cancel);
        EXPECT_EQ(dlg.exchanges_saving, 0);
    }
    {
        FieldDlg dlg;
        ui::headless::on_dialog(nullptr);
        EXPECT_EQ(dlg.DoModal(), ui::id_cancel);
    }
}

// The same dialog object runs twice, so m_apply must be bound afresh in the second run. The first
// run presses only OK, hence the single "apply" comes from the second.
TEST_F(DialogTest, ASecondRunBindsItsControlsAgain) {
    FieldDlg dlg;
    ui::headless::on_dialog([](DialogDriver &d) { d.click(ui::id_ok); });
    EXPECT_EQ(dlg.DoModal(), ui::id_ok);
    ui::headless::on_dialog([&](DialogDriver &d) {
        EXPECT_TRUE(d.control(20).themed_button);
        d.click(20);
    });
    dlg.DoModal();
    EXPECT_EQ(dlg.calls, std::vector<std::string>{"apply"});
}

TEST_F(DialogTest, DisabledButtonsTakeNoClick) {
    FieldDlg dlg;
    ui::headless::on_dialog([&](DialogDriver &d) {
        // Disabled through the member and then read through both the driver and the member, which
        // shows that the two look at the same control.
        dlg.m_apply.EnableWindow(false);
        EXPECT_FALSE(d.enabled(20));
        EXPECT_FALSE(dlg.m_apply.IsWindowEnabled());
        d.click(20);
    });
    dlg.DoModal();
    EXPECT_TRUE(dlg.calls.empty());
}

// FieldDlg has no entry for 700 or for help, so both go on to the fixture's app, although the test
// never hands app to the dialog. 701 is in neither map and leaves no trace in calls.
TEST_F(DialogTest, CommandsTheDialogLacksReachTheApplication) {
    FieldDlg dlg;
    ui::headless::on_dialog([&](DialogDriver &d) {
        dlg.HandleCommand(700, 0);
        d.press_f1();
        dlg.HandleCommand(701, 0);  // no handler anywhere: nothing happens
    });
    dlg.DoModal();
    EXPECT_EQ(app.calls, (std::vector<std::string>{"app 700", "app help"}));
}

TEST_F(DialogTest, NotificationsRunTheirHandlersWithTheirResult) {
    FieldDlg dlg;
    long range_result = 0;
    ui::headless::on_dialog([&](DialogDriver &d) {
        dlg.m_list.InsertItem(0, "alice");
        dlg.m_list.InsertItem(1, "bob");
        d.select_item(30, 1);  // keyboard: no notification
        d.click_item(30, 0);
        // Control 42, code 0x1234, no item: the range entry takes it, logs "range 42" and stores
        // 7. The next one has an id inside that range but a different code, so HandleNotify
        // returns false.
        ui::NotifyInfo info{42, 0x1234u, -1};
        EXPECT_TRUE(dlg.HandleNotify(&info, &range_result));
        ui::NotifyInfo other{30, ui::lvn_itemactivate, 0};
        long ignored = 0;
        EXPECT_FALSE(dlg.HandleNotify(&other, &ignored));
    });
    dlg.DoModal();
    EXPECT_EQ(dlg.calls, (std::vector<std::string>{"click 0", "range 42"}));
    EXPECT_EQ(range_result, 7);
}

TEST_F(DialogTest, ListControlKeepsOrderSelectionAndCutsTexts) {
    FieldDlg dlg;
    ui::headless::on_dialog([&](DialogDriver &d) {
        ui::ListControl &l = dlg.m_list;
        EXPECT_EQ(l.InsertItem(0, "first"), 0);
        EXPECT_EQ(l.InsertItem(1, "second"), 1);
        EXPECT_EQ(l.InsertItem(9, "third"), 2);  // past the end: appended
        EXPECT_EQ(l.GetItemCount(), 3);
        EXPECT_EQ(l.GetSelectedCount(), 0);
        EXPECT_EQ(l.GetNextItem(-1, ui::lvni_selected), -1);
        d.select_item(30, 2);
        EXPECT_EQ(l.GetNextItem(-1, ui::lvni_selected), 2);
        EXPECT_EQ(l.GetSelectedCount(), 1);
        // Room for three characters and the terminator, so "second" reads as "sec" with length 3.
        // The read of the absent row 5 must then overwrite that with an empty string, not leave
        // the old text standing.
        char text[4];
        EXPECT_EQ(l.GetItemText(1, 0, text, sizeof text), 3);
        EXPECT_STREQ(text, "sec");
        EXPECT_EQ(l.GetItemText(5, 0, text, sizeof text), 0);
        EXPECT_STREQ(text, "");
        EXPECT_TRUE(l.DeleteAllItems());
        EXPECT_EQ(l.GetItemCount(), 0);
        EXPECT_EQ(l.GetNextItem(-1, ui::lvni_selected), -1);
    });
    dlg.DoModal();
}

TEST_F(DialogTest, TextsAreReadCutToTheBuffer) {
    FieldDlg dlg;
    ui::headless::on_dialog([&](DialogDriver &d) {
        d.set_text(10, std::string(300, 'x'));
        char buffer[128];
        // Filled with a non-zero byte so that a length of 127 proves a terminator was written into
        // the last of the 128 bytes. A size of 0 leaves no room even for that, and 0 is returned.
        std::memset(buffer, 'y', sizeof buffer);
        EXPECT_EQ(dlg.GetDlgItemText(10, buffer, sizeof buffer), 127u);
        EXPECT_EQ(std::strlen(buffer), 127u);
        EXPECT_EQ(dlg.GetDlgItemText(10, buffer, 0), 0u);
    });
    dlg.DoModal();
}

// The hook also runs for the inner dialog, nested inside its run for the main one. The inner call
// shows a box and returns, which ends that dialog; the outer call then shows a box with no owner.
// The boxes are therefore recorded inner first.
TEST_F(DialogTest, AnOpenDialogOwnsTheNextOneAndItsBoxes) {
    FieldDlg main_dlg;
    app.m_pMainWnd = &main_dlg;
    ui::headless::on_dialog([&](DialogDriver &d) {
        // Both dialogs use template 300, so it is the address that tells them apart.
        if (d.template_id() != 300 || &d.dialog() != &main_dlg) {
            d.dialog().MessageBox("inner", "Inner", ui::mb_ok);
            return;
        }
        FieldDlg inner;
        inner.DoModal();
        ui::message_box(nullptr, "free", "Free", ui::mb_ok);
    });
    main_dlg.DoModal();
    // main_dlg is destroyed at the end of this body, before the fixture's app, so the pointer must
    // not stay behind.
    app.m_pMainWnd = nullptr;
    const auto &boxes = ui::headless::record().message_boxes;
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NE(boxes[0].owner, &main_dlg);
    EXPECT_EQ(boxes[1].owner, nullptr);
    EXPECT_EQ(ui::headless::record().dialogs_opened.size(), 2u);
}

// While the hook is set, its return value is the answer. Once it is removed, a yes/no box answers
// yes and an OK box answers OK, and seen stays at its one entry.
TEST_F(DialogTest, MessageBoxHookAnswers) {
    std::vector<std::string> seen;
    ui::headless::on_message_box([&](const ui::headless::MessageBoxRecord &box) {
        seen.push_back(box.caption);
        return ui::id_no;
    });
    EXPECT_EQ(ui::message_box(nullptr, "Restart?", "Question", ui::mb_yes_no | ui::mb_icon_question),
              ui::id_no);
    ui::headless::on_message_box(nullptr);
    EXPECT_EQ(ui::message_box(nullptr, "Restart?", "Question", ui::mb_yes_no), ui::id_yes);
    EXPECT_EQ(ui::message_box(nullptr, "x", "y", ui::mb_ok), ui::id_ok);
    EXPECT_EQ(seen, std::vector<std::string>{"Question"});
}

TEST_F(DialogTest, PaintWithoutHandlerIsTheBackendsOwn) {
    FieldDlg dlg;
    ui::headless::on_dialog([](DialogDriver &d) { d.paint(); });
    dlg.DoModal();
    ASSERT_EQ(ui::headless::record().paints.size(), 1u);
    EXPECT_TRUE(ui::headless::record().paints[0].default_paint);
    EXPECT_EQ(ui::headless::record().paints[0].icon, nullptr);
}

// The switch is static and outlasts a dialog, so it is turned off again before the second one is
// opened.
TEST_F(DialogTest, ThemingIsOneSwitchForEveryButton) {
    ui::Button::EnableWindowsTheming(true);
    FieldDlg dlg;
    ui::headless::on_dialog([](DialogDriver &d) { EXPECT_TRUE(d.control(20).windows_theme); });
    dlg.DoModal();
    ui::Button::EnableWindowsTheming(false);
    FieldDlg plain;
    ui::headless::on_dialog([](DialogDriver &d) { EXPECT_FALSE(d.control(20).windows_theme); });
    plain.DoModal();
}

// A dialog that other threads post to, with a virtual list whose texts it answers and an edit
// whose changes it follows.
class PostedDlg : public ui::Dialog {
public:
    static constexpr unsigned wm_news = ui::wm_app + 7;
    PostedDlg() : ui::Dialog(310) {}
    ui::ListControl m_list;
    std::vector<std::string> names;
    std::vector<std::intptr_t> news;
    int changes = 0;

    void DoDataExchange(ui::DataExchange *dx) override { ui::DDX_Control(dx, 30, m_list); }
    std::intptr_t OnNews(std::uintptr_t w, std::intptr_t l) {
        // Packs both parameters into one number so that one comparison checks them: w = 1 and l =
        // 42 give 1042.
        news.push_back(static_cast<std::intptr_t>(w) * 1000 + l);
        return 0;
    }
    // Called when the list needs the text of a row, so names must cover every row the list was
    // told it has; at() throws for one beyond them. snprintf cuts the text to the size the request
    // gives and terminates it.
    void OnText(ui::NotifyInfo *info, long *result) {
        ui::ListTextRequest *request = ui::ListTextRequest::From(info);
        ASSERT_NE(request, nullptr);
        std::snprintf(request->text, static_cast<std::size_t>(request->size), "%s",
                      names.at(static_cast<std::size_t>(request->item)).c_str());
        *result = 0;
    }
    void OnChange() { ++changes; }
    UI_DECLARE_MESSAGE_MAP()
};
UI_BEGIN_MESSAGE_MAP(PostedDlg, ui::Dialog)
UI_ON_MESSAGE(PostedDlg::wm_news, &PostedDlg::OnNews)
UI_ON_NOTIFY(ui::lvn_getdispinfo, 30, &PostedDlg::OnText)
UI_ON_EN_CHANGE(10, &PostedDlg::OnChange)
UI_END_MESSAGE_MAP()

TEST_F(DialogTest, MessagesPostedFromOtherThreadsArriveInOrderWhenPumped) {
    PostedDlg dlg;
    ui::Poster poster;
    // A poster works only while its dialog runs. The one taken inside the hook is kept outside it,
    // so that the same poster can be seen to fail after DoModal returns.
    EXPECT_FALSE(dlg.GetPoster().Post(PostedDlg::wm_news));  // not running: nowhere to go
    ui::headless::on_dialog([&](DialogDriver &d) {
        poster = dlg.GetPoster();
        std::thread other([&] {
            for (int i = 0; i < 100; ++i) EXPECT_TRUE(poster.Post(PostedDlg::wm_news, 1, i));
        });
        // Joining before the first pump means all 100 messages are already queued, so an empty
        // news shows that posting does not run the handler on the posting thread.
        other.join();
        EXPECT_TRUE(dlg.news.empty()) << "nothing runs before the dialog's thread pumps";
        EXPECT_TRUE(d.pump_until([&] { return dlg.news.size() == 100; }));
        for (int i = 0; i < 100; ++i) EXPECT_EQ(dlg.news[static_cast<std::size_t>(i)], 1000 + i);
        // A message no entry takes is dropped.
        EXPECT_TRUE(poster.Post(ui::wm_app + 8));
        d.pump();
        EXPECT_FALSE(d.pump_until([] { return false; }, 50));
    });
    dlg.DoModal();
    EXPECT_FALSE(poster.Post(PostedDlg::wm_news)) << "the dialog has ended";
    EXPECT_EQ(dlg.news.size(), 100u);
}

TEST_F(DialogTest, VirtualListAsksItsDialogForTheTexts) {
    PostedDlg dlg;
    ui::headless::on_dialog([&](DialogDriver &d) {
        ui::ListControl &l = dlg.m_list;
        // The names are filled in before the count is set, because from then on the list may ask
        // for any of the three rows.
        dlg.names = {"alice", "bob", "carol"};
        l.SetItemCountEx(3);
        EXPECT_EQ(l.GetItemCount(), 3);
        EXPECT_EQ(l.InsertItem(0, "x"), -1);  // a virtual list holds no texts
        EXPECT_EQ(d.list_items(30), dlg.names);
        char text[4];
        EXPECT_EQ(l.GetItemText(2, 0, text, sizeof text), 3);
        EXPECT_STREQ(text, "car");
        EXPECT_TRUE(l.SetItemState(1, ui::lvis_selected, ui::lvis_selected));
        EXPECT_TRUE(l.SetItemState(2, ui::lvis_selected, ui::lvis_selected));
        EXPECT_EQ(l.GetSelectedCount(), 1);  // a single selection
        EXPECT_EQ(l.GetNextItem(-1, ui::lvni_selected), 2);
        EXPECT_FALSE(l.SetItemState(3, ui::lvis_selected, ui::lvis_selected));
        EXPECT_TRUE(l.EnsureVisible(2, false));
        EXPECT_EQ(d.list(30).top, 2);
        // Leaves rows 0 and 1, so the selected row 2 no longer exists and the selection must be
        // dropped with it.
        l.SetItemCountEx(2);  // the selection past the end goes
        EXPECT_EQ(l.GetSelectedCount(), 0);
        EXPECT_TRUE(l.SetItemState(0, ui::lvis_selected, ui::lvis_selected));
        // Index -1 addresses the list as a whole: state 0 under the selected mask clears the
        // selection without naming the row.
        EXPECT_TRUE(l.SetItemState(-1, 0, ui::lvis_selected));
        EXPECT_EQ(l.GetSelectedCount(), 0);
        EXPECT_TRUE(l.DeleteAllItems());
        EXPECT_EQ(l.GetItemCount(), 0);
    });
    dlg.DoModal();
}

TEST_F(DialogTest, EditsReadAsWideTextAndNotifyTheirChanges) {
    PostedDlg dlg;
    ui::headless::on_dialog([&](DialogDriver &d) {
        // Six UTF-16 units, the last two being a surrogate pair for one character. Lengths count
        // units, so a buffer of 8 yields 6 and a buffer of 3 yields 2 plus the terminator. In the
        // narrow text U+0141 and each half of the pair become '?', while U+00E9 becomes the byte
        // E9.
        const ui::WideString typed = {u'\u0141', u'u', u'k', u'\u00e9', 0xD83D, 0xDE00};
        d.set_wide_text(10, typed);
        EXPECT_EQ(dlg.changes, 1);
        ui::WideChar wide[8];
        EXPECT_EQ(dlg.GetDlgItemText(10, wide, 8), 6u);
        EXPECT_EQ(ui::WideString(wide), typed);
        EXPECT_EQ(dlg.GetDlgItemText(10, wide, 3), 2u);  // cut to the buffer
        char narrow[8];
        dlg.GetDlgItemText(10, narrow, sizeof narrow);
        EXPECT_STREQ(narrow, "?uk\xE9??");
        d.set_text(20, "x");  // no entry for this edit
        EXPECT_EQ(dlg.changes, 1);
        dlg.SetDlgItemText(10, "abc");  // the program's own change is not the user's
        EXPECT_EQ(dlg.changes, 1);
        EXPECT_EQ(d.wide_text(10), (ui::WideString{u'a', u'b', u'c'}));
        EXPECT_EQ(dlg.GetFocusedControlId(), 0u);
        dlg.GotoDlgCtrl(10);
        EXPECT_EQ(d.focused(), 10u);
    });
    dlg.DoModal();
}

}  // namespace
