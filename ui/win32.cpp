// The win32 backend: dialogs from the program's dialog templates, common controls, tooltips,
// the open-file dialog, message boxes and icons of the program's resources. The dialogs are
// Unicode windows run by a Unicode message loop, so that their edits hold whatever is typed
// (the dialog code reads it as wide text where that matters); controls notify them in 8-bit
// text, as the dialog code speaks it.
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <uxtheme.h>

#include "ui/backend.h"
#include "ui/property_grid_win32.h"
#include "ui/tooltip.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace ui {

namespace {

// A null name gives the module of the running executable, so dialog templates and icons are looked
// up there, even if this code is linked into a DLL.
HINSTANCE program_instance() { return GetModuleHandleW(nullptr); }

// Declared ahead because RunModal needs the owner's window, while the definition needs Win32Peer
// to be complete.
HWND window_of(const Dialog *dialog);

// Posts to the dialog's window until the dialog ends.
class WindowSink final : public MessageSink {
public:
    explicit WindowSink(HWND window) : m_window(window) {}
    // The lock is held across the post, so once Close has returned no message can go to the old
    // handle, which Windows may give to another window. False means the dialog has ended or the
    // queue refused the message.
    bool Post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) override {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_window != nullptr && PostMessageW(m_window, message, wparam, lparam) != FALSE;
    }
    // Holders of the shared pointer may keep the sink longer than the dialog lives; after this
    // their posts just return false. Calling it again does no harm.
    void Close() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_window = nullptr;
    }

private:
    std::mutex m_lock;
    HWND m_window;
};

class Win32Peer final : public DialogPeer {
public:
    Win32Peer(Dialog &dialog, Dialog *owner) : m_dialog(dialog), m_owner(owner) {}
    ~Win32Peer() override {
        close_sink();
        // RunModal clears m_hwnd after destroying the window, so this cannot destroy it a second
        // time.
        if (m_hwnd != nullptr) DestroyWindow(m_hwnd);
    }

    HWND hwnd() const { return m_hwnd; }

