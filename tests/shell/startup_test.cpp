#include "engine/alloc.h"
#include "engine/load.h"
#include "shell_fixture.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using ui::headless::DialogDriver;
using ui::headless::record;

// The reason the loader itself gives for the policy at `path`.
std::string loader_reason(const std::string &path) {
    PolicyParams p;
    reset_params(&p);
    char *reason = nullptr;
    int result = load_params(&p, &reason, path.c_str());
    std::string text = reason != nullptr ? reason : "";
    std::free(reason);
    free_params(&p);
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_LT(result, 0);
    return text;
}

void expect_error_box_only(const std::string &text) {
    ASSERT_EQ(record().message_boxes.size(), 1u);
    const auto &box = record().message_boxes[0];
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(box.caption, "Error");
    EXPECT_EQ(box.type, ui::mb_icon_error | ui::mb_ok);
    EXPECT_EQ(box.owner, nullptr);
    EXPECT_TRUE(record().dialogs_opened.empty());
}

TEST_F(ShellTest, StartsTheFrameworkFirst) {
    app.m_windowsTheming = true;
    // With no system directory startup stops at that check, so whatever is recorded here was done
    // before it.
    system.system_directory.reset();
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(record().common_controls_size, 8u);
    EXPECT_EQ(record().common_controls_classes, 0xFFu);
    EXPECT_TRUE(record().windows_visual_manager);
    EXPECT_TRUE(ui::Button::IsWindowsThemingEnabled());
}

// The theming switch is static and shared by the whole process; TearDown turns it off, so the test
// before cannot leave it on here.
TEST_F(ShellTest, ThemingStaysOffUnlessAsked) {
    system.system_directory.reset();
    app.InitInstance();
    EXPECT_FALSE(ui::Button::IsWindowsThemingEnabled());
}

TEST_F(ShellTest, SystemDirectoryFailuresEndWithTheirBox) {
    // Unreadable, and too long for the 372 characters offered (the call then asks for more).
    for (std::optional<std::string> directory :
         {std::optional<std::string>{}, std::optional<std::string>{std::string(372, 'd')},
          std::optional<std::string>{std::string(1000, 'd')},
          std::optional<std::string>{std::string()}}) {
        // Starts a new record for this round; otherwise the boxes of earlier rounds would be
        // counted too and the check for exactly one would fail.
        ui::headless::install();
        system.system_directory = directory;
        EXPECT_FALSE(app.InitInstance());
        expect_error_box_only("Can't get the System Directory");
        EXPECT_EQ(system.system_directory_sizes.back(), 372u);
        EXPECT_EQ(app.created, 0);
    }
}

TEST_F(ShellTest, DirectoryAtTheBufferLimitStillBuildsTheWholePath) {
    // 371 characters is the longest accepted; with "\tolvanic.conf" it fills 385 of 388 bytes.
    std::string directory = "C:\\" + std::string(368, 'd');
    ASSERT_EQ(directory.size(), 371u);
    system.system_directory = directory;
    EXPECT_FALSE(app.InitInstance());
    ASSERT_EQ(record().message_boxes.size(), 1u);
    // The loader names the path it could not open: the whole of it.
    std::string reason = record().message_boxes[0].text;
    EXPECT_EQ(reason, loader_reason(directory + "\\tolvanic.conf"));
    EXPECT_TRUE(record().dialogs_opened.empty());
}

TEST_F(ShellTest, MissingPolicyShowsTheLoadersTextAndNoDialog) {
    EXPECT_FALSE(app.InitInstance());
    std::string expected = loader_reason(policy_path());
    expect_error_box_only(expected);
    // rfind from position 0 can match only at the start, so this is a prefix test; the cause that
    // follows the prefix is left open.
    EXPECT_EQ(expected.rfind("Error opening \"" + policy_path() + "\": ", 0), 0u) << expected;
    EXPECT_EQ(app.created, 0);
}

