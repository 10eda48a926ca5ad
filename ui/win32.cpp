// The win32 backend: dialogs from the program's dialog templates, common controls, message
// boxes and icons of the program's resources.
#include <windows.h>
#include <commctrl.h>
#include <uxtheme.h>

#include "ui/backend.h"

#include <cstring>

namespace ui {

namespace {

HINSTANCE program_instance() { return GetModuleHandleA(nullptr); }

HWND window_of(const Dialog *dialog);

class Win32Peer final : public DialogPeer {
public:
    Win32Peer(Dialog &dialog, Dialog *owner) : m_dialog(dialog), m_owner(owner) {}
    ~Win32Peer() override {
        if (m_hwnd != nullptr) DestroyWindow(m_hwnd);
    }

    HWND hwnd() const { return m_hwnd; }

    std::intptr_t RunModal() override {
        HWND owner = window_of(m_owner);
        HWND created = CreateDialogParamA(program_instance(),
                                          MAKEINTRESOURCEA(m_dialog.GetTemplateId()), owner,
                                          &Win32Peer::procedure, reinterpret_cast<LPARAM>(this));
        if (created == nullptr) return -1;
        if (!m_running) {  // ended during its initialisation
            DestroyWindow(m_hwnd);
            m_hwnd = nullptr;
            return m_result;
        }
        bool owner_was_enabled = owner != nullptr && IsWindowEnabled(owner);
        if (owner_was_enabled) EnableWindow(owner, FALSE);
        ShowWindow(m_hwnd, SW_SHOW);
        MSG msg;
        while (m_running) {
            BOOL got = GetMessageA(&msg, nullptr, 0, 0);
            if (got <= 0) {
                if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
                break;
            }
            // F1 anywhere in the dialog is its Help command.
            if (msg.message == WM_KEYDOWN && msg.wParam == VK_F1 &&
                (msg.hwnd == m_hwnd || IsChild(m_hwnd, msg.hwnd))) {
                m_dialog.HandleCommand(id_help, 0);
                continue;
            }
            if (IsDialogMessageA(m_hwnd, &msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (owner_was_enabled) {
            EnableWindow(owner, TRUE);
            SetActiveWindow(owner);
        }
        ShowWindow(m_hwnd, SW_HIDE);
        DestroyWindow(m_hwnd);
        m_hwnd = nullptr;
        return m_result;
    }
    void End(std::intptr_t result) override {
        if (!m_running) return;
        m_running = false;
        m_result = result;
        PostMessageA(m_hwnd, WM_NULL, 0, 0);  // wakes the loop
    }

    void SetText(unsigned id, const char *text) override {
        SetDlgItemTextA(m_hwnd, static_cast<int>(id), text);
    }
    unsigned GetText(unsigned id, char *buffer, int size) override {
        return GetDlgItemTextA(m_hwnd, static_cast<int>(id), buffer, size);
    }
    void Enable(unsigned id, bool enable) override {
        if (HWND item = GetDlgItem(m_hwnd, static_cast<int>(id))) EnableWindow(item, enable);
    }
    bool IsEnabled(unsigned id) override {
        HWND item = GetDlgItem(m_hwnd, static_cast<int>(id));
        return item != nullptr && IsWindowEnabled(item);
    }
    void BindControl(unsigned, Control &) override {}
    void ApplyButtonTheme(unsigned id, bool windows_theme) override {
        // Without the Windows theme the buttons keep the classic look.
        if (HWND item = GetDlgItem(m_hwnd, static_cast<int>(id)); item != nullptr && !windows_theme)
            SetWindowTheme(item, L"", L"");
    }

    void SetIcon(Icon icon, bool big) override {
        SendMessageA(m_hwnd, WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    }
    bool IsIconic() override { return ::IsIconic(m_hwnd) != FALSE; }
    Rect ClientRect() override {
        RECT r{};
        ::GetClientRect(m_hwnd, &r);
        return {r.left, r.top, r.right, r.bottom};
    }
    std::intptr_t Send(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) override {
        return SendMessageA(m_hwnd, message, wparam, lparam);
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
        return static_cast<int>(SendMessageA(list(id), LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it)));
    }
    bool ListDeleteAll(unsigned id) override {
        return SendMessageA(list(id), LVM_DELETEALLITEMS, 0, 0) != 0;
    }
    int ListCount(unsigned id) override {
        return static_cast<int>(SendMessageA(list(id), LVM_GETITEMCOUNT, 0, 0));
    }
    int ListSelectedCount(unsigned id) override {
        return static_cast<int>(SendMessageA(list(id), LVM_GETSELECTEDCOUNT, 0, 0));
    }
    int ListNext(unsigned id, int start, unsigned flags) override {
        return static_cast<int>(SendMessageA(list(id), LVM_GETNEXTITEM, static_cast<WPARAM>(start), MAKELPARAM(flags, 0)));
    }
    int ListItemText(unsigned id, int item, int sub_item, char *buffer, int size) override {
        LVITEMA it{};
        it.iSubItem = sub_item;
        it.pszText = buffer;
        it.cchTextMax = size;
        return static_cast<int>(SendMessageA(list(id), LVM_GETITEMTEXTA, item, reinterpret_cast<LPARAM>(&it)));
    }

private:
    static INT_PTR CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
        auto *self = reinterpret_cast<Win32Peer *>(GetWindowLongPtrA(hwnd, DWLP_USER));
        if (message == WM_INITDIALOG) {
            self = reinterpret_cast<Win32Peer *>(lparam);
            SetWindowLongPtrA(hwnd, DWLP_USER, lparam);
            self->m_hwnd = hwnd;
            return self->m_dialog.HandleInit() ? TRUE : FALSE;
        }
        if (self == nullptr) return FALSE;
        switch (message) {
        case WM_COMMAND:
            self->m_dialog.HandleCommand(LOWORD(wparam), HIWORD(wparam));
            return TRUE;
        case WM_NOTIFY: {
            const auto *header = reinterpret_cast<const NMHDR *>(lparam);
            NotifyInfo info{static_cast<unsigned>(header->idFrom), header->code, -1};
            if (header->code == NM_CLICK || header->code == NM_DBLCLK ||
                header->code == LVN_ITEMACTIVATE)
                info.item = reinterpret_cast<const NMITEMACTIVATE *>(lparam)->iItem;
            long result = 0;
            if (!self->m_dialog.HandleNotify(&info, &result)) return FALSE;
            SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, result);
            return TRUE;
        }
        case WM_PAINT: {
            self->m_default_paint = false;
            self->m_painted = false;
            if (!self->m_dialog.HandlePaint()) return FALSE;
            return self->m_default_paint && !self->m_painted ? FALSE : TRUE;
        }
        case WM_QUERYDRAGICON:
            return reinterpret_cast<INT_PTR>(self->m_dialog.HandleQueryDragIcon());
        case WM_HELP:
            self->m_dialog.HandleCommand(id_help, 0);
            return TRUE;
        default:
            return FALSE;
        }
    }

    Dialog &m_dialog;
    Dialog *m_owner;
    HWND m_hwnd = nullptr;
    bool m_running = true;
    std::intptr_t m_result = id_cancel;
    bool m_default_paint = false;
    bool m_painted = false;
    PAINTSTRUCT m_ps{};
};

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
    Icon LoadIcon(std::uint16_t id) override {
        // The program is its only resource module.
        HINSTANCE module = program_instance();
        if (FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(14) /* RT_GROUP_ICON */) == nullptr)
            return nullptr;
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

Win32Backend the_backend;

}  // namespace

Backend &default_backend() { return the_backend; }

}  // namespace ui
