// Configuration on the headless backend: the real application class and dialog over a policy
// file in a fake System directory, worked as a user works them.
#include "config/configuration_app.h"
#include "config/configuration_dlg.h"
#include "config_fixture.h"
#include "engine/recommended.h"
#include "platform/fake.h"
#include "ui/headless.h"
#include "ui/tooltip.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// The engine's value for a length limit that is turned off. The last test turns it back into the
// word "disabled", so that loaded numbers can be compared with the texts of the grid's rows.
constexpr int off = disabled_length;

// Gives a test a fake System directory inside its scratch folder and the path of the policy file
// the application looks for there. Most tests go through run(), which writes the file, opens the
// real dialog over it and lets the test act as the user. They then compare the files on disk and
// the message boxes the headless backend recorded.
class ConfigurationTest : public ConfigFiles {
protected:
    void SetUp() override {
        ConfigFiles::SetUp();
        ui::headless::install();
        std::filesystem::create_directories(folder / "sys");
        system.system_directory = (folder / "sys").string();
        // Joined as text, with a backslash on any host. On Windows that is a separator. Where it
        // is not, the file stands beside "sys" under a name that contains the backslash, so tests
        // must use this string and not build the path with the / operator.
        policy = system.system_directory.value() + "\\tolvanic.conf";
    }
    void TearDown() override {
        // Theming is switched by a static call and belongs to no single dialog, so it is turned
        // off here lest it carry over into the next test.
        ui::Button::EnableWindowsTheming(false);
        ConfigFiles::TearDown();
    }

    // Runs the program over `content`; `user` acts while the dialog is open.
    void run(const std::string &content, std::function<void(ui::headless::DialogDriver &,
                                                            CConfigurationDlg &)> user) {
        // The file has to be in place before InitInstance(), because the dialog takes its opening
        // values from it. Writing in binary keeps the line ends as given, which the later byte
        // comparisons depend on.
        write_bytes(policy, content);
        // Only registers the user's part: it runs inside InitInstance() below, while the dialog is
        // open. It captures `user` by reference, so it is meant to be called before run() returns.
        ui::headless::on_dialog([&](ui::headless::DialogDriver &d) {
            // The template number is what justifies the static cast on the next line. A failed
            // ASSERT leaves just this lambda, so the user's acts are skipped while run() itself
            // goes on.
            ASSERT_EQ(d.template_id(), 102u);
            user(d, static_cast<CConfigurationDlg &>(d.dialog()));
        });
        CConfigurationApp app;
        // False is expected however the dialog ended: by OK, by Cancel or with a save that failed.
        // Tests tell these apart by the recorded results, the message boxes and the files.
        EXPECT_FALSE(app.InitInstance());
    }

    // The row a user finds by its name.
    static ui::GridProperty *row(CConfigurationDlg &dlg, const char *name) {
        // Group headings have to be skipped: "Passphrase Words", "Match Length", "Random Bits" and
        // "Predictable Parts" each name both a heading and the row under it, and the heading comes
        // first.
        for (ui::GridProperty *r : dlg.m_wndPropList.VisibleRows())
            if (!r->IsGroup() && r->GetName() == name) return r;
        ADD_FAILURE() << "no row " << name;
        return nullptr;
    }
    // Types into a row's editor and ends the edit; whether the commit took it.
    static bool type(CConfigurationDlg &dlg, const char *name, const std::string &text) {
        // Works in the order a user does: open the editor, replace its text, commit. When the
        // commit is refused the editor stays open with the text in it, so a caller that goes on
        // must drop the edit with EndEditItem(false).
        auto &grid = dlg.m_wndPropList;
        EXPECT_TRUE(grid.EditItem(row(dlg, name)));
        grid.SetEditText(text);
        return grid.EndEditItem(true);
    }
    // The texts of the boxes recorded so far, in order. A test that runs several passes and
    // expects one box in each calls install() before each pass to start with an empty record.
    std::vector<std::string> boxes() const {
        std::vector<std::string> texts;
        for (const auto &box : ui::headless::record().message_boxes) texts.push_back(box.text);
        return texts;
    }
    // The files in the test's folder other than the policy file: a failed save leaves none.
    std::vector<std::string> files_besides_the_policy() const {
        std::vector<std::string> names;
        // Walks the whole scratch folder and not just the System directory, so a temporary file is
        // found wherever a save put it. Directories such as "sys" are not counted.
        for (const auto &entry : std::filesystem::recursive_directory_iterator(folder))
            if (entry.is_regular_file() && entry.path().string() != policy)
                names.push_back(entry.path().string());
        return names;
    }

    // The directory can be changed while a dialog is open, which lets a test load a policy
    // normally and then have the save meet a missing or different System directory.
    platform::ScopedFakeSystem system;
    std::string policy;
    // The comment, the blank line, enforce= and retry= have no row in the grid, so a save has to
    // carry them through untouched. The last line also matters: because of ",only" the dialog
    // opens with Four Class at 8, although the min= line says 7.
    const std::string hand_written =
        "# our policy\n\nmin=disabled,24,11,8,7\nmax=40\nenforce=users\nretry=5\n"
        "match=4\nrandom=81,only\n";
};

