// A small dialog framework for the suite's programs: an application object with a start-up
// hook, modal dialogs from resource templates with message maps and data exchange, themed
// push buttons, the list control (also as a virtual list that asks its dialog for the texts),
// tooltips, message boxes, icons, and messages that other threads post to a dialog. Dialog
// code is written once against this interface and runs unchanged on the win32 backend (real
// windows) or on the headless one (in-memory controls, for tests). Dialog code never touches
// a window handle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/wide_text.h"

// windows.h makes A/W macros of some names the framework's members carry. A file that needs
// windows.h includes it before this header; the names then mean the framework's members.
#undef MessageBox
#undef SetDlgItemText
#undef GetDlgItemText
#undef SendMessage
#undef LoadIcon

namespace ui {

// The wide character of the system's text calls: a UTF-16 code unit on every platform.
using platform::WideChar;
using platform::WideString;

// Values as Win32 defines them, so that both backends and the tests speak the same numbers.
constexpr int id_ok = 1;
constexpr int id_cancel = 2;
constexpr unsigned id_help = 57670;  // the standard Help command, raised by F1 in every dialog

constexpr unsigned mb_ok = 0x0;
constexpr unsigned mb_ok_cancel = 0x1;
constexpr unsigned mb_yes_no = 0x4;
constexpr unsigned mb_icon_error = 0x10;
constexpr unsigned mb_icon_question = 0x20;
constexpr unsigned mb_icon_warning = 0x30;
constexpr unsigned mb_icon_information = 0x40;
// The system menu's "About" command, as Windows programs number it.
constexpr unsigned idm_about = 0x0010;
constexpr int id_yes = 6;
constexpr int id_no = 7;

constexpr int sm_cxicon = 11;
constexpr int sm_cyicon = 12;
constexpr unsigned wm_iconerasebkgnd = 0x0027;
constexpr unsigned wm_app = 0x8000;  // the first message a program may define for itself

// Notification codes of the list control.
constexpr unsigned nm_click = 0xFFFFFFFEu;           // NM_CLICK
constexpr unsigned nm_dblclk = 0xFFFFFFFDu;          // NM_DBLCLK
constexpr unsigned lvn_itemactivate = 0xFFFFFF8Eu;   // LVN_ITEMACTIVATE
constexpr unsigned lvn_getdispinfo = 0xFFFFFF6Au;   // LVN_GETDISPINFOA
constexpr unsigned lvn_odfinditem = 0xFFFFFF68u;    // LVN_ODFINDITEMA
constexpr unsigned lvni_selected = 0x2;              // LVNI_SELECTED
constexpr unsigned lvis_focused = 0x1;               // LVIS_FOCUSED
constexpr unsigned lvis_selected = 0x2;              // LVIS_SELECTED
constexpr unsigned lvsicf_noinvalidateall = 0x1;     // LVSICF_NOINVALIDATEALL
constexpr unsigned lvsicf_noscroll = 0x2;            // LVSICF_NOSCROLL
constexpr int lvcfmt_left = 0;
constexpr unsigned bn_clicked = 0;
constexpr unsigned en_change = 0x0300;               // EN_CHANGE: an edit's text changed

using Icon = void *;  // an icon of the backend; nullptr is none

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

// What a notification handler is given.
struct NotifyInfo {
    unsigned id;    // the control that notifies
    unsigned code;  // nm_click, lvn_itemactivate, ...
    int item;       // the item concerned, -1 for none
    void *data = nullptr;  // what a notification carries beyond that (a tooltip's answer, ...)
};

// What a virtual list asks its dialog (lvn_getdispinfo, in NotifyInfo::data): the text of an
// item, written into `text` of `size` bytes, cut to fit and terminated.
struct ListTextRequest {
    int item;
    int sub_item;
    char *text;
    int size;
    // The request behind a notification of code lvn_getdispinfo, or nullptr.
    static ListTextRequest *From(NotifyInfo *info) {
        return info != nullptr && info->code == lvn_getdispinfo
                   ? static_cast<ListTextRequest *>(info->data)
                   : nullptr;
    }
};

// What a virtual list asks its dialog when the user types in it (lvn_odfinditem, in
// NotifyInfo::data): the first item from `start` on (and round from the top when `wrap`)
// whose text is `text`, or begins with it when `partial`, without regard to case. The
// handler sets the notification's result to the item, or to -1 for none.
struct ListFindRequest {
    int start;
    const char *text;
    bool partial;
    bool wrap;
    static ListFindRequest *From(NotifyInfo *info) {
        return info != nullptr && info->code == lvn_odfinditem
                   ? static_cast<ListFindRequest *>(info->data)
                   : nullptr;
    }
};

// ---- message maps -------------------------------------------------------------------------

class CmdTarget;

enum class Signal : unsigned char {
    end,              // closes a map's table
    command,          // a command or a control's command notification (code, id range)
    notify,           // a control's notification (code, id range)
    paint,            // the dialog must paint itself
    query_drag_icon,  // the minimised dialog is dragged: which cursor to show
    message,          // a message of the program's own (code: its number), posted or sent
};

using CommandHandler = void (CmdTarget::*)();
using NotifyHandler = void (CmdTarget::*)(NotifyInfo *, long *);
using NotifyRangeHandler = void (CmdTarget::*)(unsigned, NotifyInfo *, long *);
using DragIconHandler = Icon (CmdTarget::*)();
using MessageHandler = std::intptr_t (CmdTarget::*)(std::uintptr_t, std::intptr_t);

// The handler of an entry; which member holds it follows from the entry's signal.
union Handler {
    CommandHandler command;  // command, paint
    NotifyHandler notify;
    NotifyRangeHandler notify_range;
    DragIconHandler drag_icon;
    MessageHandler message;
    Handler() : command(nullptr) {}
    Handler(CommandHandler f) : command(f) {}
    Handler(NotifyHandler f) : notify(f) {}
    Handler(NotifyRangeHandler f) : notify_range(f) {}
    Handler(DragIconHandler f) : drag_icon(f) {}
    Handler(MessageHandler f) : message(f) {}
};

struct MessageMapEntry {
    Signal signal;
    unsigned code;
    unsigned first_id;
    unsigned last_id;
    bool range;  // a notify handler that takes the control's id first
    Handler handler;
};

struct MessageMap {
    const MessageMap *base;
    const MessageMapEntry *entries;
};

// A derived class's handlers, as handlers of the root class (checked conversions).
template <class C>
Handler command_handler(void (C::*f)()) {
    return Handler(static_cast<CommandHandler>(f));
}
template <class C>
Handler notify_handler(void (C::*f)(NotifyInfo *, long *)) {
    return Handler(static_cast<NotifyHandler>(f));
}
template <class C>
Handler notify_range_handler(void (C::*f)(unsigned, NotifyInfo *, long *)) {
    return Handler(static_cast<NotifyRangeHandler>(f));
}
template <class C>
Handler drag_icon_handler(Icon (C::*f)()) {
    return Handler(static_cast<DragIconHandler>(f));
}
template <class C>
Handler message_handler(std::intptr_t (C::*f)(std::uintptr_t, std::intptr_t)) {
    return Handler(static_cast<MessageHandler>(f));
}

#define UI_DECLARE_MESSAGE_MAP()                                     \
  protected:                                                         \
    static const ::ui::MessageMapEntry message_entries_[];           \
                                                                     \
  public:                                                            \
    static const ::ui::MessageMap message_map_;                      \
    const ::ui::MessageMap *GetMessageMap() const override;

#define UI_BEGIN_MESSAGE_MAP(Class, Base)                                                   \
    const ::ui::MessageMap *Class::GetMessageMap() const { return &Class::message_map_; }  \
    const ::ui::MessageMap Class::message_map_ = {&Base::message_map_, Class::message_entries_}; \
    const ::ui::MessageMapEntry Class::message_entries_[] = {
#define UI_END_MESSAGE_MAP()                               \
    {::ui::Signal::end, 0, 0, 0, false, ::ui::Handler()}           \
    }                                                      \
    ;

#define UI_ON_COMMAND(id, fn) {::ui::Signal::command, 0, (id), (id), false, ::ui::command_handler(fn)},
#define UI_ON_BN_CLICKED(id, fn) \
    {::ui::Signal::command, ::ui::bn_clicked, (id), (id), false, ::ui::command_handler(fn)},
#define UI_ON_EN_CHANGE(id, fn) \
    {::ui::Signal::command, ::ui::en_change, (id), (id), false, ::ui::command_handler(fn)},
#define UI_ON_NOTIFY(code, id, fn) \
    {::ui::Signal::notify, (code), (id), (id), false, ::ui::notify_handler(fn)},
#define UI_ON_NOTIFY_RANGE(code, first, last, fn) \
    {::ui::Signal::notify, (code), (first), (last), true, ::ui::notify_range_handler(fn)},
#define UI_ON_PAINT(fn) {::ui::Signal::paint, 0, 0, 0, false, ::ui::command_handler(fn)},
#define UI_ON_QUERYDRAGICON(fn) \
    {::ui::Signal::query_drag_icon, 0, 0, 0, false, ::ui::drag_icon_handler(fn)},
#define UI_ON_MESSAGE(number, fn) \
    {::ui::Signal::message, (number), 0, 0, false, ::ui::message_handler(fn)},

// Anything that has a message map.
class CmdTarget {
public:
    virtual ~CmdTarget() = default;
    static const MessageMap message_map_;  // empty: the root of every map
    virtual const MessageMap *GetMessageMap() const { return &message_map_; }

