// Tooltips for a dialog's controls (Dialog::EnableToolTips): the dialog answers each request
// through its message map.
#pragma once

#include "ui/ui.h"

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

}  // namespace ui