    std::intptr_t RunModal() override {
        // Must precede the creation: a template holding a control of an unregistered window class
        // normally fails to create.
        win32::register_grid_class();
        HWND owner = window_of(m_owner);
        // WM_INITDIALOG is sent before this call returns, so m_hwnd is set and HandleInit has run
        // by the next line. The peer travels to the procedure as the message's lParam.
        HWND created = CreateDialogParamW(program_instance(),
                                          MAKEINTRESOURCEW(m_dialog.GetTemplateId()), owner,
                                          &Win32Peer::procedure, reinterpret_cast<LPARAM>(this));
        if (created == nullptr) return -1;
        // HandleInit may already have called End. The window is then dropped without being shown,
        // the owner is never disabled, and the result is the one given to End.
        if (!m_running) {  // ended during its initialisation
            close_sink();
            DestroyWindow(m_hwnd);
            m_hwnd = nullptr;
            return m_result;
        }
        // An owner that was disabled before, for instance by another modal dialog, must stay so
        // afterwards; only one disabled here is enabled again.
        bool owner_was_enabled = owner != nullptr && IsWindowEnabled(owner);
        if (owner_was_enabled) EnableWindow(owner, FALSE);
        ShowWindow(m_hwnd, SW_SHOW);
        MSG msg;
        while (m_running) {
            // No window filter: the thread's other windows must go on receiving their messages
            // while the dialog is up.
            BOOL got = GetMessageW(&msg, nullptr, 0, 0);
            if (got <= 0) {
                // Zero is WM_QUIT, which this loop has now consumed. It is posted again so that
                // the enclosing loop, another dialog's or the program's own, ends too. Unless End
                // was called, the result stays id_cancel.
                if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
                break;
            }
            // F1 anywhere in the dialog is its Help command.
            if (msg.message == WM_KEYDOWN && msg.wParam == VK_F1 &&
                (msg.hwnd == m_hwnd || IsChild(m_hwnd, msg.hwnd))) {
                // Key messages go to the focused control, hence the test for children as well. The
                // message stops here, as default handling of F1 would produce WM_HELP and the
                // procedure would issue the command a second time.
                m_dialog.HandleCommand(id_help, 0);
                continue;
            }
            // Handles Tab, arrows, Enter and Esc, and dispatches what it accepts; going on to
            // DispatchMessageW would deliver such a message twice.
            if (IsDialogMessageW(m_hwnd, &msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // Closed while the handle is still valid, so that no other thread posts to a destroyed
        // window.
        close_sink();
        if (owner_was_enabled) {
            // The owner is enabled before the dialog disappears. A disabled window cannot be
            // activated, so in the other order Windows could bring another program's window to the
            // front.
            EnableWindow(owner, TRUE);
            SetActiveWindow(owner);
        }
        ShowWindow(m_hwnd, SW_HIDE);
        DestroyWindow(m_hwnd);
        m_hwnd = nullptr;
        return m_result;
    }
    // Only the first call counts; later ones leave the result alone. The window is not destroyed
    // here, since the caller is often one of its own message handlers; RunModal does that once its
    // loop has stopped.
    void End(std::intptr_t result) override {
        if (!m_running) return;
        m_running = false;
        m_result = result;
        // GetMessageW would otherwise sleep until some other message came, and m_running is tested
        // only between messages.
        PostMessageW(m_hwnd, WM_NULL, 0, 0);  // wakes the loop
    }
    // Gives null before the window exists, or after the end if none was asked for earlier.
    // Otherwise every caller shares one sink, and after the end that one is closed.
    std::shared_ptr<MessageSink> Sink() override {
        if (m_sink == nullptr && m_hwnd != nullptr && m_running)
            m_sink = std::make_shared<WindowSink>(m_hwnd);
        return m_sink;
    }

    void SetText(unsigned id, const char *text) override {
        // The window is Unicode, so the system converts the text from the ANSI code page.
        SetDlgItemTextA(m_hwnd, static_cast<int>(id), text);
    }
    unsigned GetText(unsigned id, char *buffer, int size) override {
        return GetDlgItemTextA(m_hwnd, static_cast<int>(id), buffer, size);
    }
    unsigned GetWideText(unsigned id, WideChar *buffer, int size) override {
        // Keeps characters that the ANSI code page lacks, which GetText cannot return.
        return GetDlgItemTextW(m_hwnd, static_cast<int>(id), buffer, size);
    }
    void Enable(unsigned id, bool enable) override {
        if (HWND item = GetDlgItem(m_hwnd, static_cast<int>(id))) EnableWindow(item, enable);
    }
    bool IsEnabled(unsigned id) override {
        HWND item = GetDlgItem(m_hwnd, static_cast<int>(id));
        // A control missing from the template counts as disabled.
        return item != nullptr && IsWindowEnabled(item);
    }
    void SetFocus(unsigned id) override {
        // As Tab moves it: the default button follows.
        if (HWND item = GetDlgItem(m_hwnd, static_cast<int>(id)))
            SendMessageW(m_hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(item), TRUE);
    }
    unsigned FocusedId() override {
        // The control of the dialog that holds the focus, also when a part of it has it.
        HWND focus = GetFocus();
        while (focus != nullptr && GetParent(focus) != m_hwnd) focus = GetParent(focus);
        // With the focus in the edit part of a combo box, GetFocus gives the edit; its parent is
        // the combo box, whose parent is the dialog, so the combo box's id is returned. If the
        // climb runs out of parents the answer is 0.
        return focus != nullptr ? static_cast<unsigned>(GetDlgCtrlID(focus)) : 0;
    }
    void BindControl(unsigned, Control &) override {}
    void ApplyButtonTheme(unsigned id, bool windows_theme) override {
        // Without the Windows theme the buttons keep the classic look.
        if (HWND item = GetDlgItem(m_hwnd, static_cast<int>(id)); item != nullptr && !windows_theme)
            SetWindowTheme(item, L"", L"");
    }
    void AttachPropertyGrid(unsigned id, PropertyGridCtrl &grid) override {
        win32::attach_grid_window(GetDlgItem(m_hwnd, static_cast<int>(id)), grid);
    }
    void EnableToolTips(bool enable) override {
        // Turning tips off destroys the tooltip window with its list of tools; turning them on
        // again builds both anew from the controls present at that time.
        if (!enable) {
            if (m_tooltips != nullptr) DestroyWindow(m_tooltips);
            m_tooltips = nullptr;
            return;
        }
        if (m_tooltips != nullptr) return;
        // Owned by the dialog's window, so it is destroyed along with it. TTS_ALWAYSTIP shows tips
        // even while the dialog is inactive.
        m_tooltips = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                                     CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                     m_hwnd, nullptr, program_instance(), nullptr);
        if (m_tooltips == nullptr) return;
        // Every control is a tool; each asks the dialog for its text when it is shown.
        for (HWND child = GetWindow(m_hwnd, GW_CHILD); child != nullptr;
             child = GetWindow(child, GW_HWNDNEXT)) {
            TOOLINFOA tool{};
            tool.cbSize = sizeof tool;
            // The tool is identified by the control's handle, and the tooltip subclasses that
            // control to see its mouse messages, so the message loop need not relay them.
            tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
            tool.hwnd = m_hwnd;
            tool.uId = reinterpret_cast<UINT_PTR>(child);
            // Makes the tooltip send TTN_NEEDTEXTA to tool.hwnd, the dialog, where answer_tooltip
            // replies.
            tool.lpszText = LPSTR_TEXTCALLBACKA;
            SendMessageA(m_tooltips, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
        }
    }

    void SetIcon(Icon icon, bool big) override {
        SendMessageW(m_hwnd, WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }
    void AddSystemMenuCommand(unsigned id, const char *text) override {
        HMENU menu = GetSystemMenu(m_hwnd, FALSE);
        if (menu == nullptr) return;
        if (m_system_commands.empty()) AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(menu, MF_STRING, id, text);
        m_system_commands.push_back(id);
    }
    bool IsIconic() override { return ::IsIconic(m_hwnd) != FALSE; }
    Rect ClientRect() override {
        RECT r{};
        ::GetClientRect(m_hwnd, &r);
        return {r.left, r.top, r.right, r.bottom};
    }
    std::intptr_t Send(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) override {
        return SendMessageW(m_hwnd, message, wparam, lparam);
    }
    std::uintptr_t BeginPaint() override {
        m_painted = true;
        return reinterpret_cast<std::uintptr_t>(::BeginPaint(m_hwnd, &m_ps));
    }
    void EndPaint(std::uintptr_t) override { ::EndPaint(m_hwnd, &m_ps); }
    void DrawIcon(std::uintptr_t hdc, int x, int y, Icon icon) override {
        ::DrawIcon(reinterpret_cast<HDC>(hdc), x, y, static_cast<HICON>(icon));
    }
    void DefaultPaint() override { m_default_paint = true; }

    HWND list(unsigned id) { return GetDlgItem(m_hwnd, static_cast<int>(id)); }
    int ListInsertColumn(unsigned id, int column, const char *heading, int format, int width,
                         int sub_item) override {
        LVCOLUMNA c{};
        c.mask = LVCF_TEXT | LVCF_FMT;
        c.fmt = format;
        c.pszText = const_cast<char *>(heading);
        // A width or sub-item of -1 means not given. Its mask bit is then left out and the control
        // ignores the field, whereas a width of 0 is really applied.
        if (width != -1) {
            c.mask |= LVCF_WIDTH;
            c.cx = width;
        }
        if (sub_item != -1) {
            c.mask |= LVCF_SUBITEM;
            c.iSubItem = sub_item;
        }
        return static_cast<int>(SendMessageA(list(id), LVM_INSERTCOLUMNA, column,
                                             reinterpret_cast<LPARAM>(&c)));
    }
    int ListInsertItem(unsigned id, int item, const char *text) override {
        LVITEMA it{};
        it.mask = LVIF_TEXT;
        it.iItem = item;
        it.pszText = const_cast<char *>(text);
        // Gives the index actually used, or -1 on failure. It can differ from the one asked for,
        // as in a sorted list or when the index lies past the end.
        return static_cast<int>(SendMessageA(list(id), LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it)));
    }
    bool ListDeleteAll(unsigned id) override {
        return SendMessageA(list(id), LVM_DELETEALLITEMS, 0, 0) != 0;
    }
    int ListCount(unsigned id) override {
        return static_cast<int>(SendMessageA(list(id), LVM_GETITEMCOUNT, 0, 0));
    }
    void ListSetCount(unsigned id, int count, unsigned flags) override {
        SendMessageA(list(id), LVM_SETITEMCOUNT, static_cast<WPARAM>(count), static_cast<LPARAM>(flags));
    }
    int ListSelectedCount(unsigned id) override {
        return static_cast<int>(SendMessageA(list(id), LVM_GETSELECTEDCOUNT, 0, 0));
    }
    int ListNext(unsigned id, int start, unsigned flags) override {
        // The search begins after start, so -1 includes the first item. Passing each answer back
        // as the next start walks through the matches until -1 comes back.
        return static_cast<int>(SendMessageA(list(id), LVM_GETNEXTITEM, static_cast<WPARAM>(start), MAKELPARAM(flags, 0)));
    }
    bool ListSetState(unsigned id, int item, unsigned state, unsigned mask) override {
        // Only the state bits named in the mask change. An item of -1 applies them to all items.
        LVITEMA it{};
        it.stateMask = mask;
        it.state = state;
        return SendMessageA(list(id), LVM_SETITEMSTATE, static_cast<WPARAM>(item),
                            reinterpret_cast<LPARAM>(&it)) != FALSE;
    }
    bool ListEnsureVisible(unsigned id, int item, bool partial_ok) override {
        return SendMessageA(list(id), LVM_ENSUREVISIBLE, static_cast<WPARAM>(item), partial_ok) != FALSE;
    }
    int ListItemText(unsigned id, int item, int sub_item, char *buffer, int size) override {
        LVITEMA it{};
        it.iSubItem = sub_item;
        it.pszText = buffer;
        it.cchTextMax = size;
        return static_cast<int>(SendMessageA(list(id), LVM_GETITEMTEXTA, item, reinterpret_cast<LPARAM>(&it)));
    }

private:
    // The cast holds because Sink creates nothing but WindowSink. The pointer is kept, so later
    // calls to Sink return the closed one.
    void close_sink() {
        if (m_sink != nullptr) static_cast<WindowSink *>(m_sink.get())->Close();
    }

    // A virtual list asks for an item's text.
    void answer_item_text(NMHDR *header, bool wide) {
        // Exactly one of the two pointers is set, according to wide; each later access must choose
        // by the same flag.
        LVITEMW *item_w = wide ? &reinterpret_cast<NMLVDISPINFOW *>(header)->item : nullptr;
        LVITEMA *item_a = wide ? nullptr : &reinterpret_cast<NMLVDISPINFOA *>(header)->item;
        const UINT mask = wide ? item_w->mask : item_a->mask;
        // The control may be asking only for an image or state, and then expects no text.
        if ((mask & LVIF_TEXT) == 0) return;
        const int item = wide ? item_w->iItem : item_a->iItem;
        const int sub_item = wide ? item_w->iSubItem : item_a->iSubItem;
        const int size = wide ? item_w->cchTextMax : item_a->cchTextMax;
        if (size <= 0) return;
        // A character can take two bytes in a double-byte code page, so a wide request for 260
        // characters gets 520 bytes here.
        std::vector<char> text(static_cast<std::size_t>(wide ? size * 2 : size), '\0');
        ListTextRequest request{item, sub_item, text.data(), static_cast<int>(text.size())};
        // Both forms of the notification reach the dialog under one code and with 8-bit text, so
        // it needs a single handler.
        NotifyInfo info{static_cast<unsigned>(header->idFrom), lvn_getdispinfo, item, &request};
        long result = 0;
        m_dialog.HandleNotify(&info, &result);
        // Ends the text even if the handler filled the whole buffer.
        text.back() = '\0';
        if (!wide) {
            lstrcpynA(item_a->pszText, text.data(), size);
            return;
        }
        // The length of -1 converts the terminating NUL too. If the text does not fit, the call
        // returns 0 and the item is shown empty rather than with an unterminated string.
        if (MultiByteToWideChar(CP_ACP, 0, text.data(), -1, item_w->pszText, size) == 0)
            item_w->pszText[0] = L'\0';
    }

    // A virtual list looks for the item the user types; the answer is the notification's.
    LRESULT answer_find(NMHDR *header, bool wide) {
        LVFINDINFOA *find_a = wide ? nullptr : &reinterpret_cast<NMLVFINDITEMA *>(header)->lvfi;
        LVFINDINFOW *find_w = wide ? &reinterpret_cast<NMLVFINDITEMW *>(header)->lvfi : nullptr;
        const UINT flags = wide ? find_w->flags : find_a->flags;
        // Searches by item data or position carry no text to compare; -1 tells the list that
        // nothing was found.
        if ((flags & (LVFI_STRING | LVFI_PARTIAL)) == 0) return -1;
        std::string text;
        if (wide) {
            if (find_w->psz == nullptr) return -1;
            char converted[256] = "";
            WideCharToMultiByte(CP_ACP, 0, find_w->psz, -1, converted, sizeof converted, nullptr,
                                nullptr);
            // A failed conversion, such as one of text too long for the buffer, need not leave a
            // terminator.
            converted[sizeof converted - 1] = '\0';
            text = converted;
        } else {
            if (find_a->psz == nullptr) return -1;
            text = find_a->psz;
        }
        const int start = wide ? reinterpret_cast<NMLVFINDITEMW *>(header)->iStart
                               : reinterpret_cast<NMLVFINDITEMA *>(header)->iStart;
        // The request points into the local string, so the handler may use the text only during
        // the call.
        ListFindRequest request{start, text.c_str(), (flags & LVFI_PARTIAL) != 0,
                                (flags & LVFI_WRAP) != 0};
        NotifyInfo info{static_cast<unsigned>(header->idFrom), lvn_odfinditem, start, &request};
        long result = -1;
        if (!m_dialog.HandleNotify(&info, &result)) return -1;
        return result;
    }

    void answer_tooltip(NMHDR *header) {
        auto *info = reinterpret_cast<NMTTDISPINFOA *>(header);
        // For tools registered by window, idFrom holds a handle rather than a number; it is turned
        // into the control's id, so the dialog deals with ids in either case.
        ToolTipRequest request;
        request.names_window = (info->uFlags & TTF_IDISHWND) != 0;
        request.window_id = request.names_window
                                ? static_cast<unsigned>(GetDlgCtrlID(reinterpret_cast<HWND>(header->idFrom)))
                                : static_cast<unsigned>(header->idFrom);
        request.id = request.window_id;
        long result = 0;
        m_dialog.HandleNotify(&request, &result);
        request.text[sizeof request.text - 1] = '\0';
        // Copied into the notification's own buffer because request is gone when this returns;
        // longer text is cut to fit. The null hinst marks lpszText as a string, not a resource.
        lstrcpynA(info->szText, request.text, sizeof info->szText);
        info->lpszText = info->szText;
        info->hinst = nullptr;
    }

    static INT_PTR CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NOTIFYFORMAT) {
            // Controls ask this before the dialog is initialised: they notify in 8-bit text.
            SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, NFR_ANSI);
            return TRUE;
        }
        auto *self = reinterpret_cast<Win32Peer *>(GetWindowLongPtrW(hwnd, DWLP_USER));
        if (message == WM_INITDIALOG) {
            self = reinterpret_cast<Win32Peer *>(lparam);
            SetWindowLongPtrW(hwnd, DWLP_USER, lparam);
            self->m_hwnd = hwnd;
            return self->m_dialog.HandleInit() ? TRUE : FALSE;
        }
        if (self == nullptr) return FALSE;
        switch (message) {
        case WM_COMMAND:
            self->m_dialog.HandleCommand(LOWORD(wparam), HIWORD(wparam));
            return TRUE;
        case WM_NOTIFY: {
            auto *header = reinterpret_cast<NMHDR *>(lparam);
            if (header->code == TTN_NEEDTEXTA) {
                self->answer_tooltip(header);
                return TRUE;
            }
            if (header->code == LVN_GETDISPINFOA || header->code == LVN_GETDISPINFOW) {
                self->answer_item_text(header, header->code == LVN_GETDISPINFOW);
                return TRUE;
            }
            if (header->code == LVN_ODFINDITEMA || header->code == LVN_ODFINDITEMW) {
                SetWindowLongPtrW(hwnd, DWLP_MSGRESULT,
                                  self->answer_find(header, header->code == LVN_ODFINDITEMW));
                return TRUE;
            }
            NotifyInfo info{static_cast<unsigned>(header->idFrom), header->code, -1};
            if (header->code == NM_CLICK || header->code == NM_DBLCLK ||
                header->code == LVN_ITEMACTIVATE)
                info.item = reinterpret_cast<const NMITEMACTIVATE *>(lparam)->iItem;
            long result = 0;
            if (!self->m_dialog.HandleNotify(&info, &result)) return FALSE;
            SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
            return TRUE;
        }
        case WM_PAINT: {
            self->m_default_paint = false;
            self->m_painted = false;
            if (!self->m_dialog.HandlePaint()) return FALSE;
            return self->m_default_paint && !self->m_painted ? FALSE : TRUE;
        }
        case WM_SYSCOMMAND: {
            // The low four bits are the system's own.
            const unsigned id = static_cast<unsigned>(wparam & 0xFFF0);
            if (std::find(self->m_system_commands.begin(), self->m_system_commands.end(), id) ==
                self->m_system_commands.end())
                return FALSE;
            self->m_dialog.HandleCommand(id, 0);
            return TRUE;
        }
        case WM_QUERYDRAGICON:
            return reinterpret_cast<INT_PTR>(self->m_dialog.HandleQueryDragIcon());
        case WM_HELP:
            self->m_dialog.HandleCommand(id_help, 0);
            return TRUE;
        default:
            if (message >= WM_APP && message < 0xC000) {
                std::intptr_t result = 0;
                if (!self->m_dialog.HandleMessage(message, wparam, lparam, &result)) return FALSE;
                SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
                return TRUE;
            }
            return FALSE;
        }
    }