    // Runs the first handler of the map (own entries first, then the bases') that takes the
    // command or notification; true when one ran.
    virtual bool OnCmdMsg(Signal signal, unsigned code, unsigned id, NotifyInfo *info,
                          long *result);

protected:
    // The entry of the map for a signal without id (paint, query_drag_icon), or nullptr.
    const MessageMapEntry *FindEntry(Signal signal) const;
    // The entry of the map for a message of the program's own, or nullptr.
    const MessageMapEntry *FindMessageEntry(unsigned message) const;
};

class Dialog;

// ---- the application ----------------------------------------------------------------------

// The program's one application object: a global constructed when the program is loaded.
// The backend's entry point calls InitInstance once; the program ends when it returns.
class App : public CmdTarget {
public:
    App();
    ~App() override;
    App(const App &) = delete;
    App &operator=(const App &) = delete;

    // The start-up hook. The base does nothing and returns true.
    virtual bool InitInstance();

    Dialog *m_pMainWnd = nullptr;  // the main dialog while it runs, not owned

    static App *Current();  // the application object, or nullptr
};

// ---- data exchange ------------------------------------------------------------------------

class DataExchange {
public:
    DataExchange(Dialog *dialog, bool save) : m_bSaveAndValidate(save), m_pDlgWnd(dialog) {}
    bool m_bSaveAndValidate;  // true: controls to members (OK pressed); false: the other way
    Dialog *m_pDlgWnd;

