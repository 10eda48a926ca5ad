// Configuration's only window: every policy option in a property grid; OK saves the changed
// ones, Cancel leaves the policy file alone.
#pragma once

#include "config/bounded_number_prop.h"
#include "config/name_column_grid.h"
#include "shell/common_dlg.h"

#include <vector>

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
    // Copies the marked rows into the policy; the words they edit (config::EditedWord bits), 0
    // when no row was marked or the copy failed (then said so).
    unsigned CollectChanges();

    // A row and the field of the policy it edits: a number, or a path.
    struct RowField {
        ui::GridProperty *row;
        int *number;
        char **path;
        unsigned word;  // the config::EditedWord a save writes for it
    };
    std::vector<RowField> m_fields;  // in display order
};

namespace config {
// Writes the `edited` words (config::EditedWord bits) of the policy into the file that holds it:
// the policy file in the System directory, or the file it points to (config/writer.h); every
// other line of that file stays as it is. Shows the failure message, owned by `owner`, when
// that fails (also when the System directory cannot be read: nothing is written).
void save_policy(const PolicyParams *params, unsigned edited, ui::Dialog *owner);
}  // namespace config