TEST_F(ShellTest, RejectedPoliciesShowTheLoadersReason) {
    const std::vector<std::string> policies = {
        "# fine\nmax=7\n",                                  // a bad value
        "min=disabled,24,11,8,7\nnonsense\n",              // an unknown word
        "config=" + policy_path() + "\n",                  // a loop
        "config=" + (dir / "missing.conf").string() + "\n",  // a missing nested file
        std::string(9000, '#') + "\n",                     // a line too long
        "match=4 # comment\n",
    };
    for (const std::string &policy : policies) {
        ui::headless::install();
        write_policy(policy);
        EXPECT_FALSE(app.InitInstance());
        expect_error_box_only(loader_reason(policy_path()));
        EXPECT_EQ(app.created, 0);
    }
}

TEST_F(ShellTest, BadLineTextNamesFileLineAndCause) {
    write_policy("\n# comment\nmax=7\n");
    app.InitInstance();
    ASSERT_EQ(record().message_boxes.size(), 1u);
    EXPECT_EQ(record().message_boxes[0].text,
              "Error loading \"" + policy_path() +
                  "\" at line 3: Error parsing parameter \"max=7\": Invalid parameter value "
                  "(max= takes one whole number, 8 or more)");
}

TEST_F(ShellTest, LoaderWithoutReasonGivesAnEmptyBox) {
    write_policy("max=7\n");
    set_alloc_failure(0);  // no memory even for the reason text
    app.InitInstance();
    // Lifted before the checks, as nothing in the fixture resets it and it would carry over into
    // later tests.
    set_alloc_failure(-1);
    expect_error_box_only("");
}

TEST_F(ShellTest, GoodPolicyRunsTheMainDialogOnTheClampedPolicy) {
    write_policy("max=200\nrandom=24\nmatch=100\npassphrase=60\nwordlist=words.txt\n");
    // The checks inside the handler count for nothing if it never runs, so this records that it
    // did.
    bool seen_running = false;
    ui::headless::on_dialog([&](DialogDriver &d) {
        seen_running = true;
        EXPECT_EQ(d.template_id(), 102u);
        EXPECT_EQ(app.m_pMainWnd, &d.dialog());
        auto *params = static_cast<CommonDlg &>(d.dialog()).m_params;
        EXPECT_EQ(params, app.seen_params);
        // 200 is brought down to 127, and the 100 and 60 below to 50; 24 is within range and
        // stays.
        EXPECT_EQ(params->quality.max, 127);
        EXPECT_EQ(params->quality.random_bits, 24);
        EXPECT_EQ(params->quality.match_length, 50);
        EXPECT_EQ(params->quality.passphrase_words, 50);
        EXPECT_STREQ(params->quality.wordlist, "words.txt");
        EXPECT_TRUE(d.control(1).themed_button);
        EXPECT_TRUE(d.control(2).themed_button);
        d.click(ui::id_ok);
    });
    EXPECT_FALSE(app.InitInstance());
    EXPECT_TRUE(seen_running);
    EXPECT_TRUE(record().message_boxes.empty());
    EXPECT_EQ(record().dialog_results, std::vector<std::intptr_t>{ui::id_ok});
    // The app takes ownership of the dialog that CreateMainDialog allocates: it deletes it after
    // the run and clears m_pMainWnd.
    EXPECT_TRUE(app.dialog_destroyed);
    EXPECT_EQ(app.m_pMainWnd, nullptr);
}

TEST_F(ShellTest, DirectoryEndingInBackslashGetsNoSecondOne) {
    system.system_directory = dir.string() + "\\";
    // The file is written under a single backslash. A second one in the path would name a
    // different file where a backslash is an ordinary character, and the loader's error box would
    // appear.
    write_policy("max=20\n");
    EXPECT_FALSE(app.InitInstance());
    EXPECT_TRUE(record().message_boxes.empty());
    EXPECT_EQ(record().dialogs_opened, std::vector<unsigned>{102});
}

TEST_F(ShellTest, NoMainDialogEndsQuietly) {
    write_policy("");
    // An empty policy is accepted, so startup gets as far as CreateMainDialog, which then returns
    // null.
    app.no_dialog = true;
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.created, 1);
    EXPECT_TRUE(record().message_boxes.empty());
    EXPECT_TRUE(record().dialogs_opened.empty());
}

}  // namespace
