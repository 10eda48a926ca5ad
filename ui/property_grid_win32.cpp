// The property grid's window: draws the model (groups, rows, the modified mark in bold, the
// description area) and feeds it the user's mouse and keyboard input; an in-place editor with
// a spin control for number rows, a browse button for file rows.
#include "ui/property_grid_win32.h"

#include <commctrl.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ui {

namespace {

// Registration and attach_grid_window share this name; the latter compares it before it treats a
// window's user data as a GridWindow.
constexpr const char *grid_class = "TolvanicPropertyGrid";
constexpr UINT commit_message = WM_APP + 1;  // ends an edit after the editor lost the focus
constexpr int editor_id = 1;
constexpr int spin_id = 2;

// The buffer has one character more than the reported length, for the terminator that
// GetWindowTextA writes. The text is then cut to the count really copied, so no zero characters
// trail it and it can be compared with the model's text.
std::string window_text(HWND window) {
    int length = GetWindowTextLengthA(window);
    std::string text(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
    int got = GetWindowTextA(window, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(std::max(got, 0)));
    return text;
}

// One object per grid window, created at WM_NCCREATE and deleted at WM_NCDESTROY. It keeps no copy
// of rows or values: painting and hit testing ask the model anew, and input goes to the model,
// which answers through Redraw and EditStateChanged. m_model is borrowed and is null before attach
// and after GridGone, so handlers must cope with an empty grid. Scrolling counts in whole rows,
// not pixels.
class GridWindow final : public PropertyGridView {
public:
    explicit GridWindow(HWND hwnd) : m_hwnd(hwnd) {}
    ~GridWindow() override {
        // The model can outlive its window, so its pointer to this view is cleared. Only the bold
        // font is deleted here: m_font belongs to whoever sent WM_SETFONT, and the child windows
        // are destroyed by Windows together with their parent.
        if (m_model != nullptr) m_model->SetView(nullptr);
        if (m_bold != nullptr) DeleteObject(m_bold);
    }

    void attach(PropertyGridCtrl *model) {
        // A model shown here before loses its view, so it no longer calls into a window that now
        // shows another grid.
        if (m_model != nullptr && m_model != model) m_model->SetView(nullptr);
        m_model = model;
        model->SetView(this);
        Redraw();
    }

    // ---- PropertyGridView
    Rect ClientRect() override {
        RECT r{};
        GetClientRect(m_hwnd, &r);
        return {r.left, r.top, r.right, r.bottom};
    }
    void Redraw() override {
        // The number of rows may have changed, so the first row is brought back into range before
        // the next paint uses it.
        update_scroll_bar();
        InvalidateRect(m_hwnd, nullptr, FALSE);
    }
    void GridGone() override {
        // Cleared first, because the model is in the middle of its destruction. Hiding the editor
        // moves the focus and so runs other handlers, which must find no model.
        m_model = nullptr;
        hide_editor();
        Redraw();
    }
    void EditStateChanged() override {
        if (m_model == nullptr || !m_model->IsEditing()) {
            hide_editor();
            Redraw();
            return;
        }
        show_editor();
        // While the user types, the model already holds the window's text, and the comparison
        // leaves caret and selection alone. After a spin step from "7" to "8" the texts differ, so
        // the window is rewritten and its text selected.
        if (window_text(m_editor) != m_model->GetEditText()) {
            // SetWindowTextA sends EN_CHANGE before it returns; the flag keeps WM_COMMAND from
            // passing the same text back to the model.
            m_syncing = true;
            SetWindowTextA(m_editor, m_model->GetEditText().c_str());
            SendMessageA(m_editor, EM_SETSEL, 0, -1);
            m_syncing = false;
        }
        // Also brings the user back to the editor after a refused commit.
        if (GetFocus() != m_editor) SetFocus(m_editor);
    }

    // ---- the window
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam) {
        switch (message) {
        case WM_SETFONT:
            m_font = reinterpret_cast<HFONT>(wparam);
            make_bold_font();
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(m_font);
        // Claims the background as erased. The paint handler covers the whole client area from a
        // bitmap, so erasing first would only add flicker.
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: paint(); return 0;
        case WM_SIZE:
            update_scroll_bar();
            Redraw();
            return 0;
        case WM_VSCROLL: on_scroll(LOWORD(wparam)); return 0;
        case WM_MOUSEWHEEL: {
            // Turning the wheel away from the user gives a positive delta, which must lower the
            // first row: one notch of 120 gives -3 rows, two notches the other way give 6.
            int lines = -GET_WHEEL_DELTA_WPARAM(wparam) / WHEEL_DELTA * 3;
            int top = std::clamp(m_top_row + lines, 0,
                                 std::max(0, static_cast<int>(rows().size()) - visible_rows()));
            scroll_to(top);
            return 0;
        }
        case WM_SETFOCUS:
        // The colour of the selected row depends on the focus, so gaining or losing it needs a
        // repaint.
        case WM_KILLFOCUS: Redraw(); return 0;
        case WM_GETDLGCODE: {
            // Arrows and characters are claimed from the dialog at all times, Enter and F2 only
            // when the dialog asks about that very key press. Tab is not claimed and still leaves
            // the grid.
            LRESULT code = DLGC_WANTARROWS | DLGC_WANTCHARS;
            const MSG *msg = reinterpret_cast<const MSG *>(lparam);
            if (msg != nullptr && msg->message == WM_KEYDOWN &&
                (msg->wParam == VK_RETURN || msg->wParam == VK_F2))
                code |= DLGC_WANTMESSAGE;
            return code;
        }
        case WM_LBUTTONDOWN: on_click(GET_X_LPARAM_(lparam), GET_Y_LPARAM_(lparam), false); return 0;
        case WM_LBUTTONDBLCLK: on_click(GET_X_LPARAM_(lparam), GET_Y_LPARAM_(lparam), true); return 0;
        case WM_KEYDOWN: on_key(static_cast<UINT>(wparam)); return 0;
        case WM_COMMAND:
            // Passes the user's typing to the model. The model answers with EditStateChanged,
            // which finds equal texts and leaves the editor as it is.
            if (LOWORD(wparam) == editor_id && HIWORD(wparam) == EN_CHANGE && !m_syncing &&
                m_model != nullptr && m_model->IsEditing()) {
                m_syncing = true;
                m_model->SetEditText(window_text(m_editor));
                m_syncing = false;
            }
            return 0;
        case WM_NOTIFY: {
            const auto *header = reinterpret_cast<const NMHDR *>(lparam);
            if (header->idFrom == spin_id && header->code == UDN_DELTAPOS && m_model != nullptr) {
                const auto *delta = reinterpret_cast<const NMUPDOWN *>(lparam);
                // Just the sign of the delta counts: the control raises its step while an arrow is
                // held down, but the row moves by one each time.
                m_model->SpinEdit(delta->iDelta > 0 ? 1 : -1);
                return 1;  // the control keeps its own position; the editor holds the value
            }
            return 0;
        }
        case commit_message:
            deferred_commit();
            return 0;
        default: return DefWindowProcA(m_hwnd, message, wparam, lparam);
        }
    }

    // The editor's keys: Enter commits, Escape drops the edit, Tab commits and moves on,
    // Up and Down step a number (or move to the next row), F4 browses for a file.
    bool editor_key(UINT key) {
        // False hands the key on to the edit control; true swallows it, even when the commit was
        // refused.
        if (m_model == nullptr) return false;
        bool shift = GetKeyState(VK_SHIFT) < 0;
        switch (key) {
        case VK_RETURN:
            if (m_model->EndEditItem(true)) SetFocus(m_hwnd);
            return true;
        case VK_ESCAPE:
            m_model->EndEditItem(false);
            SetFocus(m_hwnd);
            return true;
        case VK_TAB:
            // By now hide_editor has moved the focus to the grid, so the dialog goes on from the
            // grid and not from the editor inside it. With FALSE as the last argument, 0 means the
            // next control and 1 the previous one.
            if (m_model->EndEditItem(true))
                SendMessageA(GetParent(m_hwnd), WM_NEXTDLGCTL, shift ? 1 : 0, FALSE);
            return true;
        case VK_F4:
            if (GridProperty *row = m_model->GetEditedRow(); row != nullptr && row->HasButton())
                row->OnClickButton();
            return true;
        case VK_UP:
        case VK_DOWN:
            if (m_model->GetEditedRow() != nullptr && m_model->GetEditedRow()->HasSpinControl()) {
                m_model->SpinEdit(key == VK_UP ? 1 : -1);
            } else if (m_model->EndEditItem(true)) {
                SetFocus(m_hwnd);
                move_selection(key == VK_UP ? -1 : 1);
            }
            return true;
        default: return false;
        }
    }
    // Posted, not called directly: during WM_KILLFOCUS the change of focus is still under way.
    // When the message is handled, GetFocus tells where the focus ended up.
    void editor_lost_focus() { PostMessageA(m_hwnd, commit_message, 0, 0); }

private:
    // The cast to short keeps the sign of the coordinate: 0xFFFF is -1, not 65535.
    static int GET_X_LPARAM_(LPARAM l) { return static_cast<short>(LOWORD(l)); }
    static int GET_Y_LPARAM_(LPARAM l) { return static_cast<short>(HIWORD(l)); }

    void make_bold_font() {
        // The bold font is derived from the current one, so each WM_SETFONT replaces it, and the
        // old one would leak without this. If creation fails, m_bold stays null and bold() falls
        // back to the plain font.
        if (m_bold != nullptr) DeleteObject(m_bold);
        m_bold = nullptr;
        LOGFONTA font{};
        HFONT base = m_font != nullptr ? m_font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
        if (GetObjectA(base, sizeof font, &font) != 0) {
            font.lfWeight = FW_BOLD;
            m_bold = CreateFontIndirectA(&font);
        }
        if (m_editor != nullptr) SendMessageA(m_editor, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), TRUE);
    }
    HFONT font() const {
        return m_font != nullptr ? m_font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    }
    HFONT bold() const { return m_bold != nullptr ? m_bold : font(); }

