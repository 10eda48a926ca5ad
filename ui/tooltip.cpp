/*
 * Switches a dialog's tooltips on or off, through win32 when that backend is active, otherwise in
 * a set of dialog addresses that the headless query reads.
 */
#include "ui/tooltip.h"

#include "ui/property_grid_internal.h"

#include <set>

namespace ui {

namespace detail {
void enable_tooltips_win32(Dialog &dialog, bool enable);
}

namespace {
std::set<const Dialog *> &headless_tooltips() {
    static std::set<const Dialog *> dialogs;
    return dialogs;
}
}  // namespace

void EnableToolTips(Dialog &dialog, bool enable) {
    if (detail::win32_backend_active()) {
        detail::enable_tooltips_win32(dialog, enable);
        return;
    }
    if (enable)
        headless_tooltips().insert(&dialog);
    else
        headless_tooltips().erase(&dialog);
}

namespace headless {
bool tooltips_enabled(const Dialog &dialog) { return headless_tooltips().count(&dialog) != 0; }

std::string request_tooltip(Dialog &dialog, unsigned id, bool by_window) {
    ToolTipRequest request;
    request.id = id;
    request.names_window = by_window;
    request.window_id = id;
    long result = 0;
    // The return value can be ignored: if no handler runs, the text stays empty as constructed.
    dialog.HandleNotify(&request, &result);
    // A handler may fill all 80 bytes; zeroing index 79 keeps the string conversion inside the
    // array.
    request.text[sizeof request.text - 1] = '\0';
    return request.text;
}
}  // namespace headless

#ifndef _WIN32
namespace detail {
// Lets the call in EnableToolTips link on platforms without win32.
void enable_tooltips_win32(Dialog &, bool) {}
}  // namespace detail
#endif

}  // namespace ui
