#include "shell/common_dlg.h"

namespace shell {
const char *about_text() {
    return "Tolvanic password policy suite\nVersion " TOLVANIC_VERSION;
}
}  // namespace shell

UI_BEGIN_MESSAGE_MAP(CommonDlg, ui::Dialog)
UI_ON_PAINT(&CommonDlg::OnPaint)
UI_ON_QUERYDRAGICON(&CommonDlg::OnQueryDragIcon)
UI_ON_COMMAND(ui::idm_about, &CommonDlg::OnAbout)
UI_END_MESSAGE_MAP()

CommonDlg::CommonDlg(unsigned int template_id, std::uint16_t icon_id, PolicyParams *params)
    : ui::Dialog(template_id, nullptr), m_hIcon(nullptr), m_params(params) {
    m_hIcon = ui::load_icon(icon_id);
}

bool CommonDlg::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    SetIcon(m_hIcon, true);
    SetIcon(m_hIcon, false);
    AddSystemMenuCommand(ui::idm_about, shell::about_menu_text);
    return true;
}

void CommonDlg::OnAbout() {
    MessageBox(shell::about_text(), shell::about_caption, ui::mb_icon_information | ui::mb_ok);
}

void CommonDlg::OnPaint() {
    if (!IsIconic()) {
        ui::Dialog::OnPaint();
        return;
    }
    ui::PaintDC dc(*this);
    SendMessage(ui::wm_iconerasebkgnd, dc.GetSafeHdc(), 0);
    int icon_width = ui::system_metric(ui::sm_cxicon);
    int icon_height = ui::system_metric(ui::sm_cyicon);
    ui::Rect rect = GetClientRect();
    int x = (rect.Width() - icon_width + 1) / 2;
    int y = (rect.Height() - icon_height + 1) / 2;
    dc.DrawIcon(x, y, m_hIcon);
}

ui::Icon CommonDlg::OnQueryDragIcon() { return m_hIcon; }
