// A dialog's layout as a person reads it, checked on its real windows in this process: no two
// controls touch or overlap, and every text fits its control in the font Windows gave it.
#pragma once

#include "driver.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace layout {

// The width and height that `text` takes in the control's font, on one line or broken into
// lines of at most `wrap` pixels (0: no breaking).
inline SIZE text_extent(HWND control, const std::string &text, int wrap) {
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)));
    RECT r{0, 0, wrap > 0 ? wrap : 10000, 0};
    DrawTextA(dc, text.c_str(), -1, &r,
              DT_CALCRECT | (wrap > 0 ? DT_WORDBREAK : DT_SINGLELINE));
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

// The layout a person can read: no two controls touch or overlap, and every label's and
// button's text fits its control (a word-wrapping label within its height, a one-line one
// within its width; a button's text inside its frame).
inline void check_layout(HWND dialog, const std::vector<HWND> &controls) {
    std::vector<RECT> places;
    for (HWND c : controls) {
        RECT r{};
        GetWindowRect(c, &r);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT *>(&r), 2);
        places.push_back(r);
    }
    for (std::size_t i = 0; i < controls.size(); ++i) {
        for (std::size_t j = i + 1; j < controls.size(); ++j) {
            const RECT &a = places[i], &b = places[j];
            // Right and bottom edges are exclusive: equal edges are controls that touch.
            const bool apart = a.right < b.left || b.right < a.left || a.bottom < b.top ||
                               b.bottom < a.top;
            EXPECT_TRUE(apart) << "controls " << GetDlgCtrlID(controls[i]) << " \""
                               << driver::text_of(controls[i]) << "\" and "
                               << GetDlgCtrlID(controls[j]) << " \""
                               << driver::text_of(controls[j]) << "\" touch or overlap";
        }
        char name[64];
        GetClassNameA(controls[i], name, sizeof name);
        const std::string text = driver::text_of(controls[i]);
        const DWORD style = static_cast<DWORD>(GetWindowLongA(controls[i], GWL_STYLE));
        RECT client{};
        GetClientRect(controls[i], &client);
        if (text.empty()) continue;
        if (lstrcmpiA(name, "Static") == 0 && (style & SS_TYPEMASK) != SS_ICON) {
            const bool one_line = (style & SS_TYPEMASK) == SS_LEFTNOWORDWRAP;
            const SIZE need = text_extent(controls[i], text, one_line ? 0 : client.right);
            EXPECT_LE(need.cx, client.right) << "\"" << text << "\" is cut on the right";
            EXPECT_LE(need.cy, client.bottom) << "\"" << text << "\" is cut at the bottom";
        } else if (lstrcmpiA(name, "Button") == 0) {
            // Inside the frame and its focus rectangle: 3 pixels each side.
            const int inner = client.right - 6;
            const SIZE need = text_extent(controls[i], text, (style & BS_MULTILINE) ? inner : 0);
            EXPECT_LE(need.cx, inner) << "button \"" << text << "\" is cut: " << need.cx << " of "
                                      << inner << " pixels";
            EXPECT_LE(need.cy, client.bottom - 6) << "button \"" << text << "\" is cut: "
                                                  << need.cy << " of " << client.bottom - 6
                                                  << " pixels high";
        }
    }
}

}  // namespace layout