TEST_F(ConfigurationTest, ApplicationClass) {
    CConfigurationApp app;
    EXPECT_STREQ(app.m_helpTopic, "configuration.htm");
    EXPECT_TRUE(app.m_windowsTheming);
    Policy p;
    CommonDlg *dialog = app.CreateMainDialog(&p.params);
    ASSERT_NE(dynamic_cast<CConfigurationDlg *>(dialog), nullptr);
    EXPECT_EQ(dialog->GetTemplateId(), 102u);
    // The dialog must work on the caller's parameters themselves, so the pointers are compared and
    // not the contents.
    EXPECT_EQ(dialog->m_params, &p.params);
    // CreateMainDialog() hands the dialog over to its caller. This one is never opened, so it is
    // deleted here.
    delete dialog;
}

TEST_F(ConfigurationTest, GridShowsEveryOptionInDisplayOrder) {
    const std::string list = "C:\\lists\\words.lst";
    run("min=disabled,24,11,8,7\nmax=100\npassphrase=4\nmatch=5\nrandom=0\npredictable=48\nwordlist=" +
            list +
            "\n",
        [&](ui::headless::DialogDriver &d, CConfigurationDlg &dlg) {
            auto &grid = dlg.m_wndPropList;
            struct Expected {
                std::string name;
                bool group;
                std::string text;
                int low, high;
                bool disabled_ok;
            };
            // One entry per visible row, top to bottom. The limits and disabled_ok are compared
            // only for number rows; for headings and file rows the zeros are fillers. The five
            // numbers of min= go to the rows in the order One Class, Two Class, Passphrase, Three
            // Class, Four Class, so 24 shows at Two Class and 11 at Passphrase.
            const Expected expected[] = {
                {"Minimum Lengths", true, "", 0, 0, false},
                {"One Class", false, "disabled", 1, 127, true},
                {"Two Class", false, "24", 1, 127, true},
                {"Passphrase", false, "11", 1, 127, true},
                {"Three Class", false, "8", 1, 127, true},
                {"Four Class", false, "7", 1, 127, true},
                {"Maximum Length", true, "", 0, 0, false},
                {"Maximum", false, "100", 8, 127, false},
                {"Passphrase Words", true, "", 0, 0, false},
                {"Passphrase Words", false, "4", 0, 50, false},
                {"Match Length", true, "", 0, 0, false},
                {"Match Length", false, "5", 0, 50, false},
                {"Random Bits", true, "", 0, 0, false},
                {"Random Bits", false, "24", 24, 136, false},  // 0 clamped at start
                {"Predictable Parts", true, "", 0, 0, false},
                {"Predictable Parts", false, "48", 0, 128, false},
                {"External Files", true, "", 0, 0, false},
                {"Text Word List", false, list, 0, 0, false},
                {"Text Deny List", false, "", 0, 0, false},
                {"Binary Filter", false, "", 0, 0, false},
            };
            std::vector<ui::GridProperty *> rows = grid.VisibleRows();
            ASSERT_EQ(rows.size(), std::size(expected));
            for (std::size_t i = 0; i < rows.size(); ++i) {
                SCOPED_TRACE(expected[i].name);
                EXPECT_EQ(rows[i]->GetName(), expected[i].name);
                EXPECT_EQ(rows[i]->IsGroup(), expected[i].group);
                EXPECT_EQ(rows[i]->FormatProperty(), expected[i].text);
                EXPECT_FALSE(rows[i]->IsModified());
                // The row's own type decides which checks apply: number rows are compared with
                // their limits, and any other row that is not a heading must be a file row.
                if (auto *number = dynamic_cast<CBoundedNumberSubProp *>(rows[i])) {
                    EXPECT_EQ(number->m_nMin, expected[i].low);
                    EXPECT_EQ(number->m_nMax, expected[i].high);
                    EXPECT_EQ(number->AcceptsDisabled(), expected[i].disabled_ok);
                    EXPECT_TRUE(number->HasSpinControl());
                } else if (!expected[i].group) {
                    EXPECT_NE(dynamic_cast<ui::FileProperty *>(rows[i]), nullptr);
                }
                if (expected[i].group) {
                    EXPECT_EQ(rows[i]->GetDescription(), "");
                }
            }
            EXPECT_EQ(row(dlg, "Four Class")->GetDescription(),
                      "Is used for passwords consisting of characters from four character "
                      "classes. Should be a number no higher than \"Maximum Length\" below.");
            EXPECT_EQ(row(dlg, "Random Bits")->GetDescription(),
                      "The size of randomly-generated passphrases in bits.");
            // The help names the strength the recommended policy really asks.
            const std::string predictable_help = row(dlg, "Predictable Parts")->GetDescription();
            const std::string recommended = "The recommended policy uses " +
                                            std::to_string(recommended_predictable_bits) + ".";
            // Compares just the end of the help text. The number comes from the constant, so
            // changing the recommended strength without its help text fails here.
            EXPECT_EQ(predictable_help.substr(predictable_help.size() - recommended.size()),
                      recommended);
            EXPECT_EQ(static_cast<ui::FileProperty *>(row(dlg, "Text Word List"))->GetFilter(),
                      "Word List Files|*.txt;*.lst||");
            EXPECT_EQ(static_cast<ui::FileProperty *>(row(dlg, "Text Deny List"))->GetFilter(),
                      "Password List Files|*.txt;*.lst||");
            EXPECT_EQ(static_cast<ui::FileProperty *>(row(dlg, "Binary Filter"))->GetFilter(),
                      "Binary Filter Files|*.tvk||");

            // The chain: Maximum at the head, then the minimum lengths in order.
            auto *maximum = static_cast<CBoundedNumberSubProp *>(row(dlg, "Maximum"));
            const char *members[] = {"One Class", "Two Class", "Passphrase", "Three Class",
                                     "Four Class"};
            EXPECT_EQ(maximum->m_pUpper, nullptr);
            // Walks down the chain checking the link in both directions at each step: first One
            // Class must point up to Maximum and Maximum down to One Class, then Two Class and One
            // Class, and so on. After the loop `upper` is Four Class, which must have nothing
            // below it.
            CBoundedNumberSubProp *upper = maximum;
            for (const char *name : members) {
                auto *member = static_cast<CBoundedNumberSubProp *>(row(dlg, name));
                EXPECT_EQ(member->m_pUpper, upper) << name;
                EXPECT_EQ(upper->m_pLower, member) << name;
                upper = member;
            }
            EXPECT_EQ(upper->m_pLower, nullptr);
            // These rows have no neighbours, so an edit in one of them cannot push another value
            // along.
            for (const char *name : {"Passphrase Words", "Match Length", "Random Bits"}) {
                auto *single = static_cast<CBoundedNumberSubProp *>(row(dlg, name));
                EXPECT_EQ(single->m_pUpper, nullptr);
                EXPECT_EQ(single->m_pLower, nullptr);
            }

            EXPECT_FALSE(grid.HasHeaderCtrl());
            EXPECT_TRUE(grid.HasDescriptionArea());
            EXPECT_EQ(grid.GetDescriptionRows(), 5);
            EXPECT_FALSE(grid.IsAlphabeticMode());
            EXPECT_TRUE(grid.IsMarkModifiedProperties());
            EXPECT_EQ(grid.GetLeftColumnWidth(), grid.GetClientRect().Width() / 2);
            EXPECT_TRUE(ui::headless::tooltips_enabled(dlg));
            EXPECT_TRUE(d.control(1000).bound);
            // Controls 1 and 2 are the OK and Cancel buttons, which the other tests click by these
            // numbers; 1001 is the reset button.
            EXPECT_TRUE(d.control(1).themed_button);
            EXPECT_TRUE(d.control(2).themed_button);
            EXPECT_TRUE(d.control(1).windows_theme);
        });
}

