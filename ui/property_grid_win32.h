// Between the win32 backend and the property grid's window (property_grid_win32.cpp).
#pragma once

#include <windows.h>

#include "ui/property_grid.h"

namespace ui::win32 {

// Registers the grid's window class, which dialog templates name (once per program).
void register_grid_class();
// Makes the grid window `window` show and edit `model`; false when it is no grid window.
bool attach_grid_window(HWND window, PropertyGridCtrl &model);

}  // namespace ui::win32
