// The property grid: groups of rows with a name, a value, a starting value and a description,
// a modified mark, an in-place editor whose commit may refuse, a spin control for number rows
// and file rows with the system's open-file dialog. This model is the grid's whole behaviour;
// the backend attaches a view to it when the control is bound: the win32 one draws it and
// feeds it the user's input, the headless one lets tests drive it directly.
#pragma once

#include "ui/ui.h"

#include <memory>
#include <string>
#include <vector>

namespace ui {

class PropertyGridCtrl;

// A row's value: none (groups), an integer or a text.
struct PropertyValue {
    enum class Kind : unsigned char { none, integer, text };
    Kind kind = Kind::none;
    int integer = 0;
    std::string text;

    PropertyValue() = default;
    explicit PropertyValue(int value) : kind(Kind::integer), integer(value) {}
    explicit PropertyValue(std::string value) : kind(Kind::text), text(std::move(value)) {}
    bool operator==(const PropertyValue &other) const = default;
};

// Reads a number as a plain decimal text-to-integer conversion does: leading white space, an
// optional sign, the digits up to the first other character; no number reads as 0, and a
// number beyond 32 bits stops at the end of the signed range.
int read_decimal(const std::string &text);

// A row of the grid, or a group of rows.
class GridProperty {
public:
    // A group: a name and sub-rows, no value and no description.
    explicit GridProperty(const char *group_name);
    // A row with a value.
    GridProperty(const char *name, PropertyValue value, const char *description);
    virtual ~GridProperty();
    GridProperty(const GridProperty &) = delete;
    GridProperty &operator=(const GridProperty &) = delete;

    // The group takes ownership of the row.
    bool AddSubItem(GridProperty *row);
    int GetSubItemsCount() const { return static_cast<int>(m_rows.size()); }
    GridProperty *GetSubItem(int index) const;
    GridProperty *GetParent() const { return m_parent; }
    bool IsGroup() const { return m_group; }

    const std::string &GetName() const { return m_name; }
    const std::string &GetDescription() const { return m_description; }

    const PropertyValue &GetValue() const { return m_value; }
    // Sets the value (nothing is raised; the caller notifies the grid if it wants to).
    virtual void SetValue(const PropertyValue &value);
    const PropertyValue &GetOriginalValue() const { return m_original; }
    void SetOriginalValue(const PropertyValue &value) { m_original = value; }
    // Back to the starting value, without the mark.
    void ResetOriginalValue();

    bool IsModified() const { return m_modified; }
    void SetModified(bool modified) { m_modified = modified; }

    // The value as the grid shows it.
    virtual std::string FormatProperty() const;
    // Commit of the editor's text when an edit ends: true accepts, false keeps the editor
    // open. The base takes the text as the new value and notifies the grid when it changed.
    virtual bool OnUpdateValue(const std::string &text);
    // Converts the text to the row's kind of value and stores it: an integer row reads it as
    // a plain decimal text-to-integer conversion does. False when nothing could be stored.
    bool TextToVar(const std::string &text);

    // The spin control of number rows, over [low, high].
    void EnableSpinControl(bool enable, int low, int high);
    bool HasSpinControl() const { return m_spin; }
    int GetSpinMin() const { return m_spin_min; }
    int GetSpinMax() const { return m_spin_max; }
    // The editor's text after one step of the spin control (delta > 0: up).
    virtual std::string SpinText(const std::string &text, int delta) const;

    // The browse button (file rows): true when the row has one.
    virtual bool HasButton() const { return false; }
    // The browse button or a double click on the value.
    virtual void OnClickButton() {}

    PropertyGridCtrl *GetGrid() const { return m_pWndList; }

protected:
    PropertyGridCtrl *m_pWndList = nullptr;  // the grid the row belongs to, once added

private:
    friend class PropertyGridCtrl;
    void AttachTo(PropertyGridCtrl *grid);