    Dialog &m_dialog;
    Dialog *m_owner;
    HWND m_hwnd = nullptr;
    HWND m_tooltips = nullptr;
    std::vector<unsigned> m_system_commands;  // added to the system menu
    // True from the start, not from the loop on, so that End works during HandleInit.
    bool m_running = true;
    // What RunModal returns if its loop stops without End.
    std::intptr_t m_result = id_cancel;
    bool m_default_paint = false;
    bool m_painted = false;
    PAINTSTRUCT m_ps{};
    std::shared_ptr<MessageSink> m_sink;
};

// Null for no owner, or for one whose window does not exist at the moment; the new window then has
// no owner. The cast holds because this backend creates only Win32Peer objects.
HWND window_of(const Dialog *dialog) {
    if (dialog == nullptr || dialog->GetPeer() == nullptr) return nullptr;
    return static_cast<Win32Peer *>(dialog->GetPeer())->hwnd();
}

class Win32Backend final : public Backend {
public:
    std::unique_ptr<DialogPeer> CreatePeer(Dialog &dialog, Dialog *owner) override {
        return std::make_unique<Win32Peer>(dialog, owner);
    }
    int MessageBox(Dialog *owner, const char *text, const char *caption, unsigned type) override {
        return MessageBoxA(window_of(owner), text, caption, type);
    }
    bool ChooseFile(Dialog *owner, const OpenFileRequest &request, std::string &path) override {
        // "Description|patterns||" becomes the NUL-separated list the dialog takes.
        std::string filter = request.filter;
        std::replace(filter.begin(), filter.end(), '|', '\0');
        // The list must end in two NULs. Even "Text|*.txt" without closing bars gets them: one
        // from here, one from the string's own terminator.
        filter.push_back('\0');
        char file[1024] = "";
        // A path of 1024 bytes or more is left out, as a cut one would name a different file; the
        // dialog then opens with an empty name.
        if (request.initial_path.size() < sizeof file)
            lstrcpynA(file, request.initial_path.c_str(), sizeof file);
        OPENFILENAMEA ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = window_of(owner);
        ofn.lpstrFilter = filter.c_str();
        ofn.nFilterIndex = 1;
        ofn.lpstrFile = file;
        ofn.nMaxFile = sizeof file;
        ofn.Flags = request.flags | OFN_EXPLORER;
        // False covers both cancelling and failure; path is left unchanged in either case.
        if (!GetOpenFileNameA(&ofn)) return false;
        path = file;
        return true;
    }
    Icon LoadIcon(std::uint16_t id) override {
        // The program is its only resource module.
        HINSTANCE module = program_instance();
        if (FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(14) /* RT_GROUP_ICON */) == nullptr)
            return nullptr;
        // LoadIconA returns a shared icon, which callers must not destroy.
        return LoadIconA(module, MAKEINTRESOURCEA(id));
    }
    void InitCommonControls(unsigned size, unsigned classes) override {
        INITCOMMONCONTROLSEX init{};
        init.dwSize = size;
        init.dwICC = classes;
        InitCommonControlsEx(&init);
    }
    void UseWindowsVisualManager() override {
        // The dialogs draw with the system's own look: nothing to switch.
    }
    int SystemMetric(int index) override { return GetSystemMetrics(index); }
};

// Holds no state of its own, so one object serves all dialogs and the reference handed out stays
// valid until the program ends.
Win32Backend the_backend;

}  // namespace

Backend &default_backend() { return the_backend; }

}  // namespace ui
