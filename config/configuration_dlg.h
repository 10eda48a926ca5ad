// Configuration's only window: every policy option in a property grid; OK saves the changed
// ones, Cancel leaves the policy file alone.
#pragma once

#include "config/bounded_number_prop.h"
#include "config/my_property_grid.h"
#include "shell/common_dlg.h"

class CConfigurationDlg : public CommonDlg {
public:
    explicit CConfigurationDlg(PolicyParams *params);

    MyPropertyGrid m_wndPropList;

protected:
    void DoDataExchange(ui::DataExchange *dx) override;
    bool OnInitDialog() override;

    void OnToolTipText(unsigned id, ui::NotifyInfo *info, long *result);
    void OnResetValues();

    UI_DECLARE_MESSAGE_MAP()

private:
    // Copies the marked rows into the policy; true when any row was marked.
    bool CollectChanges();
};

namespace config {
// Writes the policy to its file in the System directory; shows the failure message, owned by
// `owner`, when that fails (also when the System directory cannot be read: nothing is written).
void save_policy(const PolicyParams *params, ui::Dialog *owner);
}  // namespace config
