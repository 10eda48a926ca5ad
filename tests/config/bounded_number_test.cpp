// The bounded number row on the grid model: its display text, the commit of typed texts with
// its range messages, and the order chain of Maximum and the five minimum lengths.
#include "config/bounded_number_prop.h"

#include "engine/params.h"
#include "ui/headless.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// The number stored for "disabled". The order checks below compare it as a plain int, so it has to
// lie above the numbers a row accepts.
constexpr int off = disabled_length;

// Counts the property-changed notifications per row.
class CountingGrid : public ui::PropertyGridCtrl {
public:
    // A row that was not notified has no entry in the map, so tests can check for silence with
    // empty() or count(); reading through [] would add an entry of 0.
    void OnPropertyChanged(ui::GridProperty *property) override {
        ++changed[property->GetName()];
        ui::PropertyGridCtrl::OnPropertyChanged(property);
    }
    std::map<std::string, int> changed;
};

// Maximum at the head, then the five minimum lengths, as the dialog links them; and two
// unlinked rows.
class ChainTest : public ::testing::Test {
protected:
    // Installing the backend also empties its record of message boxes, which is why TypedTexts
    // repeats it for each case.
    void SetUp() override { ui::headless::install(); }

    // `minimums` is indexed without a check and needs five entries, from One Class to Four Class.
    // The grid shows the minimum lengths before Maximum, while chain[] starts with Maximum.
    void build(int maximum, std::vector<int> minimums, int words = 3) {
        auto *lengths = new ui::GridProperty("Minimum Lengths");
        const char *names[] = {"One Class", "Two Class", "Passphrase", "Three Class", "Four Class"};
        chain[0] = new CBoundedNumberSubProp("Maximum", maximum, "", 8, 127);
        for (int i = 0; i < 5; ++i) {
            chain[i + 1] = new CBoundedNumberSubProp(names[i], minimums[i], "", 1, 127);
            lengths->AddSubItem(chain[i + 1]);
        }
        grid.AddProperty(lengths);
        auto *group = new ui::GridProperty("Maximum Length");
        group->AddSubItem(chain[0]);
        grid.AddProperty(group);
        for (int i = 0; i < 6; ++i) {
            // m_pUpper leads towards Maximum and m_pLower towards Four Class, with null at both
            // ends. Two Class, chain[2], thus has One Class above it and Passphrase below. A row
            // left out of this loop moves no other row.
            chain[i]->m_pUpper = i > 0 ? chain[i - 1] : nullptr;
            chain[i]->m_pLower = i < 5 ? chain[i + 1] : nullptr;
        }
        auto *others = new ui::GridProperty("Others");
        unlinked = new CBoundedNumberSubProp("Passphrase Words", words, "", 0, 50);
        others->AddSubItem(unlinked);
        grid.AddProperty(others);
    }

    // Types the text into the row's editor and ends the edit; whether the commit accepted it.
    bool type(CBoundedNumberSubProp *row, const std::string &text) {
        // After a refusal the editor is still open, so the caller has to close it with
        // EndEditItem(false) before editing another row.
        EXPECT_TRUE(grid.EditItem(row));
        grid.SetEditText(text);
        return grid.EndEditItem(true);
    }

    // Index 0 is Maximum and 1 to 5 are the minimum lengths; marks() uses the same order.
    std::vector<int> values() const {
        std::vector<int> v;
        for (auto *row : chain) v.push_back(row->GetNumber());
        return v;
    }
    std::vector<bool> marks() const {
        std::vector<bool> v;
        for (auto *row : chain) v.push_back(row->IsModified());
        return v;
    }
    std::vector<std::string> boxes() const {
        std::vector<std::string> texts;
        for (const auto &box : ui::headless::record().message_boxes) texts.push_back(box.text);
        return texts;
    }

    CountingGrid grid;
    // Filled by build(). A pointer copied before a rebuild still names a row of the previous grid.
    CBoundedNumberSubProp *chain[6] = {};
    CBoundedNumberSubProp *unlinked = nullptr;
};

