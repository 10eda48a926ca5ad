/*
 * Shows the policy's quality options as rows of a property grid and, when the dialog is accepted,
 * writes the changed ones to the policy file. Constant tables describe the rows; OnInitDialog
 * builds the grid from them and notes in m_fields which field of m_params each row edits. On the
 * storing pass DoDataExchange commits the open editor, CollectChanges copies the modified rows
 * into m_params and returns their option words as bits, and save_policy writes those words.
 * m_fields holds addresses inside the record m_params points to, so that record must stay in place
 * while the dialog is in use.
 */
#include "config/configuration_dlg.h"

#include "config/configuration_text.h"
#include "config/writer.h"
#include "engine/alloc.h"
#include "engine/policy_bounds.h"
#include "shell/common_app.h"
#include "shell/text.h"
#include "ui/tooltip.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace config::text;

struct NumberRow {
    const char *name;
    const char *description;
    int QualityParams::*field;  // nullptr: an element of min
    // Read only when field is null; the other rows carry -1, which must not be used as an index.
    int min_index;
    ValueBounds bounds;
    config::EditedWord word;  // the option word a save writes for it
};

// Row order is also the order of the chain in OnInitDialog. All five share edited_min because the
// file keeps them in one "min=" word: changing Passphrase alone still rewrites the whole word.
constexpr NumberRow minimum_rows[] = {
    {one_class, one_class_help, nullptr, 0, policy_bounds::min_length, config::edited_min},
    {two_class, two_class_help, nullptr, 1, policy_bounds::min_length, config::edited_min},
    {passphrase, passphrase_help, nullptr, 2, policy_bounds::min_length, config::edited_min},
    {three_class, three_class_help, nullptr, 3, policy_bounds::min_length, config::edited_min},
    {four_class, four_class_help, nullptr, 4, policy_bounds::min_length, config::edited_min},
};
// Shown in its own group after the minimums, yet placed first in their chain.
constexpr NumberRow maximum_row = {maximum, maximum_help, &QualityParams::max, -1,
                                   policy_bounds::max_length, config::edited_max};
// Each of these is a group of its own, holding one row of the same name.
constexpr NumberRow single_rows[] = {
    {passphrase_words, passphrase_words_help, &QualityParams::passphrase_words, -1,
     policy_bounds::passphrase_words, config::edited_passphrase},
    {match_length, match_length_help, &QualityParams::match_length, -1,
     policy_bounds::match_length, config::edited_match},
    {random_bits, random_bits_help, &QualityParams::random_bits, -1, policy_bounds::random_bits,
     config::edited_random},
    {predictable_bits, predictable_bits_help, &QualityParams::predictable_bits, -1,
     policy_bounds::predictable_bits, config::edited_predictable},
};

struct FileRow {
    const char *name;
    const char *description;
    const char *filter;
    char *QualityParams::*field;
    config::EditedWord word;
};
constexpr FileRow file_rows[] = {
    {word_list, word_list_help, word_list_filter, &QualityParams::wordlist, config::edited_wordlist},
    {deny_list, deny_list_help, deny_list_filter, &QualityParams::denylist, config::edited_denylist},
    {binary_filter, binary_filter_help, binary_filter_filter, &QualityParams::filter,
     config::edited_filter},
};

// Returns a reference into q, so the same lookup gives a row its starting value and gives m_fields
// the address that CollectChanges later writes through.
int &number_field(QualityParams &q, const NumberRow &row) {
    return row.field != nullptr ? q.*row.field : q.min[row.min_index];
}

CBoundedNumberSubProp *number_property(QualityParams &q, const NumberRow &row) {
    return new CBoundedNumberSubProp(row.name, number_field(q, row), row.description,
                                     row.bounds.low, row.bounds.high);
}

}  // namespace

// The range takes in every 16-bit control id, so OnToolTipText has to pick out the reset button
// itself.
UI_BEGIN_MESSAGE_MAP(CConfigurationDlg, CommonDlg)
UI_ON_NOTIFY_RANGE(ui::ttn_needtext, 0, 0xFFFF, &CConfigurationDlg::OnToolTipText)
UI_ON_BN_CLICKED(config::reset_id, &CConfigurationDlg::OnResetValues)
UI_END_MESSAGE_MAP()

CConfigurationDlg::CConfigurationDlg(PolicyParams *params)
    : CommonDlg(config::dialog_template, config::icon_id, params) {}

void CConfigurationDlg::DoDataExchange(ui::DataExchange *dx) {
    CommonDlg::DoDataExchange(dx);
    ui::DDX_Control(dx, config::grid_id, m_wndPropList);
    ui::DDX_Control(dx, ui::id_ok, m_actionButton);
    ui::DDX_Control(dx, ui::id_cancel, m_closeButton);
    // The pass that fills the controls ends here; everything below belongs to the storing pass.
    if (!dx->m_bSaveAndValidate) return;

    // A row still being edited is committed first; a refused text keeps the dialog open with
    // its editor, as moving to another row would.
    if (!m_wndPropList.EndEditItem(true)) {
        dx->Fail();
        return;
    }
    // Zero covers both nothing modified and a failed copy; in either case the policy file is not
    // touched.
    if (const unsigned edited = CollectChanges()) config::save_policy(m_params, edited, this);
}

