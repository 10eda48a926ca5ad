// The property grid on the headless backend: what tests answer for the open-file dialog.
#pragma once

#include "ui/property_grid.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ui::headless {

// Answers the open-file dialog: a path, or none for Cancel. Without a hook it is cancelled.
void on_open_file(std::function<std::optional<std::string>(const OpenFileRequest &)> hook);
// Every open-file dialog asked for since the last reset_grid().
const std::vector<OpenFileRequest> &open_file_requests();
// Forgets the hook and the requests.
void reset_grid();

}  // namespace ui::headless