    // Marks the exchange failed, which keeps the dialog open. The caller returns right after.
    void Fail() { m_failed = true; }
    bool failed() const { return m_failed; }

private:
    bool m_failed = false;
};

// ---- controls -----------------------------------------------------------------------------

// A control object bound to a control of a dialog by its id (in data exchange).
class Control {
public:
    Control() = default;
    virtual ~Control() = default;
    Control(const Control &) = delete;
    Control &operator=(const Control &) = delete;

    bool IsBound() const { return m_dialog != nullptr; }
    unsigned GetDlgCtrlID() const { return m_id; }
    Dialog *GetDialog() const { return m_dialog; }
    void EnableWindow(bool enable = true);
    bool IsWindowEnabled() const;

protected:
    friend void DDX_Control(DataExchange *dx, unsigned id, Control &control);
    // Called once, when the control is first bound; backends may subclass the window here.
    virtual void OnBind() {}
    Dialog *m_dialog = nullptr;
    unsigned m_id = 0;
    unsigned m_bound_run = 0;  // the run of the dialog it was bound in
};

// Binds a control object to the dialog's control `id` (in either direction; once per run).
void DDX_Control(DataExchange *dx, unsigned id, Control &control);

// The themed push button. Whether it draws with the Windows theme is one switch for the
// whole program, set at start-up.
class Button : public Control {
public:
    static void EnableWindowsTheming(bool enable);
    static bool IsWindowsThemingEnabled();

protected:
    void OnBind() override;
};

// The list control (report view). A virtual list (its template has the owner-data style)
// holds no texts: it is told how many items it has and asks its dialog for the text of each
// item it shows (lvn_getdispinfo with a ListTextRequest), so that a list of any length costs
// nothing to fill.
class ListControl : public Control {
public:
    int InsertColumn(int column, const char *heading, int format = lvcfmt_left, int width = -1,
                     int sub_item = -1);
    int InsertItem(int item, const char *text);  // the new item's index, -1 on failure
    bool DeleteAllItems();
    int GetItemCount() const;
    // A virtual list's number of items; flags lvsicf_*. Selections past the end go.
    void SetItemCountEx(int count, unsigned flags = lvsicf_noinvalidateall);
    int GetSelectedCount() const;
    // The next item after `start` (-1: from the beginning) that has `flags`, or -1.
    int GetNextItem(int start, unsigned flags) const;
    // Sets the `mask` bits of the item's state (lvis_*) to those of `state`; item -1 is every
    // item. Selecting an item of a single-selection list deselects the others.
    bool SetItemState(int item, unsigned state, unsigned mask);
    // Scrolls the list so that the item shows (partly, when partial_ok).
    bool EnsureVisible(int item, bool partial_ok);
    // Copies at most size - 1 bytes of the item's text and terminates it; the length copied.
    int GetItemText(int item, int sub_item, char *buffer, int size) const;
};

// ---- dialogs ------------------------------------------------------------------------------

class DialogPeer;
class MessageSink;
class PaintDC;

// How any thread reaches a running dialog: what it posts arrives on the dialog's own thread,
// in order, through the dialog's message map (UI_ON_MESSAGE). Once the dialog has ended,
// posting does nothing. Copies share the way; an empty poster reaches nothing.
class Poster {
public:
    Poster() = default;
    // False when the dialog has ended (or the poster is empty).
    bool Post(unsigned message, std::uintptr_t wparam = 0, std::intptr_t lparam = 0) const;

private:
    friend class Dialog;
    explicit Poster(std::shared_ptr<MessageSink> sink) : m_sink(std::move(sink)) {}
    std::shared_ptr<MessageSink> m_sink;
};

// A modal dialog built from a dialog template of the program's resources.
class Dialog : public CmdTarget {
public:
    explicit Dialog(unsigned template_id, Dialog *parent = nullptr);
    ~Dialog() override;
    Dialog(const Dialog &) = delete;
    Dialog &operator=(const Dialog &) = delete;