    bool m_group;
    std::string m_name;
    std::string m_description;
    PropertyValue m_value;
    PropertyValue m_original;
    bool m_modified = false;
    bool m_spin = false;
    int m_spin_min = 0;
    int m_spin_max = 0;
    GridProperty *m_parent = nullptr;
    std::vector<std::unique_ptr<GridProperty>> m_rows;
};

// A row whose text value names a file: a browse button and a double click open the system's
// open-file dialog with the row's filter ("Description|*.a;*.b||"); the chosen file must exist.
// What the user types in place is taken unchanged.
class FileProperty : public GridProperty {
public:
    FileProperty(const char *name, const char *path, const char *filter, const char *description);
    bool HasButton() const override { return true; }
    void OnClickButton() override;
    const std::string &GetFilter() const { return m_filter; }

private:
    std::string m_filter;
};

// Flags of the open-file dialog (as Win32 defines them).
constexpr unsigned ofn_pathmustexist = 0x00000800;
constexpr unsigned ofn_filemustexist = 0x00001000;
constexpr unsigned ofn_hidereadonly = 0x00000004;

// What an open-file dialog is asked.
struct OpenFileRequest {
    Dialog *owner;
    std::string filter;        // in the "Description|patterns||" form
    std::string initial_path;  // the row's text
    unsigned flags;            // ofn_*
};
// Shows the system's open-file dialog, owned by the request's dialog; true with the chosen
// path, false when cancelled (or when there is no dialog to own it).
bool choose_file(const OpenFileRequest &request, std::string &path);

// The notification the grid's owner receives (through its message map) after a row changed.
constexpr unsigned pgn_property_changed = 0xFFFF0A01u;

class PropertyGridView;

// The grid control, bound to a control of the dialog (in data exchange).
class PropertyGridCtrl : public Control {
public:
    PropertyGridCtrl() = default;
    ~PropertyGridCtrl() override;

    // The grid takes ownership of the top-level row (a group, here).
    int AddProperty(GridProperty *property);
    int GetPropertyCount() const { return static_cast<int>(m_groups.size()); }
    GridProperty *GetProperty(int index) const;
    void RemoveAll();
    // Every row in display order: each group, followed by its rows.
    std::vector<GridProperty *> VisibleRows() const;

    // Raised after a row's value changed: marks the row modified when its value differs from
    // its starting value (and clears the mark when it equals it again), redraws it, and
    // informs the owner.
    virtual void OnPropertyChanged(GridProperty *property);
    // Every row back to its starting value, no mark left.
    void ResetOriginalValues();

    // Look and settings.
    void EnableHeaderCtrl(bool enable) { m_header = enable; }
    void EnableDescriptionArea(bool enable = true) { m_description_area = enable; }
    void SetDescriptionRows(int rows) { m_description_rows = rows; }
    void SetAlphabeticMode(bool alphabetic) { m_alphabetic = alphabetic; }
    void MarkModifiedProperties(bool mark = true) { m_mark_modified = mark; }
    void SetVSDotNetLook(bool set = true) { m_dotnet_look = set; }
    bool HasHeaderCtrl() const { return m_header; }
    bool HasDescriptionArea() const { return m_description_area; }
    int GetDescriptionRows() const { return m_description_rows; }
    bool IsAlphabeticMode() const { return m_alphabetic; }
    bool IsMarkModifiedProperties() const { return m_mark_modified; }
    bool IsVSDotNetLook() const { return m_dotnet_look; }

    // The grid window's client rectangle (pixels); empty while no view is attached.
    Rect GetClientRect() const;
    int m_nLeftColumnWidth = 0;  // the name column's width in pixels
    void AdjustLayout();         // redraws after a change of the column or the rows

    // Selection and the in-place editor.
    GridProperty *GetCurSel() const { return m_selected; }
    // Selects a row; an open edit is ended first, and a refusal keeps it (false).
    bool SetCurSel(GridProperty *row);
    // Opens the editor on the row (selected first) with its display text.
    bool EditItem(GridProperty *row);
    bool IsEditing() const { return m_editing != nullptr; }
    GridProperty *GetEditedRow() const { return m_editing; }
    const std::string &GetEditText() const { return m_edit_text; }
    void SetEditText(const std::string &text);
    // Ends the edit: with update, the row's commit takes the text; its refusal keeps the
    // editor open and gives false. Without update the text is dropped. True when no edit is open.
    bool EndEditItem(bool update = true);
    // One step of the spin control of the edited row.
    void SpinEdit(int delta);
    bool IsCommitting() const { return m_committing; }
    // Double click on a row's value: the browse action of file rows, else the editor.
    void OnDoubleClick(GridProperty *row);

    // The view the backend attached when the control was bound (nullptr before).
    void SetView(PropertyGridView *view) { m_view = view; }

protected:
    void OnBind() override;

private:
    void Redraw();
    std::vector<std::unique_ptr<GridProperty>> m_groups;
    GridProperty *m_selected = nullptr;
    GridProperty *m_editing = nullptr;
    std::string m_edit_text;
    bool m_committing = false;
    bool m_header = true;
    bool m_description_area = false;
    int m_description_rows = 3;
    bool m_alphabetic = false;
    bool m_mark_modified = false;
    bool m_dotnet_look = false;
    PropertyGridView *m_view = nullptr;
};

// What a backend attaches to a bound grid: the window that shows it, or its stand-in.
class PropertyGridView {
public:
    virtual ~PropertyGridView() = default;
    virtual Rect ClientRect() = 0;
    virtual void Redraw() = 0;
    virtual void EditStateChanged() = 0;  // the editor opened, closed or its text changed
    virtual void GridGone() = 0;          // the model is being destroyed
};

}  // namespace ui
