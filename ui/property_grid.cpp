/*
 * Holds the grid as plain data: groups own their rows, the grid owns the groups, and bare pointers
 * mark the selected and the edited row. Typed text collects in the grid and reaches a row when
 * EndEditItem passes it to OnUpdateValue, which stores it and calls back OnPropertyChanged to set
 * the mark, redraw and notify the dialog. A refused commit keeps the editor open, so a change of
 * selection can fail as well. The view is optional, and calls to it are guarded by a null check.
 */
#include "ui/property_grid.h"

#include "ui/backend.h"

#include <algorithm>
#include <cctype>
#include <climits>

namespace ui {

int read_decimal(const std::string &text) {
    // Leading white space, an optional sign, the digits up to the first other character;
    // no number reads as 0, and a number too large for 32 bits stops at the end of the range.
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // The cap, one past INT_MAX, keeps the multiplication from overflowing however many digits
        // follow, yet lets a minus sign still reach INT_MIN. "-42kg" gives -42; "99999999999" is
        // held at 2147483648 and then clamped to 2147483647.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// ---- rows -------------------------------------------------------------------------------

GridProperty::GridProperty(const char *group_name) : m_group(true), m_name(group_name) {}

// Members are initialised in the order of their declaration, so m_value copies the argument before
// m_original moves from it. Declaring m_original first would leave m_value with a moved-from text.
GridProperty::GridProperty(const char *name, PropertyValue value, const char *description)
    : m_group(false),
      m_name(name != nullptr ? name : ""),
      m_description(description != nullptr ? description : ""),
      m_value(value),
      m_original(std::move(value)) {}

GridProperty::~GridProperty() = default;

// On false the caller still owns the row. A group not yet in a grid leaves its rows unattached;
// AddProperty attaches them later through the recursion in AttachTo.
bool GridProperty::AddSubItem(GridProperty *row) {
    if (row == nullptr || !m_group) return false;
    row->m_parent = this;
    m_rows.emplace_back(row);
    if (m_pWndList != nullptr) row->AttachTo(m_pWndList);
    return true;
}

GridProperty *GridProperty::GetSubItem(int index) const {
    return index >= 0 && index < GetSubItemsCount() ? m_rows[static_cast<std::size_t>(index)].get()
                                                    : nullptr;
}

void GridProperty::AttachTo(PropertyGridCtrl *grid) {
    m_pWndList = grid;
    for (auto &row : m_rows) row->AttachTo(grid);
}

void GridProperty::SetValue(const PropertyValue &value) { m_value = value; }

void GridProperty::ResetOriginalValue() {
    m_value = m_original;
    m_modified = false;
    for (auto &row : m_rows) row->ResetOriginalValue();
}

std::string GridProperty::FormatProperty() const {
    switch (m_value.kind) {
    case PropertyValue::Kind::integer: return std::to_string(m_value.integer);
    case PropertyValue::Kind::text: return m_value.text;
    default: return {};
    }
}

bool GridProperty::TextToVar(const std::string &text) {
    switch (m_value.kind) {
    case PropertyValue::Kind::integer: m_value.integer = read_decimal(text); return true;
    case PropertyValue::Kind::text: m_value.text = text; return true;
    default: return false;
    }
}

// Text equal to the displayed value is accepted without a notification. The comparison is made on
// text, so "007" in a row showing "7" counts as a change and is stored as 7.
bool GridProperty::OnUpdateValue(const std::string &text) {
    if (m_group || text == FormatProperty()) return true;
    bool stored = TextToVar(text);
    if (m_pWndList != nullptr) m_pWndList->OnPropertyChanged(this);
    return stored;
}

void GridProperty::EnableSpinControl(bool enable, int low, int high) {
    m_spin = enable;
    m_spin_min = low;
    m_spin_max = high;
}

// The sum is made in 64 bits so a step from INT_MAX cannot overflow. With a range of 0 to 10, "10"
// stepped up stays "10", and a typed "500" stepped down becomes "10". The range needs low <= high.
std::string GridProperty::SpinText(const std::string &text, int delta) const {
    if (!m_spin) return text;
    long long next = static_cast<long long>(read_decimal(text)) + delta;
    return std::to_string(std::clamp<long long>(next, m_spin_min, m_spin_max));
}

FileProperty::FileProperty(const char *name, const char *path, const char *filter,
                           const char *description)
    : GridProperty(name, PropertyValue(std::string(path != nullptr ? path : "")), description),
      m_filter(filter != nullptr ? filter : "") {}

void FileProperty::OnClickButton() {
    OpenFileRequest request{m_pWndList != nullptr ? m_pWndList->GetDialog() : nullptr, m_filter,
                            GetValue().text,
                            ofn_filemustexist | ofn_pathmustexist | ofn_hidereadonly};
    std::string chosen;
    if (!choose_file(request, chosen)) return;
    // Tested after the dialog has closed, so if the edit ended in the meantime the path is stored
    // directly through OnUpdateValue.
    if (m_pWndList != nullptr && m_pWndList->GetEditedRow() == this) {
        // The chosen name goes into the open editor and is committed with it.
        m_pWndList->SetEditText(chosen);
        m_pWndList->EndEditItem(true);
        return;
    }
    OnUpdateValue(chosen);
}

bool choose_file(const OpenFileRequest &request, std::string &path) {
    if (request.owner == nullptr || !request.owner->IsRunning()) return false;
    return backend().ChooseFile(request.owner, request, path);
}

// ---- the grid ---------------------------------------------------------------------------

PropertyGridCtrl::~PropertyGridCtrl() {
    // The view holds a plain pointer to this grid and must drop it before the rows are destroyed.
    if (m_view != nullptr) m_view->GridGone();
}

void PropertyGridCtrl::OnBind() {
    if (DialogPeer *peer = m_dialog->GetPeer()) peer->AttachPropertyGrid(m_id, *this);
}

int PropertyGridCtrl::AddProperty(GridProperty *property) {
    if (property == nullptr) return -1;
    property->AttachTo(this);
    m_groups.emplace_back(property);
    Redraw();
    return GetPropertyCount() - 1;
}

GridProperty *PropertyGridCtrl::GetProperty(int index) const {
    return index >= 0 && index < GetPropertyCount()
               ? m_groups[static_cast<std::size_t>(index)].get()
               : nullptr;
}

void PropertyGridCtrl::RemoveAll() {
    // The edit and the selection point into m_groups, so both are dropped before the rows are
    // freed. Ending without update cannot be refused.
    EndEditItem(false);
    m_selected = nullptr;
    m_groups.clear();
    Redraw();
}

std::vector<GridProperty *> PropertyGridCtrl::VisibleRows() const {
    std::vector<GridProperty *> rows;
    for (const auto &group : m_groups) {
        rows.push_back(group.get());
        for (int i = 0; i < group->GetSubItemsCount(); ++i) rows.push_back(group->GetSubItem(i));
    }
    return rows;
}

void PropertyGridCtrl::OnPropertyChanged(GridProperty *property) {
    if (property == nullptr) return;
    property->SetModified(!(property->GetValue() == property->GetOriginalValue()));
    Redraw();
    if (Dialog *owner = GetDialog()) {
        int index = 0;
        std::vector<GridProperty *> rows = VisibleRows();
        auto at = std::find(rows.begin(), rows.end(), property);
        // The index counts group rows too: with two rows in the first group, the first row of the
        // second group is 4. A row outside the grid gives -1.
        index = at != rows.end() ? static_cast<int>(at - rows.begin()) : -1;
        NotifyInfo info{GetDlgCtrlID(), pgn_property_changed, index};
        long result = 0;
        owner->HandleNotify(&info, &result);
    }
}

void PropertyGridCtrl::ResetOriginalValues() {
    // An open edit is dropped first; committed later, its text would overwrite the restored value.
    EndEditItem(false);
    for (auto &group : m_groups) group->ResetOriginalValue();
    Redraw();
}

Rect PropertyGridCtrl::GetClientRect() const {
    return m_view != nullptr ? m_view->ClientRect() : Rect{};
}

void PropertyGridCtrl::AdjustLayout() { Redraw(); }

void PropertyGridCtrl::Redraw() {
    if (m_view != nullptr) m_view->Redraw();
}

bool PropertyGridCtrl::SetCurSel(GridProperty *row) {
    if (row == m_selected) return true;
    if (!EndEditItem(true)) return false;
    m_selected = row;
    Redraw();
    return true;
}

bool PropertyGridCtrl::EditItem(GridProperty *row) {
    if (row == nullptr || row->IsGroup()) return false;
    if (m_editing == row) return true;
    if (!SetCurSel(row)) return false;
    m_editing = row;
    m_edit_text = row->FormatProperty();
    if (m_view != nullptr) m_view->EditStateChanged();
    return true;
}

void PropertyGridCtrl::SetEditText(const std::string &text) {
    if (m_editing == nullptr) return;
    m_edit_text = text;
    if (m_view != nullptr) m_view->EditStateChanged();
}

bool PropertyGridCtrl::EndEditItem(bool update) {
    if (m_editing == nullptr) return true;
    if (update) {
        // OnUpdateValue is virtual and may show a message, during which a loss of focus or another
        // click can ask for a second commit. The flag turns that one away.
        if (m_committing) return false;  // a commit is still asking the user
        m_committing = true;
        GridProperty *row = m_editing;
        bool accepted = row->OnUpdateValue(m_edit_text);
        m_committing = false;
        if (!accepted) {
            // The view is told of a refusal as well, so that it can give the editor the focus
            // again.
            if (m_view != nullptr) m_view->EditStateChanged();
            return false;
        }
    }
    m_editing = nullptr;
    m_edit_text.clear();
    if (m_view != nullptr) m_view->EditStateChanged();
    Redraw();
    return true;
}

// Changes the editor's text alone; the row keeps its value until the edit is committed.
void PropertyGridCtrl::SpinEdit(int delta) {
    if (m_editing == nullptr || !m_editing->HasSpinControl()) return;
    SetEditText(m_editing->SpinText(m_edit_text, delta));
}

void PropertyGridCtrl::OnDoubleClick(GridProperty *row) {
    if (row == nullptr || row->IsGroup()) return;
    if (row->HasButton()) {
        if (!SetCurSel(row)) return;
        row->OnClickButton();
        return;
    }
    EditItem(row);
}

}  // namespace ui
