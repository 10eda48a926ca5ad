/*
 * Checks which help topic the shell opens and when it opens none. Help is asked for either by
 * calling OnHelp through help_for or by pressing F1 in a running dialog, and both end in a launch
 * recorded by the fake system. The parameters join the program's directory, a fixed help file name
 * and the app's m_helpTopic.
 */
#include "shell_fixture.h"

#include <string>
#include <vector>

namespace {

using ui::headless::DialogDriver;

class HelpTest : public ShellTest {
protected:
    // The help parameters the shell starts the viewer with, or "" when it starts none.
    std::string help_for(const std::optional<std::string> &program) {
        system.module_file_name = program;
        // Earlier launches are dropped so that one test can call this repeatedly and still expect
        // a single launch.
        system.executions.clear();
        app.OnHelp();
        EXPECT_EQ(system.module_file_name_sizes.back(), 260u);
        if (system.executions.empty()) return "";
        EXPECT_EQ(system.executions.size(), 1u);
        const auto &e = system.executions[0];
        EXPECT_FALSE(e.verb.has_value());
        EXPECT_EQ(e.file, "hh.exe");
        EXPECT_FALSE(e.directory.has_value());
        EXPECT_EQ(e.show, platform::sw_show);
        return e.parameters.value_or("");
    }
};

TEST_F(HelpTest, OpensTheTopicInTheHelpFileBesideTheProgram) {
    EXPECT_EQ(help_for("C:\\Program Files\\Tolvanic\\renew_credential.exe"),
              "its:C:\\Program Files\\Tolvanic\\tolvanic_win.chm::/renew_credential.htm");
    app.m_helpTopic = "configuration.htm";
    EXPECT_EQ(help_for("C:\\configuration.exe"), "its:C:\\tolvanic_win.chm::/configuration.htm");
}

TEST_F(HelpTest, NoUsableProgramPathStartsNothing) {
    EXPECT_EQ(help_for(std::nullopt), "");
    EXPECT_EQ(help_for(std::string("renew_credential.exe")), "");           // no backslash
    // 3 + 257 = 260 is the first length refused; the next test has 259 accepted.
    EXPECT_EQ(help_for("C:\\" + std::string(257, 'p')), "");                // 260 characters
    EXPECT_EQ(help_for("C:\\" + std::string(400, 'p')), "");
}

TEST_F(HelpTest, LongestProgramPathAndLongTopicAreCutNotOverrun) {
    std::string directory = "C:\\" + std::string(255, 'p') + "\\";
    ASSERT_EQ(directory.size(), 259u);
    std::string topic(300, 't');
    app.m_helpTopic = topic.c_str();
    std::string shown = help_for(directory);  // 259 characters: accepted
    // The part behind the directory is cut at 127 characters: 19 for "tolvanic_win.chm::/" and 108
    // of the topic's 300. The directory is kept whole, as the path ends in its last backslash.
    std::string behind = "tolvanic_win.chm::/" + topic;
    EXPECT_EQ(shown, "its:" + directory + behind.substr(0, 127));
}

TEST_F(HelpTest, F1InTheMainDialogOpensHelp) {
    write_policy("");
    system.module_file_name = "C:\\Tools\\renew_credential.exe";
    // InitInstance runs the dialog before it returns, so the handler and the program path are set
    // first.
    ui::headless::on_dialog([](DialogDriver &d) { d.press_f1(); });
    app.InitInstance();
    ASSERT_EQ(system.executions.size(), 1u);
    EXPECT_EQ(system.executions[0].parameters,
              "its:C:\\Tools\\tolvanic_win.chm::/renew_credential.htm");
}

// A dialog that the main dialog opens, as the reset dialog is opened from the users dialog.
class NestedDlg : public CommonDlg {
public:
    explicit NestedDlg(PolicyParams *params) : CommonDlg(129, 132, params) {}
};

TEST_F(HelpTest, F1InADialogOpenedFromTheMainDialogOpensHelpToo) {
    write_policy("");
    system.module_file_name = "C:\\Tools\\renew_credential.exe";
    // The handler runs for both dialogs. In 102 it opens 129, whose DoModal enters the handler
    // again and presses F1; the return keeps the outer dialog from pressing F1 as well, which
    // would make two launches.
    ui::headless::on_dialog([](DialogDriver &d) {
        if (d.template_id() == 102) {
            NestedDlg nested(static_cast<CommonDlg &>(d.dialog()).m_params);
            nested.DoModal();
            return;
        }
        d.press_f1();
    });
    app.InitInstance();
    EXPECT_EQ(ui::headless::record().dialogs_opened, (std::vector<unsigned>{102, 129}));
    ASSERT_EQ(system.executions.size(), 1u);
    EXPECT_EQ(system.executions[0].parameters,
              "its:C:\\Tools\\tolvanic_win.chm::/renew_credential.htm");
}

}  // namespace
