// Between the grid model and its win32 side.
#pragma once

#include "ui/property_grid.h"

namespace ui::detail {

// True when the win32 backend draws the dialogs (not the headless one).
bool win32_backend_active();
// Registers the grid's window class (once; nothing off Windows).
void register_grid_class();
// Attaches the grid's window to a bound control (nothing off Windows).
void attach_grid_window(PropertyGridCtrl &grid);
// The system's open-file dialog.
bool choose_file_win32(const OpenFileRequest &request, std::string &path);

}  // namespace ui::detail