TEST_F(ConfigurationTest, OkWithoutChangeLeavesTheFileAsItWas) {
    // The dialog shows Four Class as 8 while the file's min= line says 7. That difference comes
    // from opening the dialog and not from an edit, so OK must not write it.
    run(hand_written, [](ui::headless::DialogDriver &d, CConfigurationDlg &) { d.click(1); });
    EXPECT_EQ(ui::headless::record().dialog_results, std::vector<std::intptr_t>{ui::id_ok});
    EXPECT_EQ(bytes_of(policy), hand_written);
    EXPECT_FALSE(exists(policy + ".tmp"));
}

TEST_F(ConfigurationTest, ChangeAndChangeBackWritesNothing) {
    run(hand_written, [&](ui::headless::DialogDriver &d, CConfigurationDlg &dlg) {
        EXPECT_TRUE(type(dlg, "Match Length", "5"));
        EXPECT_TRUE(row(dlg, "Match Length")->IsModified());
        EXPECT_TRUE(type(dlg, "Match Length", "4"));
        // The mark follows from comparing with the opening value and is not a flag that any edit
        // sets for good: 5 differs from the opening 4 and marks the row, and typing 4 again clears
        // it. OK then finds nothing to save.
        EXPECT_FALSE(row(dlg, "Match Length")->IsModified());
        d.click(1);
    });
    EXPECT_EQ(bytes_of(policy), hand_written);
}

TEST_F(ConfigurationTest, AnEditMovingANeighbourSavesBoth) {
    run(hand_written, [&](ui::headless::DialogDriver &d, CConfigurationDlg &dlg) {
        // Two Class above One Class: One Class comes along (it was disabled, so it is not).
        EXPECT_TRUE(type(dlg, "Two Class", "30"));
        // Three Class at 20 lifts Passphrase above it from 11 to 20. The push stops at Two Class,
        // which already stands at 30, and Four Class below keeps its 8.
        EXPECT_TRUE(type(dlg, "Three Class", "20"));
        EXPECT_TRUE(row(dlg, "Passphrase")->IsModified());
        EXPECT_TRUE(row(dlg, "Three Class")->IsModified());
        d.click(1);
    });
    // ",only" disabled the four-class minimum; the shell's clamping set it to 8 again. The
    // "random=81,only" line after it would disable it again: the edited word goes at the end.
    EXPECT_EQ(text_of(policy), hand_written + "min=disabled,30,20,20,8\n");
}