const std::string member_range = "Must be an integer between 1 and 127 or the word \"disabled\"";

// "disabled" belongs to the members only: Maximum has no row above it and must always be a number.
TEST_F(ChainTest, DisplayText) {
    build(127, {off, 24, 11, 8, 7});
    EXPECT_EQ(chain[1]->FormatProperty(), "disabled");
    EXPECT_EQ(chain[2]->FormatProperty(), "24");
    EXPECT_EQ(chain[0]->FormatProperty(), "127");
    EXPECT_TRUE(chain[1]->HasSpinControl());
    EXPECT_EQ(chain[1]->GetSpinMin(), 1);
    EXPECT_EQ(chain[1]->GetSpinMax(), 127);
    EXPECT_FALSE(chain[0]->AcceptsDisabled());
    EXPECT_TRUE(chain[1]->AcceptsDisabled());
}

// Shows how a commit reads a text. In a member row the leading "disable" is enough, in lower case
// only. Otherwise the leading number counts: blanks and a plus sign before it and letters after it
// are ignored, and a text without digits is 0. So "abc" is accepted in 0..50, while "Disabled"
// becomes 0 in a row that starts at 1 and is refused.
TEST_F(ChainTest, TypedTexts) {
    struct Case {
        const char *text;
        int row;  // 0: Maximum (head, 8..127), 5: Four Class (member, 1..127), -1: unlinked 0..50
        bool accepted;
        int value;            // after the commit
        std::string message;  // "" for none
    };
    const std::string head_range = "Must be an integer between 8 and 127";
    const std::string words_range = "Must be an integer between 0 and 50";
    const Case cases[] = {
        {"disabled", 5, true, off, ""},
        {"disable", 5, true, off, ""},
        {"disablement", 5, true, off, ""},
        {"Disabled", 5, false, 7, member_range},
        {"disabledX", 5, true, off, ""},
        {"200", 5, false, 7, member_range},
        {"0", 5, false, 7, member_range},
        {"disabled", 0, false, 127, head_range},
        {"disabled", -1, true, 0, ""},
        {"abc", -1, true, 0, ""},
        {"", -1, true, 0, ""},
        {"12abc", -1, true, 12, ""},
        {" 12", -1, true, 12, ""},
        {"+7", -1, true, 7, ""},
        {"-5", -1, false, 3, words_range},
        {"99999999999", -1, false, 3, words_range},
        {"-99999999999", -1, false, 3, words_range},
        {"2147483647", 0, false, 127, head_range},
        {"51", -1, false, 3, words_range},
        {"50", -1, true, 50, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\" in row " + std::to_string(c.row));
        ui::headless::install();
        grid.RemoveAll();
        // The members above Four Class are all disabled, so no accepted text in that row has to
        // move a neighbour. After a refusal the row still holds its value from here: 7 for Four
        // Class, 127 for Maximum, 3 for the unlinked row.
        build(127, {off, off, off, off, 7});
        CBoundedNumberSubProp *row = c.row < 0 ? unlinked : chain[c.row];
        EXPECT_EQ(type(row, c.text), c.accepted);
        EXPECT_EQ(row->GetNumber(), c.value);
        EXPECT_EQ(grid.IsEditing(), !c.accepted);  // a refusal keeps the editor open
        if (c.message.empty()) {
            EXPECT_TRUE(boxes().empty());
        } else {
            ASSERT_EQ(boxes(), std::vector<std::string>{c.message});
            const auto &box = ui::headless::record().message_boxes[0];
            EXPECT_EQ(box.caption, "Password Policy Configuration");
            EXPECT_EQ(box.type, ui::mb_ok | ui::mb_icon_error);
        }
        // Closes the editor that a refusal left open, without another commit, so the next case can
        // rebuild the grid.
        grid.EndEditItem(false);
        EXPECT_FALSE(CBoundedNumberSubProp::RangeMessageShown());
    }
}