    UI_DECLARE_MESSAGE_MAP()

public:
    // Runs the dialog until it ends; returns the result passed to EndDialog (-1 when the
    // dialog could not be created).
    virtual std::intptr_t DoModal();
    void EndDialog(int result);

    // Runs DoDataExchange; false when a saving exchange failed.
    bool UpdateData(bool save = true);

    // Routes commands the dialog does not take to the application object.
    bool OnCmdMsg(Signal signal, unsigned code, unsigned id, NotifyInfo *info,
                  long *result) override;

    unsigned GetTemplateId() const { return m_template_id; }
    bool IsRunning() const { return m_peer != nullptr; }

    // Controls of the dialog, by id.
    void SetDlgItemText(unsigned id, const char *text);
    // Copies at most size - 1 bytes and terminates; returns the length copied.
    unsigned GetDlgItemText(unsigned id, char *buffer, int size) const;
    // The same as wide text, exactly as typed: at most size - 1 code units.
    unsigned GetDlgItemText(unsigned id, WideChar *buffer, int size) const;
    void EnableDlgItem(unsigned id, bool enable);
    bool IsDlgItemEnabled(unsigned id) const;
    // Moves the keyboard focus to a control, as Tab would.
    void GotoDlgCtrl(unsigned id);
    // The control that has the keyboard focus (its id), 0 for none.
    unsigned GetFocusedControlId() const;
    // Turns on tooltips for every control; each asks the dialog for its text (ttn_needtext).
    void EnableToolTips(bool enable = true);
    // The way for other threads to post to this dialog while it runs (empty when it does not).
    Poster GetPoster() const;