    // Row height, header, description area and hit testing all derive from this measure, so they
    // follow a change of font without further work. The old font is selected back before the
    // device context is released.
    int text_height() {
        HDC dc = GetDC(m_hwnd);
        HGDIOBJ old = SelectObject(dc, font());
        TEXTMETRICA metrics{};
        GetTextMetricsA(dc, &metrics);
        SelectObject(dc, old);
        ReleaseDC(m_hwnd, dc);
        return metrics.tmHeight;
    }
    int row_height() { return text_height() + 6; }
    int header_height() { return m_model != nullptr && m_model->HasHeaderCtrl() ? row_height() : 0; }
    // With rows 19 pixels high, a header and a first row of 2, row 5 starts at 19 + 3 * 19 = 76.
    // Rows above the first one shown get a position above the header's lower edge.
    int row_top(int index) { return header_height() + (index - m_top_row) * row_height(); }
    int rows_area_height() {
        RECT client{};
        GetClientRect(m_hwnd, &client);
        // A client height of 200, a header of 19 and a description area of 47 leave 134 pixels.
        // The lower bound of 0 covers a window too small for all three.
        return std::max(0, static_cast<int>(client.bottom) - header_height() - description_height());
    }
    // Counts complete rows: 134 / 19 gives 7, and a row cut off at the bottom is left out. At
    // least 1, so that a page is never empty when scrolling.
    int visible_rows() { return std::max(1, rows_area_height() / row_height()); }