// A text equal to the displayed one ends the commit before anything is stored, so there is neither
// a notification nor a mark.
TEST_F(ChainTest, TheDisplayedTextChangesNothing) {
    build(127, {off, 24, 11, 8, 7});
    EXPECT_TRUE(type(chain[1], "disabled"));
    EXPECT_TRUE(type(chain[2], "24"));
    EXPECT_TRUE(grid.changed.empty());
    EXPECT_EQ(marks(), std::vector<bool>(6, false));

    // "024" is another text: it passes the first step, stores 24 again and leaves no mark.
    EXPECT_TRUE(type(chain[2], "024"));
    EXPECT_EQ(grid.changed["Two Class"], 1);
    EXPECT_FALSE(chain[2]->IsModified());
}

// One Class goes from 24 to 50, above Maximum's 40, and takes Maximum along. The rows below are
// already smaller than 50 and keep their values and marks.
TEST_F(ChainTest, RaisingAMemberRaisesTheHead) {
    build(40, {24, 11, 11, 8, 7});
    EXPECT_TRUE(type(chain[1], "50"));
    EXPECT_EQ(values(), (std::vector<int>{50, 50, 11, 11, 8, 7}));
    EXPECT_EQ(marks(), (std::vector<bool>{true, true, false, false, false, false}));
}

// With Four Class disabled, each member above it would be the smaller one, so all of them become
// disabled. Maximum keeps its 40, since it has no disabled state.
TEST_F(ChainTest, DisablingAMemberDisablesUpToButNotTheHead) {
    build(40, {24, 11, 11, 8, 7});
    EXPECT_TRUE(type(chain[5], "disabled"));
    EXPECT_EQ(values(), (std::vector<int>{40, off, off, off, off, off}));
    // The head is notified although it kept its value, and stays unmarked.
    EXPECT_EQ(grid.changed["Maximum"], 1);
    EXPECT_EQ(marks(), (std::vector<bool>{false, true, true, true, true, true}));
}

// The walk down from Maximum ends at the first row that needs no change. A disabled One Class is
// such a row, so Two Class stays at 24 although Maximum is now 20.
TEST_F(ChainTest, LoweringTheHeadStopsAtADisabledFirstMember) {
    build(127, {off, 24, 11, 8, 7});
    EXPECT_TRUE(type(chain[0], "20"));
    EXPECT_EQ(values(), (std::vector<int>{20, off, 24, 11, 8, 7}));
    EXPECT_EQ(marks(), (std::vector<bool>{true, false, false, false, false, false}));
}

// Here One Class is a number, so the walk goes on: 30, 24 and 11 come down to 10, and it ends at
// 8, which already fits.
TEST_F(ChainTest, LoweringTheHeadLowersNumbersBelowIt) {
    build(127, {30, 24, 11, 8, 7});
    EXPECT_TRUE(type(chain[0], "10"));
    EXPECT_EQ(values(), (std::vector<int>{10, 10, 10, 10, 8, 7}));
}

TEST_F(ChainTest, LoweringAMemberLowersTheOnesBelow) {
    build(127, {off, 24, 11, 8, 7});
    EXPECT_TRUE(type(chain[1], "20"));
    EXPECT_EQ(values(), (std::vector<int>{127, 20, 20, 11, 8, 7}));
    EXPECT_EQ(marks(), (std::vector<bool>{false, true, true, false, false, false}));

    // Resetting also clears the marks and takes back the rows that moved along, so the marks
    // checked next come from the second edit alone. That edit, 6 in Two Class, pulls 11, 8 and 7
    // down to 6 and leaves the disabled row above as it is.
    grid.ResetOriginalValues();
    EXPECT_EQ(values(), (std::vector<int>{127, off, 24, 11, 8, 7}));
    EXPECT_TRUE(type(chain[2], "6"));
    EXPECT_EQ(values(), (std::vector<int>{127, off, 6, 6, 6, 6}));
    EXPECT_EQ(marks(), (std::vector<bool>{false, false, true, true, true, true}));
}