TEST_F(ConfigurationTest, RaisingAMinimumAboveTheMaximum) {
    // Below a disabled One Class the chain does not reach the maximum.
    run(hand_written, [&](ui::headless::DialogDriver &d, CConfigurationDlg &dlg) {
        EXPECT_TRUE(type(dlg, "Two Class", "50"));
        EXPECT_FALSE(row(dlg, "Maximum")->IsModified());
        EXPECT_FALSE(row(dlg, "One Class")->IsModified());
        d.click(1);
    });
    EXPECT_EQ(text_of(policy), hand_written + "min=disabled,50,11,8,8\n");
    Policy back;
    // The loader, too, has to accept a two-class minimum of 50 beside a maximum of 40 while the
    // one-class minimum is disabled.
    EXPECT_TRUE(load_into(back.params, policy));

    // Now One Class holds a number, so the chain is whole: 50 in Two Class lifts One Class from 30
    // and then Maximum from 40. No line here overrides min= later on, so both words are changed
    // where they stand.
    run("min=30,24,11,8,7\nmax=40\n", [&](ui::headless::DialogDriver &d, CConfigurationDlg &dlg) {
        EXPECT_TRUE(type(dlg, "Two Class", "50"));
        EXPECT_TRUE(row(dlg, "Maximum")->IsModified());
        EXPECT_TRUE(row(dlg, "One Class")->IsModified());
        d.click(1);
    });
    EXPECT_EQ(text_of(policy), "min=50,50,11,8,7\nmax=50\n");
}

// The predictable-parts strength is a word of its own: added when a file has none, changed where
// it stands, and written as 0 when turned off (the policy text leaves an unset rule out).
TEST_F(ConfigurationTest, PredictablePartsAreAddedAndChangedWhereTheyStand) {
    run(hand_written, [&](ui::headless::DialogDriver &d, CConfigurationDlg &dlg) {
        EXPECT_EQ(row(dlg, "Predictable Parts")->FormatProperty(), "0");
        EXPECT_TRUE(type(dlg, "Predictable Parts", "48"));
        d.click(1);
    });
    // Only the edited word is added. The min= line stays as written, although the dialog showed
    // Four Class with another value.
    EXPECT_EQ(text_of(policy), hand_written + "predictable=48\n");
    Policy back;
    ASSERT_TRUE(load_into(back.params, policy));
    EXPECT_EQ(back.q().predictable_bits, 48);

    // The second dialog opens over what the first one saved. The text is read before run() writes
    // it back as the new content.
    run(text_of(policy), [&](ui::headless::DialogDriver &d, CConfigurationDlg &dlg) {
        EXPECT_EQ(row(dlg, "Predictable Parts")->FormatProperty(), "48");
        EXPECT_TRUE(type(dlg, "Predictable Parts", "0"));
        d.click(1);
    });
    EXPECT_EQ(text_of(policy), hand_written + "predictable=0\n");
    Policy turned_off;
    ASSERT_TRUE(load_into(turned_off.params, policy));
    EXPECT_EQ(turned_off.q().predictable_bits, 0);
}

TEST_F(ConfigurationTest, ResetValuesShowsTheOpeningValuesAndOkWritesNothing) {
    run(hand_written, [&](ui::headless::DialogDriver &d, CConfigurationDlg &dlg) {
        EXPECT_TRUE(type(dlg, "Four Class", "disabled"));
        EXPECT_TRUE(type(dlg, "Random Bits", "100"));
        // Leaves an editor open on purpose: the reset has to close it as well, or its text could
        // still be committed by the OK that follows.
        dlg.m_wndPropList.EditItem(row(dlg, "Match Length"));
        d.click(1001);
        EXPECT_FALSE(dlg.m_wndPropList.IsEditing());
        for (ui::GridProperty *r : dlg.m_wndPropList.VisibleRows()) EXPECT_FALSE(r->IsModified());
        // Reset returns to the values the dialog opened with and does not read the file's numbers
        // anew: Four Class goes back to 8, not to the 7 of the min= line.
        EXPECT_EQ(row(dlg, "Four Class")->FormatProperty(), "8");
        EXPECT_EQ(row(dlg, "Three Class")->FormatProperty(), "8");
        EXPECT_EQ(row(dlg, "Random Bits")->FormatProperty(), "81");
        d.click(1);
    });
    EXPECT_EQ(bytes_of(policy), hand_written);
}

TEST_F(ConfigurationTest, CancelWritesNothing) {
    // The close box and the Cancel button must both throw the edit away.
    for (bool close_box : {false, true}) {
        run(hand_written, [&](ui::headless::DialogDriver &d, CConfigurationDlg &dlg) {
            EXPECT_TRUE(type(dlg, "Maximum", "99"));
            if (close_box)
                d.close();
            else
                d.click(2);
        });
        EXPECT_EQ(bytes_of(policy), hand_written);
        EXPECT_FALSE(exists(policy + ".tmp"));
    }
}