    // The right end of the rows: the scroll bar, when shown, stands beside them.
    int rows_right() {
        RECT client{};
        GetClientRect(m_hwnd, &client);
        return client.right - (m_scroll_shown ? GetSystemMetrics(SM_CXVSCROLL) : 0);
    }

    // The scroll bar beside the rows (not the description area) appears when they do not fit.
    void update_scroll_bar() {
        const int total = static_cast<int>(rows().size());
        const int page = visible_rows();
        // Rows may have been removed or the window enlarged since the last call. With 12 rows and
        // a page of 7 the first row can be 5 at most; if everything fits it is 0.
        m_top_row = std::clamp(m_top_row, 0, std::max(0, total - page));
        const bool needed = total > page;
        // Created when first needed and then kept, hidden while the rows fit. Should creation
        // fail, m_scroll_shown stays false and the rows use the full width.
        if (needed && m_scroll == nullptr)
            m_scroll = CreateWindowExA(0, "SCROLLBAR", "", WS_CHILD | SBS_VERT, 0, 0, 0, 0, m_hwnd,
                                       nullptr, GetModuleHandleA(nullptr), nullptr);
        m_scroll_shown = needed && m_scroll != nullptr;
        if (m_scroll == nullptr) return;
        if (!m_scroll_shown) {
            ShowWindow(m_scroll, SW_HIDE);
            return;
        }
        RECT client{};
        GetClientRect(m_hwnd, &client);
        const int width = GetSystemMetrics(SM_CXVSCROLL);
        MoveWindow(m_scroll, client.right - width, header_height(), width, rows_area_height(), TRUE);
        ShowWindow(m_scroll, SW_SHOWNA);
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        // Windows lets the thumb go no further than nMax - nPage + 1. For 12 rows and a page of 7
        // that is 11 - 7 + 1 = 5, the same limit as for m_top_row.
        info.nMax = total - 1;
        info.nPage = static_cast<UINT>(page);
        info.nPos = m_top_row;
        SetScrollInfo(m_scroll, SB_CTL, &info, TRUE);
    }
    // Scrolls to a first row; an open edit is ended first (a refusal keeps the view).
    void scroll_to(int top) {
        if (m_model == nullptr || top == m_top_row) return;
        // The editor is a child window at a fixed place and would not move with its row.
        if (!m_model->EndEditItem(true)) return;
        m_top_row = top;
        update_scroll_bar();
        Redraw();
    }
    // Scrolls no further than needed. If rows 2 to 8 are shown, row 9 makes 9 - 7 + 1 = 3 the
    // first row, and row 1 becomes the first row itself.
    void ensure_visible(int index) {
        if (index < 0) return;
        if (index < m_top_row)
            scroll_to(index);
        else if (index >= m_top_row + visible_rows())
            scroll_to(index - visible_rows() + 1);
    }
    void on_scroll(WORD code) {
        const int page = visible_rows();
        int top = m_top_row;
        switch (code) {
        case SB_LINEUP: --top; break;
        case SB_LINEDOWN: ++top; break;
        case SB_PAGEUP: top -= page; break;
        case SB_PAGEDOWN: top += page; break;
        case SB_TOP: top = 0; break;
        // Deliberately too far; the clamp after the switch cuts it to the last full page.
        case SB_BOTTOM: top = static_cast<int>(rows().size()); break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: {
            SCROLLINFO info{};
            info.cbSize = sizeof info;
            // The position is fetched from the control because the message itself carries just 16
            // bits of it.
            info.fMask = SIF_TRACKPOS;
            GetScrollInfo(m_scroll, SB_CTL, &info);
            top = info.nTrackPos;
            break;
        }
        // Other codes, such as the end of a scroll, change nothing.
        default: return;
        }
        top = std::clamp(top, 0, std::max(0, static_cast<int>(rows().size()) - page));
        scroll_to(top);
    }
    int description_height() {
        if (m_model == nullptr || !m_model->HasDescriptionArea()) return 0;
        // Three description rows in a font 13 pixels high take 3 * 13 + 8 = 47 pixels; the extra 8
        // are for the edge and the spacing.
        return m_model->GetDescriptionRows() * text_height() + 8;
    }
    int name_width(const RECT &client) {
        int width = m_model != nullptr ? m_model->m_nLeftColumnWidth : 0;
        // The width counts from the window's left edge and so includes the shaded margin. Without
        // a positive setting the column takes half the window: 150 of 300 pixels.
        return width > 0 ? width : (client.right - client.left) / 2;
    }
    // Built anew at each call, so added or removed rows show up at once. The pointers belong to
    // the model and must not be kept beyond its next change.
    std::vector<GridProperty *> rows() const {
        return m_model != nullptr ? m_model->VisibleRows() : std::vector<GridProperty *>{};
    }

