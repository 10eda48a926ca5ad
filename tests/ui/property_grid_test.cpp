// The property grid model as both backends share it: marks, the owner's notification, the
// editor's commit and its refusal, reset, file rows and the number reading.
#include "ui/headless.h"
#include "ui/property_grid.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// A row whose commit refuses one text.
class PickyRow : public ui::GridProperty {
public:
    // The starting value is the integer 1, which later shows that a dropped edit never reached the
    // row.
    PickyRow() : ui::GridProperty("Picky", ui::PropertyValue(1), "") {}
    // A false return makes the grid's EndEditItem(true) fail and keeps the editor open. Other text
    // goes through the base class, so the row otherwise behaves like a plain number.
    bool OnUpdateValue(const std::string &text) override {
        if (text == "no") return false;
        return ui::GridProperty::OnUpdateValue(text);
    }
};

// A dialog that binds its grid as control 40 and logs the row index carried by each change
// notification, so a test can compare the whole log after DoModal.
class OwnerDlg : public ui::Dialog {
public:
    OwnerDlg() : ui::Dialog(300) {}
    ui::PropertyGridCtrl grid;
    std::vector<int> changed;  // the row index of each notification

protected:
    // The id must equal the one in the UI_ON_NOTIFY entry below, or the grid's notifications would
    // not reach OnChanged.
    void DoDataExchange(ui::DataExchange *dx) override { ui::DDX_Control(dx, 40, grid); }
    void OnChanged(ui::NotifyInfo *info, long *) { changed.push_back(info->item); }
    UI_DECLARE_MESSAGE_MAP()
};
UI_BEGIN_MESSAGE_MAP(OwnerDlg, ui::Dialog)
UI_ON_NOTIFY(ui::pgn_property_changed, 40, &OwnerDlg::OnChanged)
UI_END_MESSAGE_MAP()

class GridTest : public ::testing::Test {
protected:
    // Builds one group with four rows. The headless backend is installed before anything else, and
    // the fixture keeps plain pointers to the rows without ever deleting them.
    void SetUp() override {
        ui::headless::install();
        auto *group = new ui::GridProperty("Group");
        number = new ui::GridProperty("Number", ui::PropertyValue(4), "A number.");
        text = new ui::GridProperty("Text", ui::PropertyValue(std::string("abc")), "A text.");
        picky = new PickyRow;
        file = new ui::FileProperty("File", "C:\\a.txt", "Text|*.txt||", "A file.");
        // The cast gives the braced list a single element type. With a FileProperty pointer among
        // GridProperty pointers, the loop could not deduce one.
        for (ui::GridProperty *row : {number, text, picky, static_cast<ui::GridProperty *>(file)})
            group->AddSubItem(row);
        grid.AddProperty(group);
    }
    // Runs a whole edit and returns the commit's result: false means that the row refused the text
    // and the editor is still open.
    bool type(ui::GridProperty *row, const std::string &t) {
        EXPECT_TRUE(grid.EditItem(row));
        grid.SetEditText(t);
        return grid.EndEditItem(true);
    }

    // This grid is never bound to a dialog, so the tests that use it run on the model alone,
    // without a view or an owner.
    ui::PropertyGridCtrl grid;
    ui::GridProperty *number, *text, *picky;
    ui::FileProperty *file;
};

TEST_F(GridTest, RowsInInsertionOrder) {
    std::vector<std::string> names;
    for (auto *row : grid.VisibleRows()) names.push_back(row->GetName());
    EXPECT_EQ(names, (std::vector<std::string>{"Group", "Number", "Text", "Picky", "File"}));
    EXPECT_EQ(number->GetGrid(), &grid);
    EXPECT_EQ(number->GetParent(), grid.GetProperty(0));
    EXPECT_EQ(grid.GetClientRect().Width(), 0);  // no view before the control is bound
}

// The mark compares with the value the row was created with, not with the previous one: 4 to 5
// sets it, and 5 back to 4 clears it.
TEST_F(GridTest, MarkFollowsTheStartingValue) {
    EXPECT_TRUE(type(number, "5"));
    EXPECT_TRUE(number->IsModified());
    EXPECT_EQ(number->GetValue().integer, 5);
    EXPECT_TRUE(type(number, "4"));
    EXPECT_FALSE(number->IsModified());
    EXPECT_TRUE(type(text, "abd"));
    EXPECT_TRUE(text->IsModified());

    // Number is already back at 4 here, so only Text has a value to restore, from "abd" to "abc".
    grid.ResetOriginalValues();
    EXPECT_EQ(text->FormatProperty(), "abc");
    EXPECT_FALSE(text->IsModified());
    EXPECT_FALSE(number->IsModified());
}

TEST_F(GridTest, RefusedCommitKeepsTheEditorAndTheSelection) {
    ASSERT_TRUE(grid.EditItem(picky));
    grid.SetEditText("no");
    EXPECT_FALSE(grid.EndEditItem(true));
    EXPECT_TRUE(grid.IsEditing());
    EXPECT_EQ(grid.GetEditText(), "no");
    // Moving to another row ends the edit first, and the refusal keeps it there.
    EXPECT_FALSE(grid.SetCurSel(number));
    EXPECT_FALSE(grid.EditItem(number));
    EXPECT_EQ(grid.GetCurSel(), picky);
    // Escape drops the text.
    EXPECT_TRUE(grid.EndEditItem(false));
    EXPECT_EQ(picky->GetValue().integer, 1);
    // With the editor closed, nothing holds the selection on Picky any more.
    EXPECT_TRUE(grid.SetCurSel(number));
}