TEST_F(ConfigurationTest, WordListRow) {
    const std::string with_list = "max=40\nwordlist=C:\\words.txt\n";
    run(with_list, [&](ui::headless::DialogDriver &d, CConfigurationDlg &dlg) {
        EXPECT_EQ(row(dlg, "Text Word List")->FormatProperty(), "C:\\words.txt");
        EXPECT_TRUE(type(dlg, "Text Word List", ""));
        d.click(1);
    });
    // Emptying the row keeps the word with nothing after it; the line is not removed.
    EXPECT_EQ(text_of(policy), "max=40\nwordlist=\n");

    // No path and the row untouched: no line.
    run("max=40\n", [&](ui::headless::DialogDriver &d, CConfigurationDlg &dlg) {
        EXPECT_EQ(row(dlg, "Text Word List")->FormatProperty(), "");
        EXPECT_TRUE(type(dlg, "Maximum", "41"));
        d.click(1);
    });
    EXPECT_EQ(text_of(policy), "max=41\n");
}

TEST_F(ConfigurationTest, BrowsingForAFile) {
    run("max=40\n", [&](ui::headless::DialogDriver &d, CConfigurationDlg &dlg) {
        auto &grid = dlg.m_wndPropList;
        // An empty result stands for a user who cancels the file dialog, and the row must stay as
        // it was.
        ui::headless::on_open_file([](const ui::OpenFileRequest &) { return std::nullopt; });
        grid.OnDoubleClick(row(dlg, "Binary Filter"));  // cancelled
        EXPECT_FALSE(row(dlg, "Binary Filter")->IsModified());

        ui::headless::on_open_file([](const ui::OpenFileRequest &) {
            return std::optional<std::string>("C:\\filters\\known.tvk");
        });
        grid.OnDoubleClick(row(dlg, "Binary Filter"));
        // The cancelled request was recorded too, so the one that chose a file is at index 1.
        ASSERT_EQ(ui::headless::record().open_file_requests.size(), 2u);
        const ui::OpenFileRequest &asked = ui::headless::record().open_file_requests[1];
        EXPECT_EQ(asked.owner, &dlg);
        EXPECT_EQ(asked.filter, "Binary Filter Files|*.tvk||");
        EXPECT_NE(asked.flags & ui::ofn_filemustexist, 0u);
        EXPECT_EQ(row(dlg, "Binary Filter")->FormatProperty(), "C:\\filters\\known.tvk");
        EXPECT_TRUE(row(dlg, "Binary Filter")->IsModified());

        // The browse button while the row is being edited puts the choice into the editor.
        grid.EditItem(row(dlg, "Text Deny List"));
        // The handler set above is still in force, so the same path is chosen here. The choice is
        // also committed at once: the editor is closed afterwards.
        row(dlg, "Text Deny List")->OnClickButton();
        EXPECT_FALSE(grid.IsEditing());
        EXPECT_EQ(row(dlg, "Text Deny List")->FormatProperty(), "C:\\filters\\known.tvk");
        d.click(1);
    });
    // The filter was chosen first, yet denylist= comes first in the file: added words follow the
    // order of the rows and not the order of the edits.
    EXPECT_EQ(text_of(policy),
              "max=40\ndenylist=C:\\filters\\known.tvk\nfilter=C:\\filters\\known.tvk\n");
}

// One Class allows 1 to 127, but 200 is shown as it is and stays in the file when another row is
// edited. Random Bits differs: a 0 there is shown as 24 from the start.
TEST_F(ConfigurationTest, OutOfBoundsValuesAreShownAndSavedUnchanged) {
    run("min=200,24,11,8,7\nmax=40\n", [&](ui::headless::DialogDriver &d, CConfigurationDlg &dlg) {
        EXPECT_EQ(row(dlg, "One Class")->FormatProperty(), "200");
        EXPECT_TRUE(type(dlg, "Match Length", "6"));
        d.click(1);
    });
    EXPECT_EQ(text_of(policy), "min=200,24,11,8,7\nmax=40\nmatch=6\n");
}

TEST_F(ConfigurationTest, LongAndEightBitPathsGoThrough) {
    // 3 + 290 + 6 = 299 characters, more than the 260 of Windows' MAX_PATH, so a buffer of that
    // size would cut the path short.
    const std::string long_path = "C:\\" + std::string(290, 'q') + "\\a.txt";
    // Single bytes above 127 that do not form valid UTF-8. They have to come back from the loader
    // byte for byte, so no step on the way may convert them.
    const std::string eight_bit = "C:\\W\xf6rter\\\xe4\xdf.lst";
    run("max=40\nwordlist=" + long_path + "\n",
        [&](ui::headless::DialogDriver &d, CConfigurationDlg &dlg) {
            EXPECT_EQ(row(dlg, "Text Word List")->FormatProperty(), long_path);
            EXPECT_TRUE(type(dlg, "Text Deny List", eight_bit));
            d.click(1);
        });
    Policy back;
    ASSERT_TRUE(load_into(back.params, policy));
    EXPECT_STREQ(back.q().wordlist, long_path.c_str());
    EXPECT_STREQ(back.q().denylist, eight_bit.c_str());
}