    // The rectangle of a row's value (without the browse button), and of the button.
    RECT value_rect(int index) {
        RECT client{};
        GetClientRect(m_hwnd, &client);
        int h = row_height();
        int top = row_top(index);
        // The one-pixel offsets leave the divider and the line below the row uncovered. The
        // rectangle reaches to the end of the row, so callers take off the space for a button or a
        // spin control themselves.
        RECT r{name_width(client) + 1, top, rows_right(), top + h - 1};
        return r;
    }
    RECT button_rect(int index) {
        RECT v = value_rect(index);
        int h = row_height() - 1;
        return RECT{v.right - h, v.top, v.right, v.bottom};
    }

    int row_at(int y) {
        y -= header_height();
        // Tested before the division, which rounds towards zero: a y of -5 would otherwise land on
        // the first row shown. With a header of 19, a first row of 2 and rows of 19, a click at 60
        // gives 2 + 41 / 19 = 4.
        if (y < 0 || y >= rows_area_height()) return -1;
        int index = m_top_row + y / row_height();
        return index < static_cast<int>(rows().size()) ? index : -1;
    }
    // Gives -1 for null and for a row that is not in the grid.
    int index_of(const GridProperty *row) {
        std::vector<GridProperty *> all = rows();
        auto at = std::find(all.begin(), all.end(), row);
        return at != all.end() ? static_cast<int>(at - all.begin()) : -1;
    }