TEST_F(ChainTest, EveryAcceptedCommitKeepsTheOrder) {
    const char *texts[] = {"1", "127", "disabled", "64", "8", "disable", "100", "30", "2"};
    for (int start = 0; start < 6; ++start) {
        grid.RemoveAll();
        build(127, {off, 24, 11, 8, 7});
        for (int step = 0; step < 12; ++step) {
            // Adding 5 modulo 6 steps back one row at a time, so twelve steps visit each row
            // twice, with texts taken in a different rhythm of nine.
            CBoundedNumberSubProp *row = chain[(start + step * 5) % 6];
            if (!type(row, texts[(start + step) % 9])) grid.EndEditItem(false);
            std::vector<int> v = values();
            // Starts at 2 because One Class may be disabled and so stand above Maximum; only the
            // members are compared with each other.
            for (int i = 2; i < 6; ++i) EXPECT_LE(v[i], v[i - 1]) << "step " << step;
            EXPECT_NE(v[0], off);  // the head is never disabled
        }
    }
}

// Covers a commit that arrives while the range message of another row is open. It must not open a
// second box: 77 is outside 0..50, yet the call reports success and the row keeps its 3. The flag
// `second` keeps the handler from repeating this if another box did open.
TEST_F(ChainTest, SecondRangeErrorWhileTheMessageIsOpenIsAcceptedWithoutChange) {
    build(127, {off, 24, 11, 8, 7});
    bool second = false;
    ui::headless::on_message_box([&](const ui::headless::MessageBoxRecord &) {
        if (!second) {
            second = true;
            EXPECT_TRUE(CBoundedNumberSubProp::RangeMessageShown());
            // Another row's commit, as a focus change during the box would run it.
            EXPECT_TRUE(unlinked->OnUpdateValue("77"));
            EXPECT_EQ(unlinked->GetNumber(), 3);
        }
        return ui::id_ok;
    });
    EXPECT_FALSE(type(chain[2], "200"));
    EXPECT_EQ(boxes().size(), 1u);
    EXPECT_EQ(grid.changed.count("Passphrase Words"), 0u);
    EXPECT_FALSE(CBoundedNumberSubProp::RangeMessageShown());
}

// "disabled" is one step above 127: stepping down from it gives 127, and stepping up from 127
// gives it back. At the bounds the text stays. A text that is no number lands on the row's lower
// bound, 1 for "abc" in a member and 8 for "disabled" in Maximum.
TEST_F(ChainTest, SpinSteps) {
    build(127, {off, 24, 11, 8, 7});
    struct Case {
        int row;
        std::string text;
        int delta;
        std::string after;
    };
    const Case cases[] = {
        {1, "disabled", -1, "127"}, {1, "disabled", 1, "disabled"}, {1, "127", 1, "disabled"},
        {2, "24", 1, "25"},         {2, "1", -1, "1"},              {2, "abc", 1, "1"},
        {0, "127", 1, "127"},       {0, "8", -1, "8"},              {0, "disabled", 1, "8"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(grid.EditItem(chain[c.row]));
        grid.SetEditText(c.text);
        grid.SpinEdit(c.delta);
        EXPECT_EQ(grid.GetEditText(), c.after);
        grid.EndEditItem(false);
    }
    // Stepping changes the editor only; the commit takes it when the edit ends.
    ASSERT_TRUE(grid.EditItem(chain[1]));
    grid.SpinEdit(-1);
    EXPECT_EQ(chain[1]->GetNumber(), off);
    EXPECT_TRUE(grid.EndEditItem(true));
    // One Class is now 127, no higher than Maximum and no lower than Two Class, so the commit
    // moves neither neighbour.
    EXPECT_EQ(values(), (std::vector<int>{127, 127, 24, 11, 8, 7}));
}

}  // namespace