// The row accepts all three texts, so it is the save that has to refuse them. The first would
// bring a second line into the file, where min=1,1,1,1,1 would count as a policy word of its own;
// the others end in blanks or run to 9000 characters.
TEST_F(ConfigurationTest, PathsThatWouldNotLoadBackAreNotSaved) {
    for (const std::string &typed :
         {std::string("C:\\a.txt\nmin=1,1,1,1,1"), std::string("C:\\a.txt  "),
          std::string(9000, 'x')}) {
        ui::headless::install();
        run(hand_written, [&](ui::headless::DialogDriver &d, CConfigurationDlg &dlg) {
            EXPECT_TRUE(type(dlg, "Text Word List", typed));
            d.click(1);
        });
        EXPECT_EQ(boxes(), std::vector<std::string>{"Failed to update the configuration file"});
        EXPECT_EQ(bytes_of(policy), hand_written);
        EXPECT_FALSE(exists(policy + ".tmp"));
    }
}

TEST_F(ConfigurationTest, FailedSaveShowsTheMessageAndCloses) {
    run(hand_written, [&](ui::headless::DialogDriver &d, CConfigurationDlg &dlg) {
        EXPECT_TRUE(type(dlg, "Maximum", "99"));
        // Done while the dialog is open, so loading succeeds and only the save meets the read-only
        // file.
        make_read_only(policy);
        d.click(1);
        // A failed save still closes the dialog, and the recorded result below is that of OK. A
        // refused text in a row is different: there the dialog stays open.
        EXPECT_FALSE(d.running());
    });
    ASSERT_EQ(ui::headless::record().message_boxes.size(), 1u);
    const auto &box = ui::headless::record().message_boxes[0];
    EXPECT_EQ(box.text, "Failed to update the configuration file");
    EXPECT_EQ(box.caption, "Password Policy Configuration");
    EXPECT_EQ(box.type, ui::mb_ok | ui::mb_icon_error);
    // The box belongs to the dialog, so it has to be shown before the dialog is gone.
    EXPECT_EQ(box.owner_template, 102u);
    EXPECT_EQ(ui::headless::record().dialog_results, std::vector<std::intptr_t>{ui::id_ok});
    EXPECT_EQ(bytes_of(policy), hand_written);
    EXPECT_EQ(files_besides_the_policy(), std::vector<std::string>{});
}

TEST_F(ConfigurationTest, PolicyFileGoneAtSaveTime) {
    run(hand_written, [&](ui::headless::DialogDriver &d, CConfigurationDlg &dlg) {
        EXPECT_TRUE(type(dlg, "Maximum", "99"));
        // A save edits the text of the existing file. With the file gone there is nothing to edit,
        // and the save must fail and not create a new file from the grid's values alone.
        std::filesystem::remove(policy);
        d.click(1);
    });
    EXPECT_EQ(boxes(), std::vector<std::string>{"Failed to update the configuration file"});
    EXPECT_FALSE(exists(policy));
    EXPECT_EQ(files_besides_the_policy(), std::vector<std::string>{});
}

TEST_F(ConfigurationTest, NoSystemDirectoryAtSaveTimeWritesNothingAndSaysSo) {
    // One pass has no System directory at all, the other has one whose name is 372 characters
    // long. Both must end in the same message.
    for (std::optional<std::string> directory :
         {std::optional<std::string>(), std::optional<std::string>(std::string(372, 'd'))}) {
        ui::headless::install();
        run(hand_written, [&](ui::headless::DialogDriver &d, CConfigurationDlg &dlg) {
            EXPECT_TRUE(type(dlg, "Maximum", "99"));
            // Changed only now: the dialog had to find its policy in the usual directory when it
            // opened.
            system.system_directory = directory;
            d.click(1);
        });
        // Restored before the next pass, whose dialog has to load the policy from there again.
        system.system_directory = (folder / "sys").string();
        EXPECT_EQ(boxes(), std::vector<std::string>{"Failed to update the configuration file"});
        EXPECT_EQ(bytes_of(policy), hand_written);
    }
}

TEST_F(ConfigurationTest, SystemDirectoryWithItsOwnBackslash) {
    // `policy` was built with a single backslash, and run() writes the file there. A second one
    // added by the application would, where a backslash is an ordinary character, name a different
    // file.
    system.system_directory = (folder / "sys").string() + "\\";
    run(hand_written, [&](ui::headless::DialogDriver &d, CConfigurationDlg &dlg) {
        EXPECT_TRUE(type(dlg, "Maximum", "99"));
        d.click(1);
    });
    EXPECT_NE(text_of(policy).find("max=99\n"), std::string::npos);
}

