// Tooltips for a dialog's controls: the dialog answers each request through its message map.
#pragma once

#include "ui/ui.h"

#include <string>

namespace ui {

constexpr unsigned ttn_needtext = 0xFFFFFDF8u;  // TTN_NEEDTEXTA

// The request a tooltip sends for the text of a control's tip. The handler writes the text
// (cut to fit) into `text`; an empty text shows no tip.
struct ToolTipRequest : NotifyInfo {
    ToolTipRequest() : NotifyInfo{0, ttn_needtext, -1} { data = this; }
    ToolTipRequest(const ToolTipRequest &) = delete;
    ToolTipRequest &operator=(const ToolTipRequest &) = delete;
    // The request behind a notification of code ttn_needtext, or nullptr when it is not one.
    static ToolTipRequest *From(NotifyInfo *info) {
        return info != nullptr && info->code == ttn_needtext && info->data == info
                   ? static_cast<ToolTipRequest *>(info)
                   : nullptr;
    }

    bool names_window = false;  // the control was named by its window, not its id
    unsigned window_id = 0;     // then: the id of that window
    char text[80] = {};
};

// Turns on tooltips for every control of the running dialog.
void EnableToolTips(Dialog &dialog, bool enable = true);

namespace headless {
// Whether tooltips were turned on for the dialog.
bool tooltips_enabled(const Dialog &dialog);
// Asks the dialog for the tip of control `id`, as a tooltip would (by the control's window
// when by_window); the text it answered.
std::string request_tooltip(Dialog &dialog, unsigned id, bool by_window = false);
}  // namespace headless

}  // namespace ui