    void paint() {
        PAINTSTRUCT ps;
        HDC target = BeginPaint(m_hwnd, &ps);
        RECT client{};
        GetClientRect(m_hwnd, &client);
        // Everything is drawn into a bitmap and copied to the window in one step, so no half-drawn
        // state is seen.
        HDC dc = CreateCompatibleDC(target);
        // Made from the window's context, because a new memory context holds a monochrome bitmap
        // and one compatible with it would have no colours.
        HBITMAP bitmap = CreateCompatibleBitmap(target, client.right, client.bottom);
        HGDIOBJ old_bitmap = SelectObject(dc, bitmap);
        HGDIOBJ old_font = SelectObject(dc, font());
        SetBkMode(dc, TRANSPARENT);
        FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));

        const int h = row_height();
        const int name_w = name_width(client);
        const int gutter = h;  // the shaded margin left of the rows
        const int desc_h = description_height();
        const int rows_bottom = client.bottom - desc_h;
        HPEN grid_pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNFACE));
        HGDIOBJ old_pen = SelectObject(dc, grid_pen);
        std::vector<GridProperty *> all = rows();
        const bool focused = GetFocus() == m_hwnd;
        const int right = rows_right();
        // Keeps a row that is only partly visible from running into the description area or under
        // the scroll bar.
        IntersectClipRect(dc, 0, header_height(), right, rows_bottom);
        for (int i = m_top_row; i < static_cast<int>(all.size()); ++i) {
            GridProperty *row = all[static_cast<std::size_t>(i)];
            RECT r{0, row_top(i), right, row_top(i) + h};
            if (r.top >= rows_bottom) break;
            // The model is not null here: without one the list is empty and the loop does not run.
            const bool selected = m_model->GetCurSel() == row;
            const bool bold_row = row->IsGroup() ||
                                  (m_model->IsMarkModifiedProperties() && row->IsModified());
            SelectObject(dc, bold_row ? bold() : font());
            if (row->IsGroup()) {
                FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
                RECT text{gutter, r.top, r.right, r.bottom};
                if (selected) {
                    FillRect(dc, &text, GetSysColorBrush(focused ? COLOR_HIGHLIGHT : COLOR_BTNSHADOW));
                    SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
                } else {
                    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
                }
                text.left += 4;
                DrawTextA(dc, row->GetName().c_str(), -1, &text,
                          DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
                continue;
            }
            RECT margin{0, r.top, gutter, r.bottom};
            FillRect(dc, &margin, GetSysColorBrush(COLOR_BTNFACE));
            RECT name{gutter, r.top, name_w, r.bottom - 1};
            if (selected) {
                // During an edit the focus is in the editor and not in the grid, so IsEditing
                // keeps the name highlighted.
                FillRect(dc, &name, GetSysColorBrush(focused || m_model->IsEditing() ? COLOR_HIGHLIGHT
                                                                                     : COLOR_BTNFACE));
                SetTextColor(dc, GetSysColor(focused || m_model->IsEditing() ? COLOR_HIGHLIGHTTEXT
                                                                             : COLOR_WINDOWTEXT));
            } else {
                SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
            }
            RECT name_text = name;
            name_text.left += 4;
            DrawTextA(dc, row->GetName().c_str(), -1, &name_text,
                      DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
            SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
            RECT value = value_rect(i);
            // The button is h - 1 wide, so taking off h leaves one pixel between the text and the
            // button.
            if (row->HasButton()) value.right -= h;
            RECT value_text = value;
            value_text.left += 4;
            DrawTextA(dc, row->FormatProperty().c_str(), -1, &value_text,
                      DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
            if (row->HasButton()) {
                RECT button = button_rect(i);
                DrawFrameControl(dc, &button, DFC_BUTTON, DFCS_BUTTONPUSH);
                SelectObject(dc, font());
                DrawTextA(dc, "...", -1, &button, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
            }
            MoveToEx(dc, gutter, r.bottom - 1, nullptr);
            LineTo(dc, right, r.bottom - 1);
            MoveToEx(dc, name_w, r.top, nullptr);
            LineTo(dc, name_w, r.bottom);
        }

        // The header and the description area lie outside the rows' clip region and would be cut
        // off if it stayed.
        SelectClipRgn(dc, nullptr);
        if (const int header_h = header_height(); header_h > 0) {
            SelectObject(dc, font());
            SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
            RECT names{0, 0, name_w, header_h}, values{name_w, 0, client.right, header_h};
            for (RECT *cell : {&names, &values}) {
                FillRect(dc, cell, GetSysColorBrush(COLOR_BTNFACE));
                DrawEdge(dc, cell, EDGE_RAISED, BF_RECT);
                RECT text = *cell;
                text.left += 6;
                DrawTextA(dc, cell == &names ? "Property" : "Value", -1, &text,
                          DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
            }
        }

        // A height above 0 also means that there is a model, so it is used below without a test.
        if (desc_h > 0) {
            RECT area{0, rows_bottom, client.right, client.bottom};
            FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
            RECT edge{0, rows_bottom, client.right, rows_bottom + 2};
            DrawEdge(dc, &edge, EDGE_ETCHED, BF_TOP);
            if (GridProperty *row = m_model->GetCurSel()) {
                SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
                const int th = text_height();
                RECT title{6, rows_bottom + 4, client.right - 6, rows_bottom + 4 + th};
                SelectObject(dc, bold());
                DrawTextA(dc, row->GetName().c_str(), -1, &title,
                          DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
                SelectObject(dc, font());
                RECT text{6, title.bottom + 2, client.right - 6, client.bottom - 2};
                DrawTextA(dc, row->GetDescription().c_str(), -1, &text,
                          DT_WORDBREAK | DT_NOPREFIX | DT_END_ELLIPSIS);
            }
        }

        BitBlt(target, 0, 0, client.right, client.bottom, dc, 0, 0, SRCCOPY);
        // Pens, fonts and bitmaps must be out of the context before they are deleted. The fonts
        // are merely deselected, since they are used again for the next paint.
        SelectObject(dc, old_pen);
        DeleteObject(grid_pen);
        SelectObject(dc, old_font);
        SelectObject(dc, old_bitmap);
        DeleteObject(bitmap);
        DeleteDC(dc);
        EndPaint(m_hwnd, &ps);
    }

    void ensure_editor() {
        // Editor and spin control are made together at the first edit and reused for later ones,
        // so testing m_editor covers both.
        if (m_editor != nullptr) return;
        HINSTANCE instance = GetModuleHandleA(nullptr);
        m_editor = CreateWindowExA(0, "EDIT", "", WS_CHILD | ES_AUTOHSCROLL, 0, 0, 10, 10, m_hwnd,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(editor_id)),
                                   instance, nullptr);
        SendMessageA(m_editor, WM_SETFONT, reinterpret_cast<WPARAM>(font()), FALSE);
        // The object travels as the subclass's reference data, which is how the static procedure
        // finds it. The id 1 must match the one used for the removal.
        SetWindowSubclass(m_editor, &GridWindow::editor_procedure, 1,
                          reinterpret_cast<DWORD_PTR>(this));
        m_spin = CreateWindowExA(0, UPDOWN_CLASSA, "", WS_CHILD | UDS_ARROWKEYS, 0, 0, 10, 10,
                                 m_hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(spin_id)),
                                 instance, nullptr);
        // These numbers are not the row's range. With the minimum below the maximum the up arrow
        // gives a positive delta, and since each step is refused the position stays at 50, with
        // room on both sides.
        SendMessageA(m_spin, UDM_SETRANGE32, 0, 100);
        SendMessageA(m_spin, UDM_SETPOS32, 0, 50);
    }

    void show_editor() {
        ensure_editor();
        int index = index_of(m_model->GetEditedRow());
        if (index < 0) return;
        ensure_visible(index);
        GridProperty *row = m_model->GetEditedRow();
        RECT v = value_rect(index);
        const int h = row_height() - 1;
        int right = v.right - (row->HasButton() || row->HasSpinControl() ? h : 0);
        MoveWindow(m_editor, v.left + 3, v.top + 2, right - v.left - 3, v.bottom - v.top - 3, TRUE);
        if (row->HasSpinControl()) {
            MoveWindow(m_spin, right, v.top, h, h, TRUE);
            ShowWindow(m_spin, SW_SHOWNA);
        } else {
            ShowWindow(m_spin, SW_HIDE);
        }
        // Shown without activation; EditStateChanged gives the editor the focus afterwards.
        ShowWindow(m_editor, SW_SHOWNA);
        Redraw();
    }

    void hide_editor() {
        if (m_editor == nullptr) return;
        // Returns the keyboard to the grid before the editor vanishes. The editor's loss of focus
        // posts a commit message, which deferred_commit ignores because the focus is then on the
        // grid.
        if (GetFocus() == m_editor) SetFocus(m_hwnd);
        ShowWindow(m_editor, SW_HIDE);
        ShowWindow(m_spin, SW_HIDE);
    }

    // The editor lost the focus: the edit ends as a click on another row would end it,
    // unless the focus went to the grid's own parts or a commit is asking the user.
    void deferred_commit() {
        // The edit may be over by the time the posted message arrives, or its commit may itself
        // have taken the focus away by showing a message.
        if (m_model == nullptr || !m_model->IsEditing() || m_model->IsCommitting()) return;
        HWND focus = GetFocus();
        if (focus == m_editor || focus == m_spin || focus == m_hwnd) return;
        m_model->EndEditItem(true);
    }

    void on_click(int x, int y, bool twice) {
        if (m_model == nullptr) return;
        // An editor that has the focus keeps it for now; SetCurSel below ends the edit if another
        // row was clicked.
        if (GetFocus() != m_hwnd && (m_editor == nullptr || GetFocus() != m_editor)) SetFocus(m_hwnd);
        int index = row_at(y);
        if (index < 0) return;
        GridProperty *row = rows()[static_cast<std::size_t>(index)];
        RECT value = value_rect(index);
        RECT button = button_rect(index);
        POINT point{x, y};
        // Tested before the value, because the button lies inside the value's rectangle. If this
        // row is being edited, SetCurSel leaves the edit open and the chosen file goes into the
        // editor.
        if (!row->IsGroup() && row->HasButton() && PtInRect(&button, point)) {
            if (m_model->SetCurSel(row)) row->OnClickButton();
            return;
        }
        if (twice) {
            m_model->OnDoubleClick(row);
            return;
        }
        // A refused commit stops here, with the old row still selected and its editor open. A
        // click on the name only selects the row.
        if (!m_model->SetCurSel(row)) return;
        if (!row->IsGroup() && PtInRect(&value, point)) m_model->EditItem(row);
    }

    // Without a selection index_of gives -1, so a step of 1 leads to row 0. The clamp stops at
    // both ends instead of wrapping, and Home and End rely on it with their large steps.
    void move_selection(int step) {
        std::vector<GridProperty *> all = rows();
        if (all.empty()) return;
        int index = index_of(m_model->GetCurSel());
        // From no selection, Down gives the first row and End the last.
        index = std::clamp(index + step, 0, static_cast<int>(all.size()) - 1);
        if (m_model->SetCurSel(all[static_cast<std::size_t>(index)])) ensure_visible(index);
    }

    void on_key(UINT key) {
        if (m_model == nullptr) return;
        switch (key) {
        case VK_UP: move_selection(-1); break;
        case VK_DOWN: move_selection(1); break;
        case VK_HOME: move_selection(-1000); break;
        case VK_END: move_selection(1000); break;
        case VK_RETURN:
        case VK_F2:
            // EditItem turns groups down, so Enter on a group does nothing.
            if (GridProperty *row = m_model->GetCurSel()) m_model->EditItem(row);
            break;
        case VK_F4:  // as the browse button
            if (GridProperty *row = m_model->GetCurSel(); row != nullptr && row->HasButton())
                row->OnClickButton();
            break;
        default: break;
        }
    }

    static LRESULT CALLBACK editor_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                                            UINT_PTR, DWORD_PTR data) {
        auto *self = reinterpret_cast<GridWindow *>(data);
        switch (message) {
        // Without this the dialog would take Enter, Escape and Tab for itself and editor_key would
        // not see them.
        case WM_GETDLGCODE: return DLGC_WANTALLKEYS | DefSubclassProc(hwnd, message, wparam, lparam);
        case WM_KEYDOWN:
            if (self->editor_key(static_cast<UINT>(wparam))) return 0;
            break;
        case WM_CHAR:
            // The key press was handled already, but its translated character still arrives and
            // the edit control would answer it with a beep; 27 is Escape.
            if (wparam == '\r' || wparam == '\t' || wparam == 27) return 0;  // no beep
            break;
        // The message still goes on to the edit control, which has its caret to remove.
        case WM_KILLFOCUS: self->editor_lost_focus(); break;
        case WM_NCDESTROY: RemoveWindowSubclass(hwnd, &GridWindow::editor_procedure, 1); break;
        default: break;
        }
        return DefSubclassProc(hwnd, message, wparam, lparam);
    }

    HWND m_hwnd;
    PropertyGridCtrl *m_model = nullptr;
    HFONT m_font = nullptr;
    HFONT m_bold = nullptr;
    HWND m_editor = nullptr;
    HWND m_spin = nullptr;
    // Set while text is copied between editor and model, so that the copy is not taken for typing.
    bool m_syncing = false;
    int m_top_row = 0;  // the first row shown
    bool m_scroll_shown = false;
    HWND m_scroll = nullptr;
};

LRESULT CALLBACK grid_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto *self = reinterpret_cast<GridWindow *>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    // The object must exist before later messages need it. WM_NCCREATE itself then goes on to
    // DefWindowProcA, whose result lets the creation continue.
    if (message == WM_NCCREATE) {
        self = new GridWindow(hwnd);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    // Windows sends some messages, such as WM_GETMINMAXINFO, before WM_NCCREATE, when there is no
    // object yet.
    if (self == nullptr) return DefWindowProcA(hwnd, message, wparam, lparam);
    if (message == WM_NCDESTROY) {
        // The last message of the window. The pointer is cleared before the object is deleted, so
        // nothing can reach it through the window any more.
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
        delete self;
        return DefWindowProcA(hwnd, message, wparam, lparam);
    }
    return self->handle(message, wparam, lparam);
}

}  // namespace

}  // namespace ui

namespace ui::win32 {

void register_grid_class() {
    static bool registered = false;
    if (registered) return;
    registered = true;
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    // Without CS_DBLCLKS a double click would arrive as two single ones. The other two styles
    // repaint the whole window after a change of size, since columns and description area move
    // with it.
    wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = grid_procedure;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
    wc.lpszClassName = grid_class;
    RegisterClassExA(&wc);
}

bool attach_grid_window(HWND window, PropertyGridCtrl &model) {
    char name[64] = "";
    // The user data of another class would not be a GridWindow, so the class is checked before the
    // cast. Class names do not depend on case, hence lstrcmpiA.
    if (window == nullptr || GetClassNameA(window, name, sizeof name) == 0 ||
        lstrcmpiA(name, grid_class) != 0)
        return false;
    auto *grid = reinterpret_cast<GridWindow *>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (grid == nullptr) return false;
    grid->attach(&model);
    return true;
}

}  // namespace ui::win32