// A computer whose tolvanic.conf only points to the domain's shared policy: the save goes to
// the shared file, beside which its temporary file is written; the pointer stays.
TEST_F(ConfigurationTest, SavesIntoTheFileThePolicyFilePointsTo) {
    std::filesystem::create_directories(folder / "sysvol" / "tolvanic");
    const std::string shared = (folder / "sysvol" / "tolvanic" / "tolvanic.conf").string();
    const std::string pointer = "# The domain's policy, kept in its replicated folder.\r\n\r\nconfig=" +
                                shared + "\r\n";
    write_bytes(shared, hand_written);
    run(pointer, [&](ui::headless::DialogDriver &d, CConfigurationDlg &dlg) {
        EXPECT_EQ(row(dlg, "Maximum")->FormatProperty(), "40");  // the shared file's
        EXPECT_TRUE(type(dlg, "Maximum", "99"));
        d.click(1);
    });
    EXPECT_TRUE(boxes().empty());
    // The pointer file must keep its comment and its "\r\n" line ends, so it is compared byte for
    // byte.
    EXPECT_EQ(bytes_of(policy), pointer);
    EXPECT_EQ(text_of(shared), "# our policy\n\nmin=disabled,24,11,8,7\nmax=99\nenforce=users\n"
                               "retry=5\nmatch=4\nrandom=81,only\n");
    EXPECT_FALSE(exists(shared + ".tmp"));
    EXPECT_FALSE(exists(policy + ".tmp"));

    // The shared file gone at save time: the save fails and creates nothing anywhere.
    run(pointer, [&](ui::headless::DialogDriver &d, CConfigurationDlg &dlg) {
        EXPECT_TRUE(type(dlg, "Maximum", "98"));
        // The dialog has already loaded the shared file by now, so its loss is met only by the
        // save.
        std::filesystem::remove(shared);
        d.click(1);
    });
    // The record still covers the first run, which showed no box, so this single message comes
    // from the second.
    EXPECT_EQ(boxes(), std::vector<std::string>{"Failed to update the configuration file"});
    EXPECT_EQ(bytes_of(policy), pointer);
    EXPECT_FALSE(exists(shared));
}

TEST_F(ConfigurationTest, PointersThatGoRoundAreNotSavedThrough) {
    const std::string other = (folder / "other.conf").string();
    write_bytes(other, "max=40\n");
    // The pointer leads to a real policy when the dialog opens. The save therefore has to follow
    // config= afresh and cannot rely on the target found at the start; otherwise it would miss the
    // circle made meanwhile.
    run("config=" + other + "\n", [&](ui::headless::DialogDriver &d, CConfigurationDlg &dlg) {
        EXPECT_TRUE(type(dlg, "Maximum", "99"));
        write_bytes(other, "config=" + policy + "\n");  // made a circle meanwhile
        d.click(1);
    });
    EXPECT_EQ(boxes(), std::vector<std::string>{"Failed to update the configuration file"});
    EXPECT_EQ(bytes_of(other), "config=" + policy + "\n");
    EXPECT_EQ(bytes_of(policy), "config=" + other + "\n");
}

TEST_F(ConfigurationTest, OkWhileARowHoldsARefusedText) {
    run(hand_written, [&](ui::headless::DialogDriver &d, CConfigurationDlg &dlg) {
        auto &grid = dlg.m_wndPropList;
        grid.EditItem(row(dlg, "Maximum"));
        grid.SetEditText("500");
        d.click(1);
        // The commit runs first: its refusal shows the range message and keeps the dialog
        // open with the editor and its text.
        EXPECT_TRUE(d.running());
        EXPECT_EQ(boxes(), std::vector<std::string>{"Must be an integer between 8 and 127"});
        EXPECT_EQ(ui::headless::record().message_boxes[0].owner_template, 102u);
        EXPECT_TRUE(grid.IsEditing());
        EXPECT_EQ(grid.GetEditText(), "500");
        // The refused edit is still open, so the text is corrected in place without opening the
        // row again, and the next OK commits 50 and saves it.
        grid.SetEditText("50");
        d.click(1);
        EXPECT_FALSE(d.running());
    });
    EXPECT_NE(text_of(policy).find("max=50\n"), std::string::npos);
}

TEST_F(ConfigurationTest, Tooltips) {
    run(hand_written, [&](ui::headless::DialogDriver &, CConfigurationDlg &dlg) {
        for (bool by_window : {false, true}) {
            EXPECT_EQ(ui::headless::request_tooltip(dlg, 1001, by_window),
                      "Reset all configuration options to their previous values.");
            // Neither the other controls nor numbers such as 0 and 65535 may be answered with the
            // reset button's text.
            for (unsigned id : {1u, 2u, 1000u, 0u, 65535u})
                EXPECT_EQ(ui::headless::request_tooltip(dlg, id, by_window), "") << id;
        }
        // A notification of that code that carries no request is left alone.
        ui::NotifyInfo plain{1001, ui::ttn_needtext, -1};
        // Starts at 1 so that the 0 expected below shows that the handler set the result itself.
        long result = 1;
        EXPECT_TRUE(dlg.HandleNotify(&plain, &result));
        EXPECT_EQ(result, 0);
    });
}

}  // namespace