    // Message box owned by this dialog.
    int MessageBox(const char *text, const char *caption, unsigned type);

    // The window itself.
    void SetIcon(Icon icon, bool big);
    // Adds a command of the program to the window's system menu (after a separator); choosing
    // it reaches the message map as the command `id` (below 0xF000, a multiple of 16).
    void AddSystemMenuCommand(unsigned id, const char *text);
    bool IsIconic() const;
    Rect GetClientRect() const;
    std::intptr_t SendMessage(unsigned message, std::uintptr_t wparam = 0,
                              std::intptr_t lparam = 0);

    DialogPeer *GetPeer() const { return m_peer.get(); }
    unsigned GetRunCount() const { return m_runs; }  // DoModal calls so far

    // Entry points of the backends.
    bool HandleInit() { return OnInitDialog(); }
    void HandleCommand(unsigned id, unsigned code);
    bool HandleNotify(NotifyInfo *info, long *result);
    bool HandlePaint();        // false: no handler, the backend paints
    Icon HandleQueryDragIcon();  // nullptr: no handler
    // A message of the program's own; false when no entry of the map takes it.
    bool HandleMessage(unsigned message, std::uintptr_t wparam, std::intptr_t lparam,
                       std::intptr_t *result);

protected:
    virtual bool OnInitDialog();  // runs UpdateData(false); returns true
    virtual void DoDataExchange(DataExchange *dx);
    virtual void OnOK();          // UpdateData(true); ends with id_ok unless it failed
    virtual void OnCancel();      // ends with id_cancel
    void OnPaint();               // the backend's own painting

private:
    unsigned m_template_id;
    Dialog *m_parent;
    std::unique_ptr<DialogPeer> m_peer;
    unsigned m_runs = 0;
};

// A paint context for a dialog, open while it lives.
class PaintDC {
public:
    explicit PaintDC(Dialog &dialog);
    ~PaintDC();
    PaintDC(const PaintDC &) = delete;
    PaintDC &operator=(const PaintDC &) = delete;
    std::uintptr_t GetSafeHdc() const { return m_hdc; }
    void DrawIcon(int x, int y, Icon icon);

private:
    Dialog &m_dialog;
    std::uintptr_t m_hdc;
};

// ---- the rest of the platform ---------------------------------------------------------------

// A message box; owner nullptr is none. Returns the button pressed (id_ok, id_yes, ...).
int message_box(Dialog *owner, const char *text, const char *caption, unsigned type);

// Finds the resource module that holds a group icon with this id and loads the icon from it;
// nullptr when there is none.
Icon load_icon(std::uint16_t id);

// Registers the common control classes (the structure size and class flags as given).
void init_common_controls(unsigned size, unsigned classes);

// Makes the Windows-native look the default visual manager.
void use_windows_visual_manager();

int system_metric(int index);

}  // namespace ui
