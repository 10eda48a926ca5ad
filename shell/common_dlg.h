// The dialog base of the dialog programs: the program's icon (also while minimised), its two
// themed buttons and the loaded policy.
#pragma once

#include "engine/params.h"
#include "ui/ui.h"

#include <cstdint>

class CommonDlg : public ui::Dialog {
public:
    // The dialog of template `template_id`, without a parent window, with icon `icon_id`.
    CommonDlg(unsigned int template_id, std::uint16_t icon_id, PolicyParams *params);

    ui::Icon m_hIcon;
    ui::Button m_actionButton;  // bound by the derived dialog to its main action button
    ui::Button m_closeButton;   // and to its closing button
    PolicyParams *m_params;     // the policy of the run, not owned

protected:
    bool OnInitDialog() override;
    void OnPaint();
    ui::Icon OnQueryDragIcon();
    // "About" in the system menu: the suite's version, as Windows programs tell it.
    void OnAbout();

    UI_DECLARE_MESSAGE_MAP()
};

namespace shell {
constexpr const char *about_menu_text = "&About...";
constexpr const char *about_caption = "About";
// The suite's name and version, the one of its version resources.
const char *about_text();
}  // namespace shell