namespace {

// Any sequence of typed texts, over policies with values inside and outside the rows' bounds:
// a save either writes a file that loads back to what the grid showed, or fails with the
// message and leaves the old file.
TEST_F(ConfigurationTest, NoEditSequenceSavesAFileTheLoaderRefuses) {
    const char *policies[] = {
        "min=disabled,24,11,8,7\nmax=40\n",
        "min=200,100,50,30,1\nmax=8\nrandom=0\nmatch=100\npassphrase=60\n",
        "min=disabled,disabled,disabled,disabled,disabled\nmax=127\nwordlist=C:\\w.txt\n",
        "min=5,4,3,2,1\nmax=10000\nrandom=136,only\n",
    };
    // The order is relied on below: 0 to 4 are the minimum lengths in the order of min=, 5 to 9
    // the other numbers, 10 to 12 the paths. `shown`, `marked`, `values` and `was` use the same
    // indexes. The 13 rows and 23 texts are also written as numbers in the next() calls, which
    // must change along with these lists.
    const char *rows[] = {"One Class",  "Two Class",    "Passphrase",     "Three Class",
                          "Four Class", "Maximum",      "Passphrase Words", "Match Length",
                          "Random Bits", "Predictable Parts", "Text Word List", "Text Deny List", "Binary Filter"};
    const char *texts[] = {"",   "-5",  "99999999999", "12abc", "disabledX", "disabled",
                           "Disabled", "0", "1", "7", "8", "24", "50", "127", "128", "136",
                           " 12", "+3", "disable", "C:\\x.lst", "C:\\y z.tvk", "a\nb", "t "};
    unsigned seed = 12345;
    // A small generator with a fixed seed, so a failing round can be repeated. The low bits of
    // such a generator repeat after few steps, hence the upper half is used. The first step gives
    // 3554416254, whose upper half is 54236, and next(13) makes that 0, the row One Class.
    auto next = [&](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    ui::headless::on_message_box([](const ui::headless::MessageBoxRecord &) { return ui::id_ok; });
    int saved = 0, refused = 0;
    for (int round = 0; round < 120; ++round) {
        // Each round looks only at its own boxes when it decides whether the save failed.
        ui::headless::record().message_boxes.clear();
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string before = policies[round % 4];
        std::vector<std::string> shown;
        std::vector<bool> marked;
        run(before, [&](ui::headless::DialogDriver &d, CConfigurationDlg &dlg) {
            auto &grid = dlg.m_wndPropList;
            for (int edit = 0; edit < 6; ++edit) {
                // A refused text would keep its editor open and stand in the way of the next edit,
                // so it is dropped and the row keeps its former value.
                if (!type(dlg, rows[next(13)], texts[next(23)])) grid.EndEditItem(false);
            }
            // About one round in five resets the grid after its edits, so OK after a reset is
            // covered too.
            if (next(5) == 0) d.click(1001);
            for (const char *name : rows) shown.push_back(row(dlg, name)->FormatProperty());
            // A row still being edited is committed by OK: its mark is read after.
            grid.EndEditItem(true);
            for (const char *name : rows) marked.push_back(row(dlg, name)->IsModified());
            d.click(1);
            EXPECT_FALSE(d.running());
        });
        const std::string after = bytes_of(policy);
        if (after == before) {  // nothing changed, or the save failed
            // Texts refused during the edits leave range messages in the record as well, so only
            // the last box tells whether the save failed. A round that changed nothing and showed
            // no such box counts as neither saved nor refused.
            refused += ui::headless::record().message_boxes.empty() ||
                       ui::headless::record().message_boxes.back().text !=
                           "Failed to update the configuration file" ? 0 : 1;
            continue;
        }
        ++saved;
        Policy back, original;
        ASSERT_TRUE(load_into(back.params, policy)) << after;
        write_bytes(path("before.conf"), before);
        // The old text goes through the loader because the dialog may have shown something else:
        // random=0 appears as 24 in the grid but must still load as 0 when that row was not
        // edited.
        ASSERT_TRUE(load_into(original.params, path("before.conf")));
        const QualityParams &q = back.q(), &o = original.q();
        auto number = [](int v) { return v == off ? std::string("disabled") : std::to_string(v); };
        const int values[] = {q.min[0], q.min[1], q.min[2], q.min[3], q.min[4],
                              q.max,    q.passphrase_words, q.match_length, q.random_bits,
                              q.predictable_bits};
        const int was[] = {o.min[0], o.min[1], o.min[2], o.min[3], o.min[4],
                           o.max,    o.passphrase_words, o.match_length, o.random_bits,
                           o.predictable_bits};
        // The five minimum lengths are one word: any of them marked writes all five.
        const bool min_marked = marked[0] || marked[1] || marked[2] || marked[3] || marked[4];
        // An edit of Two Class alone makes all five minimum lengths count as written, so each must
        // match the grid. From index 5 on, a number counts only when its own row is marked.
        for (int i = 0; i < 10; ++i) {
            if (!(i < 5 ? min_marked : bool(marked[i]))) {
                // Not edited: the file's own value stays, whatever the dialog showed.
                EXPECT_EQ(values[i], was[i]) << rows[i] << "\n" << after;
                continue;
            }
            // A disabled four-class minimum is written as the maximum.
            std::string expected = i == 4 && shown[4] == "disabled" ? shown[5] : shown[i];
            EXPECT_EQ(number(values[i]), expected) << rows[i] << "\n" << after;
        }
        const char *paths[] = {q.wordlist, q.denylist, q.filter};
        const char *paths_were[] = {o.wordlist, o.denylist, o.filter};
        // A path that was never set is a null pointer and an emptied one may be an empty text.
        // Both compare equal to a row that shows nothing.
        auto text = [](const char *t) { return t != nullptr ? std::string(t) : std::string(); };
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(text(paths[i]), marked[10 + i] ? shown[10 + i] : text(paths_were[i]))
                << rows[10 + i];
    }
    // Both ways out were taken often enough to mean something.
    EXPECT_GT(saved, 30);
    EXPECT_GT(refused, 5);
}

}  // namespace