bool CConfigurationDlg::OnInitDialog() {
    CommonDlg::OnInitDialog();
    QualityParams &q = m_params->quality;

    m_wndPropList.EnableHeaderCtrl(false);
    m_wndPropList.EnableDescriptionArea(true);
    m_wndPropList.SetDescriptionRows(5);
    m_wndPropList.SetAlphabeticMode(false);
    m_wndPropList.MarkModifiedProperties(true);
    m_wndPropList.SetVSDotNetLook(true);

    // Each row is tied to its field as it is made, in display order.
    m_fields.clear();
    auto number_row = [&](ui::GridProperty *group, const NumberRow &row) {
        CBoundedNumberSubProp *property = number_property(q, row);
        group->AddSubItem(property);
        // The null path pointer goes with a number row, as the null number pointer does with a
        // file row below; CollectChanges tells the two kinds apart by the number pointer.
        m_fields.push_back({property, &number_field(q, row), nullptr, row.word});
        return property;
    };

    auto *lengths = new ui::GridProperty(minimum_lengths);
    // Slot 0 is for the maximum and slot i + 1 for min[i]. All six must be filled before the
    // linking loop dereferences them.
    CBoundedNumberSubProp *chain[6] = {};
    for (int i = 0; i < 5; ++i) chain[i + 1] = number_row(lengths, minimum_rows[i]);
    m_wndPropList.AddProperty(lengths);

    auto *maximum_group = new ui::GridProperty(maximum_length);
    chain[0] = number_row(maximum_group, maximum_row);
    m_wndPropList.AddProperty(maximum_group);

    // Maximum, then the five minimum lengths: no value may exceed the one before it.
    for (int i = 0; i < 6; ++i) {
        // For example chain[3], Passphrase, gets Two Class as its upper neighbour and Three Class
        // as its lower one; Maximum has no upper neighbour and Four Class no lower one.
        chain[i]->m_pUpper = i > 0 ? chain[i - 1] : nullptr;
        chain[i]->m_pLower = i < 5 ? chain[i + 1] : nullptr;
    }

    for (const NumberRow &row : single_rows) {
        auto *group = new ui::GridProperty(row.name);
        number_row(group, row);
        m_wndPropList.AddProperty(group);
    }

    auto *files = new ui::GridProperty(external_files);
    for (const FileRow &row : file_rows) {
        const char *path = q.*row.field;
        auto *property = new ui::FileProperty(row.name, path != nullptr ? path : "", row.filter,
                                              row.description);
        files->AddSubItem(property);
        // Keeps the address of the record's pointer, not the path itself, because CollectChanges
        // replaces the whole string.
        m_fields.push_back({property, nullptr, &(q.*row.field), row.word});
    }
    m_wndPropList.AddProperty(files);

    m_wndPropList.SetLeftColumnWidth(m_wndPropList.GetClientRect().Width() / 2);
    EnableToolTips(true);
    return true;
}

unsigned CConfigurationDlg::CollectChanges() {
    unsigned edited = 0;
    for (const RowField &field : m_fields) {
        if (!field.row->IsModified()) continue;
        // Bits add up across rows: Maximum and Random Bits changed together give 2 | 16 = 18,
        // while two changed minimums still set one bit.
        edited |= field.word;
        if (field.number != nullptr) {
            *field.number = field.row->GetValue().integer;
            continue;
        }
        // Released with std::free, as the record's path texts are.
        char *copy = copy_text(field.row->GetValue().text.c_str());
        if (copy == nullptr) {
            // Without the new path the file would not hold what the grid shows.
            ui::message_box(this, config::save_failed_text, config::dialog_caption,
                            ui::mb_ok | ui::mb_icon_error);
            // Drops the bits gathered so far, so DoDataExchange skips save_policy.
            return 0;
        }
        // The old text is released after the copy has succeeded, so a failed copy leaves the
        // record's path valid. Freeing null, for a path that was not set, does nothing.
        std::free(*field.path);
        *field.path = copy;
    }
    return edited;
}

void CConfigurationDlg::OnToolTipText(unsigned, ui::NotifyInfo *info, long *result) {
    *result = 0;
    ui::ToolTipRequest *request = ui::ToolTipRequest::From(info);
    if (request == nullptr) return;
    // A request names its control either by window or by id; both are brought down to a control id
    // for the comparison below.
    unsigned control = request->names_window ? request->window_id : request->id;
    bounded_copy(request->text, control == config::reset_id ? config::reset_tooltip : "",
                 sizeof request->text);
}

// Works on the grid alone; m_params changes later, if the dialog is accepted.
void CConfigurationDlg::OnResetValues() { m_wndPropList.ResetOriginalValues(); }

namespace config {

// The three steps depend on each other in this order: the first fills policy, the second follows
// "config=" pointers from it to target, the third edits target. The first failure stops the rest,
// and one message serves for all of them.
void save_policy(const PolicyParams *params, unsigned edited, ui::Dialog *owner) {
    char policy[policy_path_capacity];
    std::string target;
    // Without a path nothing can be written; the user must not take the changes for saved.
    const bool saved = shell::system_policy_path(policy) && policy_target(policy, target) &&
                       save_edits(target.c_str(), *params, edited);
    if (!saved)
        ui::message_box(owner, save_failed_text, dialog_caption, ui::mb_ok | ui::mb_icon_error);
}

}  // namespace config
