// Configuration's dialog template as Windows builds it: every text fits, no two controls touch.
#include "driver.h"
#include "layout_check.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

INT_PTR CALLBACK quiet(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

BOOL CALLBACK collect(HWND child, LPARAM list) {
    if (GetParent(child) == GetParent(reinterpret_cast<std::vector<HWND> *>(list)->front()))
        reinterpret_cast<std::vector<HWND> *>(list)->push_back(child);
    return TRUE;
}

TEST(ConfigurationTemplate, EveryTextFitsAndNoControlsTouch) {
    // The grid's own class is the program's; a plain window stands in for its place.
    WNDCLASSA grid{};
    grid.lpfnWndProc = DefWindowProcA;
    grid.hInstance = GetModuleHandleA(nullptr);
    grid.lpszClassName = "TolvanicPropertyGrid";
    RegisterClassA(&grid);
    HWND dialog = CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(102), nullptr,
                                     quiet, 0);
    ASSERT_NE(dialog, nullptr);
    std::vector<HWND> controls{GetDlgItem(dialog, 1000)};
    EnumChildWindows(dialog, collect, reinterpret_cast<LPARAM>(&controls));
    controls.erase(controls.begin());  // the first was only the parent to compare with
    ASSERT_EQ(controls.size(), 4u);
    layout::check_layout(dialog, controls);
    DestroyWindow(dialog);
}

}  // namespace