TEST_F(GridTest, EditorStartsWithTheDisplayTextAndGroupsHaveNone) {
    ASSERT_TRUE(grid.EditItem(text));
    EXPECT_EQ(grid.GetEditText(), "abc");
    EXPECT_FALSE(grid.EditItem(grid.GetProperty(0)));
    EXPECT_TRUE(grid.EndEditItem(true));
    EXPECT_FALSE(text->IsModified());  // the same text: nothing changed
}

// The callback runs while DoModal has the dialog open, because the grid has a view and an owner
// only then.
TEST_F(GridTest, OwnerIsInformedOfEveryChange) {
    OwnerDlg dlg;
    auto *group = new ui::GridProperty("G");
    auto *row = new ui::GridProperty("R", ui::PropertyValue(1), "");
    group->AddSubItem(row);
    ui::headless::on_dialog([&](ui::headless::DialogDriver &) {
        EXPECT_EQ(dlg.grid.GetClientRect().Width(), ui::headless::grid_client_rect.Width());
        dlg.grid.AddProperty(group);
        dlg.grid.EditItem(row);
        dlg.grid.SetEditText("2");
        EXPECT_TRUE(dlg.grid.EndEditItem());
        dlg.grid.EditItem(row);
        dlg.grid.SetEditText("2");  // unchanged: no notification
        EXPECT_TRUE(dlg.grid.EndEditItem());
    });
    dlg.DoModal();
    // Two commits leave one entry, since the second wrote the same "2". The index is 1 because
    // group G is row 0 and R follows it.
    EXPECT_EQ(dlg.changed, std::vector<int>{1});
}

TEST_F(GridTest, FileRowsAskTheOpenFileDialogOwnedByTheirDialog) {
    OwnerDlg dlg;
    auto *group = new ui::GridProperty("Files");
    auto *row = new ui::FileProperty("File", "C:\\a.txt", "Text|*.txt||", "A file.");
    auto *other = new ui::GridProperty("Number", ui::PropertyValue(4), "");
    group->AddSubItem(row);
    group->AddSubItem(other);
    // The handler stands in for the user: it checks what the row asks for and answers with a new
    // path.
    ui::headless::on_open_file([&](const ui::OpenFileRequest &request) {
        EXPECT_EQ(request.owner, &dlg);
        EXPECT_EQ(request.filter, "Text|*.txt||");
        EXPECT_EQ(request.initial_path, "C:\\a.txt");
        EXPECT_NE(request.flags & ui::ofn_filemustexist, 0u);
        return std::optional<std::string>("C:\\b.txt");
    });
    ui::headless::on_dialog([&](ui::headless::DialogDriver &) {
        dlg.grid.AddProperty(group);
        dlg.grid.OnDoubleClick(row);
        EXPECT_EQ(row->FormatProperty(), "C:\\b.txt");
        EXPECT_TRUE(row->IsModified());
        EXPECT_EQ(dlg.grid.GetCurSel(), row);

        // Cancelled: nothing changes.
        ui::headless::on_open_file(nullptr);
        // Without a handler the request counts as cancelled, yet it is still recorded, which
        // brings the count to 2.
        row->OnClickButton();
        EXPECT_EQ(row->FormatProperty(), "C:\\b.txt");
        EXPECT_EQ(ui::headless::record().open_file_requests.size(), 2u);

        // A double click on another row opens its editor.
        dlg.grid.OnDoubleClick(other);
        EXPECT_EQ(dlg.grid.GetEditedRow(), other);
    });
    dlg.DoModal();
    // A grid that no running dialog holds has no open-file dialog to show.
    file->OnClickButton();
    // The count is still 2: the fixture's own file row made no request at all.
    EXPECT_EQ(ui::headless::record().open_file_requests.size(), 2u);
}

// Steps are clamped to 0..5: 4 goes to 5 and stays there, and a typed -3 stepped down to -4 comes
// back as 0.
TEST_F(GridTest, SpinStepsNumbersWithinTheRange) {
    number->EnableSpinControl(true, 0, 5);
    ASSERT_TRUE(grid.EditItem(number));
    grid.SpinEdit(1);
    EXPECT_EQ(grid.GetEditText(), "5");
    grid.SpinEdit(1);
    EXPECT_EQ(grid.GetEditText(), "5");
    grid.SetEditText("-3");
    grid.SpinEdit(-1);
    EXPECT_EQ(grid.GetEditText(), "0");
    // Drops the "0", so that moving on to Text does not commit it to Number.
    grid.EndEditItem(false);
    ASSERT_TRUE(grid.EditItem(text));  // no spin control: nothing happens
    grid.SpinEdit(1);
    EXPECT_EQ(grid.GetEditText(), "abc");
}

// Leading blanks and one sign are accepted, and reading stops at the first character that is not a
// digit. Without digits the result is 0, so "- 5" gives 0 because a blank follows the sign. A
// leading zero does not mean octal ("024" is 24), and values out of range stop at INT_MAX or
// INT_MIN.
TEST(ReadDecimal, AsAPlainConversion) {
    const std::pair<const char *, int> cases[] = {
        {"", 0},           {"abc", 0},          {"12abc", 12},       {" \t12", 12},
        {"+7", 7},         {"-5", -5},          {"024", 24},         {"- 5", 0},
        {"2147483647", INT_MAX},                {"99999999999", INT_MAX},
        {"-2147483648", INT_MIN},               {"-99999999999", INT_MIN},
    };
    for (const auto &[text, value] : cases) EXPECT_EQ(ui::read_decimal(text), value) << text;
}

}  // namespace
