#include "reset_fixture.h"

#include "platform/fake.h"
#include "reset/renew_credential_app.h"
#include "tests/common/scratch_folder.h"

#include <cstdio>
#include <optional>

namespace {

// The name is read into a buffer of 256 bytes that must also hold the terminator: 255 characters
// need 256 bytes and fit, 256 characters need 257 and do not, so the computer name takes over.
TEST_F(ResetTest, DefaultServerIsTheDnsDomainElseTheComputerName) {
    struct Case {
        std::optional<std::string> dns_domain, computer_name;
        const char *server;
    };
    const Case cases[] = {
        {"corp.example.com", "PC1", "corp.example.com"},
        {"", "PC1", "PC1"},                // no domain: the computer's own name
        {std::nullopt, "PC1", "PC1"},      // the domain cannot be read
        {std::nullopt, std::nullopt, ""},  // neither: the local computer
        {std::string(255, 'd'), "PC1", nullptr},  // the longest name that fits
        {std::string(256, 'd'), "PC1", "PC1"},    // too long for the 256 bytes offered
    };
    // The fixture sets up once per test, not once per case, so the record and the call lists are
    // emptied here; otherwise the counts below would add up over the cases.
    for (const Case &c : cases) {
        ui::headless::install();
        accounts.dns_domain = c.dns_domain;
        accounts.computer_name = c.computer_name;
        accounts.computer_name_ex_sizes.clear();
        accounts.computer_name_ex_formats.clear();
        accounts.enum_calls.clear();
        // A null server in the table stands for the 255-letter name, which is built here.
        std::string expected = c.server != nullptr ? c.server : std::string(255, 'd');
        run_users([&](DialogDriver &d) { EXPECT_EQ(d.text(IDC_SERVER), expected); });
        // One query with one size per start: a name that does not fit is not asked for again with
        // a larger buffer.
        ASSERT_EQ(accounts.computer_name_ex_formats, std::vector<int>{2});
        EXPECT_EQ(accounts.computer_name_ex_sizes, std::vector<std::uint32_t>{256});
        ASSERT_EQ(accounts.enum_calls.size(), 1u);
        // The field shows the whole name, but the enumeration gets at most 63 characters of it.
        // The 255-letter domain is therefore shown in full and asked for as 63 letters, while
        // "PC1" is shorter than the cut and stays as it is.
        EXPECT_EQ(accounts.enum_calls[0].server, W(expected.substr(0, 63)));
    }
}

// Checks the application's factory first, without running the dialog it makes, and then a running
// dialog for what exists only once its controls do.
TEST_F(ResetTest, UsersDialogControlsAndColumn) {
    CRenewCredentialApp app;
    EXPECT_STREQ(app.m_helpTopic, "renew_credential.htm");
    EXPECT_FALSE(app.m_windowsTheming);
    CommonDlg *main = app.CreateMainDialog(&params);
    ASSERT_NE(dynamic_cast<CRenewCredentialDlg *>(main), nullptr);
    EXPECT_EQ(main->GetTemplateId(), 102u);
    // The dialog works on the caller's parameters, not on a copy, so they must outlive it.
    EXPECT_EQ(main->m_params, &params);
    EXPECT_EQ(main->m_hIcon, ui::headless::icon_handle(128));
    // CreateMainDialog hands the dialog over to its caller, who has to delete it.
    delete main;

    accounts.portions = {{{user("alice")}}};
    run_users([&](DialogDriver &d) {
        const ui::headless::ListState &list = d.list(IDC_USER_LIST);
        EXPECT_EQ(list.columns, std::vector<std::string>{"Username"});
        EXPECT_EQ(list.column_widths, std::vector<int>{200});
        EXPECT_TRUE(d.control(IDC_USER_LIST).bound);
        EXPECT_TRUE(d.control(IDC_RENEW_CREDENTIAL).themed_button);
        EXPECT_TRUE(d.control(ui::id_ok).themed_button);
        EXPECT_FALSE(d.control(IDC_RENEW_CREDENTIAL).windows_theme);
        d.click(ui::id_ok);  // "Close"
    });
    // The dialog was ended by its own button, so the result is that button's id. A callback that
    // returns with the dialog still open gives a cancel result instead.
    EXPECT_EQ(record().dialog_results, std::vector<std::intptr_t>{ui::id_ok});
    EXPECT_EQ(record().icons[102], std::make_pair(ui::headless::icon_handle(128),
                                                  ui::headless::icon_handle(128)));
}

// Here InitInstance creates and runs the dialog, so `run_users` and the fixture's `params` play no
// part: the policy must come from the file written below.
TEST_F(ResetTest, ProgramStartsTheUsersDialogOnTheLoadedPolicyAndOpensItsHelp) {
    platform::ScopedFakeSystem system;
    const ScratchFolder scratch("reset-start");
    const std::string dir = scratch.folder().string();
    system.system_directory = dir;
    system.module_file_name = "C:\\Tools\\RenewCredential.exe";
    // The shell joins the directory and the file name with a backslash.
    const std::string policy = dir + "\\tolvanic.conf";
    // Binary mode writes the line end exactly as given; text mode on Windows would turn "\r\n"
    // into "\r\r\n".
    std::FILE *f = std::fopen(policy.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("max=40\r\n", f);
    std::fclose(f);
    accounts.portions = {{{user("alice")}}};
    int max_seen = 0;
    // The dialog lives only while InitInstance runs, so the loaded maximum is copied out here and
    // compared afterwards.
    ui::headless::on_dialog([&](DialogDriver &d) {
        auto &dialog = static_cast<CRenewCredentialDlg &>(d.dialog());
        max_seen = dialog.m_params->quality.max;
        EXPECT_EQ(listed(d), std::vector<std::string>{"alice"});
        d.press_f1();
        d.click(ui::id_ok);
    });
    CRenewCredentialApp app;
    // InitInstance runs the dialog to its end before it returns, and its false result leaves
    // nothing further to run.
    EXPECT_FALSE(app.InitInstance());
    // The file is removed by the same joined path that created it. Where a backslash is an
    // ordinary character in file names, that path lies beside the scratch folder and not in it.
    std::remove(policy.c_str());
    EXPECT_EQ(record().dialogs_opened, std::vector<unsigned>{102});
    EXPECT_EQ(max_seen, 40);
    EXPECT_FALSE(ui::Button::IsWindowsThemingEnabled());
    ASSERT_EQ(system.executions.size(), 1u);
    EXPECT_EQ(system.executions[0].file, "hh.exe");
    // The help file is looked for beside the program: the directory of the module's path,
    // "C:\Tools\", is followed by the help file's name and then by the application's topic after
    // "::/".
    EXPECT_EQ(system.executions[0].parameters,
              "its:C:\\Tools\\tolvanic_win.chm::/renew_credential.htm");
}

// Eight accounts arrive in three portions. The three trust accounts are dropped and five stay, in
// the order in which they came: "zoe" remains before "adam", so nothing sorts them.
TEST_F(ResetTest, PortionsAreListedInOrderAndOnlyNormalAccounts) {
    using platform::uf_normal_account;
    // The status "more data" makes the loader ask again; the last portion carries none and ends
    // the load. Each portion mixes kinds of account, so the selection has to work within a
    // portion. A disabled or locked account still has the normal-account bit beside its other
    // flag, so a test for equal flags would wrongly lose it.
    accounts.portions = {
        {{user("zoe"), user("WS01$", platform::uf_workstation_trust_account), user("adam")},
         platform::error_more_data},
        {{user("disabled", uf_normal_account | platform::uf_accountdisable),
          user("DC01$", platform::uf_server_trust_account),
          user("locked", uf_normal_account | platform::uf_lockout)},
         platform::error_more_data},
        {{user("TRUSTED$", platform::uf_interdomain_trust_account), user("bob")}},
    };
    run_users([&](DialogDriver &d) {
        EXPECT_EQ(listed(d), (std::vector<std::string>{"zoe", "adam", "disabled", "locked", "bob"}));
        EXPECT_FALSE(d.enabled(IDC_RENEW_CREDENTIAL));
    });
    ASSERT_EQ(accounts.enum_calls.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const FakeAccounts::EnumCall &call = accounts.enum_calls[i];
        EXPECT_EQ(call.server, W("PC1"));
        EXPECT_EQ(call.level, 1u);
        // With a filter of 0 the trust accounts come back too, and are sorted out from the flags
        // of each result. That needs a level that returns flags.
        EXPECT_EQ(call.filter, 0u);
        EXPECT_EQ(call.preferred_length, reset::enum_portion_bytes);
        EXPECT_EQ(call.resume_handle, i);  // each call passes on the handle of the one before
    }
    // Each of the three buffers is released exactly once: none is left over, and no release was a
    // wrong one.
    EXPECT_EQ(accounts.buffers_given(), 3u);
    EXPECT_EQ(accounts.buffers_outstanding(), 0u);
    EXPECT_TRUE(accounts.bad_frees.empty());
    EXPECT_TRUE(record().message_boxes.empty());
}

// Each status is tried with and without a buffer, and as the first answer or after a good portion,
// which makes 28 runs. Whatever the status, accounts already received stay listed.
TEST_F(ResetTest, EnumerationFailuresKeepWhatCameBefore) {
    struct Case {
        platform::NetStatus status;
        bool box;
    };
    // Only the first two statuses are reported as an invalid computer name in a message box; the
    // others end the load without one.
    const Case cases[] = {{1722, true}, {2351, true}, {5, false}, {53, false}, {1219, false},
                          {2221, false}, {124, false}};
    for (const Case &c : cases) {
        for (bool with_buffer : {false, true}) {
            for (bool first_fails : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.status << " buffer " << with_buffer
                                                << " first " << first_fails);
                ui::headless::install();
                accounts.enum_calls.clear();
                // The failing portion holds no accounts. With `with_buffer` set it still hands
                // over a buffer, which has to be freed although the call failed.
                FakeAccounts::Portion failing{{}, c.status, with_buffer};
                if (first_fails)
                    accounts.portions = {failing};
                else
                    accounts.portions = {{{user("alice"), user("bob")}, platform::error_more_data},
                                         failing};
                std::vector<std::string> expected;
                if (!first_fails) expected = {"alice", "bob"};
                run_users([&](DialogDriver &d) { EXPECT_EQ(listed(d), expected); });
                EXPECT_EQ(accounts.enum_calls.size(), first_fails ? 1u : 2u);  // no call after
                EXPECT_EQ(accounts.buffers_outstanding(), 0u);
                // The box depends on the status alone: it also comes when "alice" and "bob" had
                // already been listed. It appears once per load and belongs to the list dialog.
                if (c.box) {
                    ASSERT_EQ(record().message_boxes.size(), 1u);
                    const MessageBoxRecord &box = record().message_boxes[0];
                    EXPECT_EQ(box.text, "The computer name is invalid.");
                    EXPECT_EQ(box.caption, "Error");
                    EXPECT_EQ(box.type, ui::mb_icon_error | ui::mb_ok);
                    EXPECT_EQ(box.owner_template, 102u);
                } else {
                    EXPECT_TRUE(record().message_boxes.empty());
                }
            }
        }
    }
    EXPECT_TRUE(accounts.bad_frees.empty());
}

// Four loads run here: the one at start and the three below. Index 0 of the recorded calls is
// therefore the default server, and the typed ones begin at 1.
TEST_F(ResetTest, ServerFieldIsUsedUpTo63Characters) {
    const std::string eighty(80, 's');
    accounts.portions = {{{user("alice")}}};
    run_users([&](DialogDriver &d) {
        d.set_text(IDC_SERVER, eighty);
        load(d);
        d.set_text(IDC_SERVER, "");
        load(d);
        d.set_text(IDC_SERVER, std::string(400, 'x'));  // more than m_server holds
        load(d);
    });
    ASSERT_EQ(accounts.enum_calls.size(), 4u);
    // Of the 80 characters typed the first 63 are sent and the last 17 dropped, without a message.
    // The 400 typed later also end as 63.
    EXPECT_EQ(accounts.enum_calls[1].server, W(eighty.substr(0, 63)));
    EXPECT_EQ(accounts.enum_calls[2].server, W(""));  // the local computer
    EXPECT_EQ(accounts.enum_calls[3].server, W(std::string(63, 'x')));
}

// The server name has to be converted to wide text before the enumeration can use it. When that
// fails the load ends there: the old list is emptied, the user is told, and no call reaches the
// server.
TEST_F(ResetTest, ServerNameThatIsNoTextOfTheCodePageIsInvalid) {
    accounts.portions = {{{user("alice")}}};
    // Makes the fake's conversion refuse this byte, so the result does not hang on the code page
    // of the machine running the test.
    accounts.invalid_ansi_bytes = {0x81};
    run_users([&](DialogDriver &d) {
        // Makes sure "alice" was listed before, so that the empty list below shows a clearing and
        // not a load that never filled it.
        ASSERT_EQ(listed(d).size(), 1u);
        d.set_text(IDC_SERVER, "srv\x81");
        d.click(IDC_LOAD_USERS);
        EXPECT_TRUE(listed(d).empty());
        EXPECT_FALSE(d.enabled(IDC_RENEW_CREDENTIAL));
    });
    EXPECT_EQ(accounts.enum_calls.size(), 1u);  // only the load at start
    ASSERT_EQ(record().message_boxes.size(), 1u);
    EXPECT_EQ(record().message_boxes[0].text, "The computer name is invalid.");
    EXPECT_EQ(record().message_boxes[0].caption, "Error");
}

// Success with no accounts may come with a buffer or without one. Both must give an empty list
// with no message, and a buffer that was given must still be freed.
TEST_F(ResetTest, ZeroAccountsGiveAnEmptyList) {
    for (bool with_buffer : {true, false}) {
        ui::headless::install();
        accounts.portions = {{{}, platform::nerr_success, with_buffer}};
        run_users([&](DialogDriver &d) {
            EXPECT_TRUE(listed(d).empty());
            // Index -1 is a click that hits no item, the only kind an empty list allows.
            d.click_item(IDC_USER_LIST, -1);
            EXPECT_FALSE(d.enabled(IDC_RENEW_CREDENTIAL));
            d.click(IDC_RENEW_CREDENTIAL);
        });
        EXPECT_EQ(record().dialogs_opened, std::vector<unsigned>{102});
        EXPECT_TRUE(record().message_boxes.empty());
        EXPECT_EQ(accounts.buffers_outstanding(), 0u);
    }
}

// A character missing from the code page becomes one "?" for each UTF-16 unit: "Ł" is one unit and
// gives one, the emoji is a surrogate pair and gives two. "ö" and "€" do exist there, as the bytes
// F6 and 80. The name of 300 letters is shown as its first 127.
TEST_F(ResetTest, NamesAreListedInTheAnsiCodePage) {
    accounts.portions = {{{user("Jörg"), user("€uro"), user("Łukasz"), user("a😀b"),
                           user(std::string(300, 'n'))}}};
    run_users([&](DialogDriver &d) {
        EXPECT_EQ(listed(d), (std::vector<std::string>{"J\xF6rg", "\x80uro", "?ukasz", "a??b",
                                                       std::string(127, 'n')}));
    });
}

// The button's state is set by click notifications and not by the selection itself, so the two can
// differ. An enabled button does not prove that an account is selected, and its handler must check
// that before it opens anything.
TEST_F(ResetTest, RenewButtonFollowsClicksNotTheKeyboard) {
    accounts.portions = {{{user("alice"), user("bob")}}};
    run_users([&](DialogDriver &d) {
        EXPECT_FALSE(d.enabled(IDC_RENEW_CREDENTIAL));
        d.select_item(IDC_USER_LIST, 0);  // the keyboard: no notification
        EXPECT_FALSE(d.enabled(IDC_RENEW_CREDENTIAL));
        d.click(IDC_RENEW_CREDENTIAL);    // disabled: nothing
        d.click_item(IDC_USER_LIST, 1);
        EXPECT_TRUE(d.enabled(IDC_RENEW_CREDENTIAL));
        d.select_item(IDC_USER_LIST, -1);  // the keyboard again: the button stays
        EXPECT_TRUE(d.enabled(IDC_RENEW_CREDENTIAL));
        d.click(IDC_RENEW_CREDENTIAL);     // no selection: nothing
        d.click_item(IDC_USER_LIST, -1);   // a click beside the items
        EXPECT_FALSE(d.enabled(IDC_RENEW_CREDENTIAL));
        d.click_item(IDC_USER_LIST, 0);
        load(d);                           // a load clears the selection
        EXPECT_FALSE(d.enabled(IDC_RENEW_CREDENTIAL));
        EXPECT_EQ(listed(d).size(), 2u);
    });
    // Only the list dialog was opened: neither the press while disabled nor the one without a
    // selection led to a reset dialog.
    EXPECT_EQ(record().dialogs_opened, std::vector<unsigned>{102});
}

// Both ways of opening must pass the account at the selected index. They use different items, so a
// handler that kept the earlier account would show "bob" twice.
TEST_F(ResetTest, ButtonAndDoubleClickOpenTheResetDialogForTheSelection) {
    accounts.portions = {{{user("alice"), user("bob"), user("carol")}}};
    std::vector<std::string> accounts_shown;
    run_users(
        [&](DialogDriver &d) {
            d.click_item(IDC_USER_LIST, 1);
            d.click(IDC_RENEW_CREDENTIAL);
            d.activate_item(IDC_USER_LIST, 2);  // double click
            EXPECT_EQ(listed(d).size(), 3u);
        },
        [&](DialogDriver &r) { accounts_shown.push_back(r.text(IDC_USER_NAME)); });
    EXPECT_EQ(accounts_shown, (std::vector<std::string>{"PC1\\bob", "PC1\\carol"}));
    EXPECT_EQ(record().dialogs_opened, (std::vector<unsigned>{102, 129, 129}));
}

// The server is remembered when a load starts and is not read from the field when an account is
// opened. Otherwise an account listed from one server could have its password set on another,
// where the same name may belong to someone else.
TEST_F(ResetTest, ResetDialogGetsTheServerOfTheLastLoad) {
    accounts.portions = {{{user("alice")}}};
    std::vector<std::string> accounts_shown;
    run_users(
        [&](DialogDriver &d) {
            d.set_text(IDC_SERVER, "\\\\srv");
            load(d);
            d.set_text(IDC_SERVER, "elsewhere");  // typed, not loaded
            d.activate_item(IDC_USER_LIST, 0);
            d.set_text(IDC_SERVER, "");
            load(d);
            d.activate_item(IDC_USER_LIST, 0);
        },
        [&](DialogDriver &r) {
            accounts_shown.push_back(r.text(IDC_USER_NAME));
            submit(r, strong_password);
        });
    // The text shown is the server, a backslash and the name. An empty server leaves only the
    // backslash, as in "\alice".
    EXPECT_EQ(accounts_shown, (std::vector<std::string>{"\\\\srv\\alice", "\\alice"}));
    ASSERT_EQ(accounts.set_info_calls.size(), 2u);
    EXPECT_EQ(accounts.set_info_calls[0].server, W("\\\\srv"));
    EXPECT_EQ(accounts.set_info_calls[0].user, W("alice"));
    EXPECT_EQ(accounts.set_info_calls[1].server, W(""));  // the local computer
    EXPECT_EQ(accounts.set_info_calls[1].user, W("alice"));
}

TEST_F(ResetTest, SuccessfulResetLeavesTheListAlone) {
    accounts.portions = {{{user("alice"), user("bob")}}};
    run_users(
        [&](DialogDriver &d) {
            d.click_item(IDC_USER_LIST, 1);
            d.click(IDC_RENEW_CREDENTIAL);
            EXPECT_EQ(listed(d), (std::vector<std::string>{"alice", "bob"}));
            EXPECT_EQ(d.list(IDC_USER_LIST).selected, std::set<int>{1});
            EXPECT_TRUE(d.enabled(IDC_RENEW_CREDENTIAL));
            EXPECT_TRUE(d.running());
        },
        [&](DialogDriver &r) { submit(r, strong_password); });
    // Results are recorded in the order in which the dialogs end: the reset dialog with OK first,
    // then the list dialog, which the callback left open and which therefore ends with cancel.
    EXPECT_EQ(record().dialog_results, (std::vector<std::intptr_t>{ui::id_ok, ui::id_cancel}));
    // The one call is the load at start, so a successful reset does not read the list again.
    EXPECT_EQ(accounts.enum_calls.size(), 1u);
}

// ---- reading while the dialog answers ----------------------------------------------------

TEST_F(ResetTest, AccountsAppearWhileTheServerIsStillBeingRead) {
    accounts.portions = {{{user("alice"), user("bob")}, platform::error_more_data},
                         {{user("carol")}}};
    // Calls are counted from 0, so this holds the second portion. The hook must run on the reading
    // thread: on the dialog's own thread the wait would stop the callback that opens the gate.
    accounts.on_enum = [&](std::size_t call) {
        if (call == 1) gate.wait();
    };
    run_users(
        [&](DialogDriver &d) {
            // The first portion shows while the second is still on its way.
            ASSERT_TRUE(d.pump_until([&] { return d.list(IDC_USER_LIST).count == 2; }));
            EXPECT_TRUE(users_dialog(d).IsLoading());
            EXPECT_EQ(d.list_items(IDC_USER_LIST), (std::vector<std::string>{"alice", "bob"}));
            EXPECT_EQ(d.text(IDC_LOAD_STATUS), "2 accounts,\nstill loading");
            // The dialog answers meanwhile: an account can be picked and reset.
            d.click_item(IDC_USER_LIST, 1);
            EXPECT_TRUE(d.enabled(IDC_RENEW_CREDENTIAL));
            // The reset dialog is modal and has been opened and closed when the click returns, all
            // while the second portion is still held.
            d.click(IDC_RENEW_CREDENTIAL);
            gate.open();
            EXPECT_EQ(listed(d), (std::vector<std::string>{"alice", "bob", "carol"}));
            // The arrival of "carol" must not disturb the choice already made: "bob" stays
            // selected and the button stays enabled.
            EXPECT_EQ(selected(d), std::vector<int>{1});
            EXPECT_TRUE(d.enabled(IDC_RENEW_CREDENTIAL));
            EXPECT_EQ(d.text(IDC_LOAD_STATUS), "3 accounts");
        },
        [&](DialogDriver &r) { EXPECT_EQ(r.text(IDC_USER_NAME), "PC1\\bob"); }, false);
    EXPECT_EQ(record().dialogs_opened, (std::vector<unsigned>{102, 129}));
}

TEST_F(ResetTest, LoadUsersWhileALoadRunsListsTheNewServerAlone) {
    // The portion with "zed" is there to be missed: the first load is given up during its second
    // call and must not go on to a third.
    accounts.portions = {{{user("alice"), user("bob")}, platform::error_more_data},
                         {{user("carol")}, platform::error_more_data},
                         {{user("zed")}}};
    // Portions set for a server by name are given instead of the general ones when that server is
    // asked.
    accounts.portions_of[W("other")] = {{{user("dave")}}};
    // The count runs on across loads. Call 1 is the second one to "PC1" and is held; the call to
    // "other" is number 2 and passes.
    accounts.on_enum = [&](std::size_t call) {
        if (call == 1) gate.wait();
    };
    run_users(
        [&](DialogDriver &d) {
            // Fixes the order of the calls. Without this wait the load of "other" could start
            // earlier, become call 1 and be the one held at the gate.
            gate.until_held();
            d.set_text(IDC_SERVER, "other");
            load(d);  // does not wait for the first server
            EXPECT_EQ(listed(d), std::vector<std::string>{"dave"});
            gate.open();
            // After the gate opens the abandoned thread is waited for, and then whatever it may
            // have posted is pumped. Only after both steps does an unchanged list show that its
            // late accounts were ignored.
            reset::AccountLoad::WaitForAll();
            d.pump();
            EXPECT_EQ(listed(d), std::vector<std::string>{"dave"});
            EXPECT_EQ(d.text(IDC_LOAD_STATUS), "1 account");
            d.activate_item(IDC_USER_LIST, 0);
        },
        [&](DialogDriver &r) { EXPECT_EQ(r.text(IDC_USER_NAME), "other\\dave"); }, false);
    // The abandoned load made no call after the one it was in.
    ASSERT_EQ(accounts.enum_calls.size(), 3u);
    EXPECT_EQ(accounts.enum_calls[1].server, W("PC1"));
    EXPECT_EQ(accounts.enum_calls[2].server, W("other"));
    EXPECT_EQ(accounts.buffers_outstanding(), 0u);
    EXPECT_TRUE(accounts.bad_frees.empty());
}

// The held call ends once in success and once in failure. Neither the late account nor the late
// error may reach a dialog that has closed.
TEST_F(ResetTest, ClosingWhileALoadRunsEndsAtOnceAndShowsNothingAfter) {
    for (platform::NetStatus last : {platform::nerr_success, platform::rpc_s_server_unavailable}) {
        SCOPED_TRACE(last);
        ui::headless::install();
        accounts.enum_calls.clear();
        // A gate stays open once opened, so each round needs its own; the fixture's would no
        // longer hold anything in the second round.
        Gate held;
        accounts.portions = {{{user("alice")}, platform::error_more_data}, {{user("bob")}, last}};
        accounts.on_enum = [&](std::size_t call) {
            if (call == 1) held.wait();
        };
        run_users(
            [&](DialogDriver &d) {
                held.until_held();
                d.click(ui::id_ok);  // "Close"
                EXPECT_FALSE(d.running());
                held.open();
            },
            nullptr, false);
        // The reading thread uses `held` and the portions, so it has to end before this round's
        // gate is destroyed and the next round replaces the portions.
        reset::AccountLoad::WaitForAll();
        EXPECT_EQ(record().dialog_results, std::vector<std::intptr_t>{ui::id_ok});
        EXPECT_TRUE(record().message_boxes.empty());
        EXPECT_EQ(accounts.enum_calls.size(), 2u);
        EXPECT_EQ(accounts.buffers_outstanding(), 0u);
    }
}

TEST_F(ResetTest, AFailureAfterSomePortionsSaysTheListIsIncomplete) {
    accounts.portions = {{{user("alice"), user("bob")}, platform::error_more_data},
                         {{}, platform::error_access_denied, false}};
    run_users([&](DialogDriver &d) {
        EXPECT_EQ(listed(d), (std::vector<std::string>{"alice", "bob"}));
        EXPECT_EQ(d.text(IDC_LOAD_STATUS), "2 accounts;\nthe server stopped the list: Access is denied. (error 5)");
        // A complete load of the next server says nothing of the failure before.
        d.set_text(IDC_SERVER, "\\\\srv");
        accounts.portions = {{{user("carol")}}};
        load(d);
        EXPECT_EQ(d.text(IDC_LOAD_STATUS), "1 account");
    });
    EXPECT_TRUE(record().message_boxes.empty());
}

// ---- finding an account ------------------------------------------------------------------

TEST_F(ResetTest, SearchNarrowsTheListToNamesHoldingTheTextInAnyCase) {
    accounts.portions = {{{user("Alice"), user("bob"), user("Jörg"), user("Łukasz"),
                           user("malice"), user("BOBBY")}}};
    run_users([&](DialogDriver &d) {
        struct Case {
            std::string typed;  // UTF-8
            std::vector<std::string> shown;
        };
        const Case cases[] = {
            {"ali", {"Alice", "malice"}},
            {"ALI", {"Alice", "malice"}},
            {"bob", {"bob", "BOBBY"}},
            {"jö", {"J\xF6rg"}},
            {"JÖRG", {"J\xF6rg"}},
            {"łuk", {"?ukasz"}},  // found by its real name, listed as the code page shows it
            {"?", {}},
            {"xyz", {}},
            {"", {"Alice", "bob", "J\xF6rg", "?ukasz", "malice", "BOBBY"}},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.typed);
            // The search works on the wide names and ignores case beyond ASCII as well, so "JÖRG"
            // finds "Jörg". A "?" finds nothing, although "Łukasz" is listed with one. The list is
            // compared right after the text is set, with no wait, as narrowing needs no new load.
            d.set_wide_text(IDC_FIND, W(c.typed));
            EXPECT_EQ(d.list_items(IDC_USER_LIST), c.shown);
        }
        d.set_text(IDC_FIND, "b");
        // "b" is in "bob" and "BOBBY" and in none of the other four names, hence 2 of 6.
        EXPECT_EQ(d.text(IDC_LOAD_STATUS), "2 of 6 accounts");
    });
}

TEST_F(ResetTest, OneMatchIsSelectedAndEnterOpensItsResetDialog) {
    accounts.portions = {{{user("alice"), user("bob"), user("bobby"), user("carol")}}};
    std::vector<std::string> opened;
    run_users(
        [&](DialogDriver &d) {
            d.set_focus(IDC_FIND);
            d.set_text(IDC_FIND, "bo");  // two matches: none is chosen for the user
            EXPECT_TRUE(selected(d).empty());
            EXPECT_FALSE(d.enabled(IDC_RENEW_CREDENTIAL));
            d.press_enter();  // on to the list, to pick one
            EXPECT_EQ(d.focused(), static_cast<unsigned>(IDC_USER_LIST));
            EXPECT_TRUE(d.running());
            EXPECT_TRUE(opened.empty());

            d.set_focus(IDC_FIND);
            d.set_text(IDC_FIND, "bobb");
            EXPECT_EQ(selected(d), std::vector<int>{0});
            EXPECT_TRUE(d.enabled(IDC_RENEW_CREDENTIAL));
            d.press_enter();
            EXPECT_EQ(opened, std::vector<std::string>{"PC1\\bobby"});

            // Still found: still selected, wherever it now stands.
            d.set_text(IDC_FIND, "b");
            EXPECT_EQ(d.list_items(IDC_USER_LIST), (std::vector<std::string>{"bob", "bobby"}));
            EXPECT_EQ(selected(d), std::vector<int>{1});
            // Enter in the list opens the selected one too.
            d.set_focus(IDC_USER_LIST);
            d.press_enter();
            EXPECT_EQ(opened.size(), 2u);
            // No longer found: no selection.
            d.set_text(IDC_FIND, "car");
            EXPECT_EQ(selected(d), std::vector<int>{0});  // the one match
            d.set_text(IDC_FIND, "x");
            EXPECT_TRUE(selected(d).empty());
            EXPECT_FALSE(d.enabled(IDC_RENEW_CREDENTIAL));
            d.set_focus(IDC_FIND);
            d.press_enter();  // nothing to open, nothing to go to
            EXPECT_EQ(d.focused(), static_cast<unsigned>(IDC_FIND));
            // Enter in the server box loads its users again; anywhere else it is "Close".
            const std::size_t loads = accounts.enum_calls.size();
            d.set_focus(IDC_SERVER);
            d.press_enter();
            EXPECT_TRUE(d.running());
            EXPECT_TRUE(d.pump_until([&] { return !users_dialog(d).IsLoading(); }));
            EXPECT_GT(accounts.enum_calls.size(), loads);
            d.set_focus(ui::id_ok);
            d.press_enter();
            EXPECT_FALSE(d.running());
        },
        [&](DialogDriver &r) { opened.push_back(r.text(IDC_USER_NAME)); });
    EXPECT_EQ(opened, (std::vector<std::string>{"PC1\\bobby", "PC1\\bobby"}));
    EXPECT_EQ(record().dialog_results.back(), ui::id_ok);
}

// Portions that arrive later pass through the search already typed: "albert" is added, while
// "carol" only raises the total, giving 2 of 4.
TEST_F(ResetTest, SearchHoldsForAccountsStillArriving) {
    accounts.portions = {{{user("alice"), user("bob")}, platform::error_more_data},
                         {{user("albert"), user("carol")}}};
    accounts.on_enum = [&](std::size_t call) {
        if (call == 1) gate.wait();
    };
    run_users(
        [&](DialogDriver &d) {
            ASSERT_TRUE(d.pump_until([&] { return d.list(IDC_USER_LIST).count == 2; }));
            d.set_text(IDC_FIND, "al");
            EXPECT_EQ(selected(d), std::vector<int>{0});  // alice, the one match so far
            gate.open();
            EXPECT_EQ(listed(d), (std::vector<std::string>{"alice", "albert"}));
            // "alice" was selected as the single match and stays selected when a second match
            // arrives.
            EXPECT_EQ(selected(d), std::vector<int>{0});
            EXPECT_EQ(d.text(IDC_LOAD_STATUS), "2 of 4 accounts");
        },
        nullptr, false);
}

TEST_F(ResetTest, FiftyThousandAccountsInTheServersOrder) {
    std::vector<FakeAccounts::Account> many;
    for (int i = 0; i < 50000; ++i) {
        char name[16];
        // 7919 has no factor in common with 50000, so each number from 0 to 49999 comes up once,
        // in mixed order: i = 1 gives 07919 and i = 7 gives 55433 - 50000 = 05433. The largest
        // product, about 396 million, fits an int.
        std::snprintf(name, sizeof name, "user%05d", (i * 7919) % 50000);  // not sorted
        // Every tenth account is a workstation's, so 5000 are dropped and 45000 listed.
        many.push_back(user(name, i % 10 == 0 ? platform::uf_workstation_trust_account
                                              : platform::uf_normal_account));
    }
    accounts.portions = {{many}};
    run_users([&](DialogDriver &d) {
        std::vector<std::string> expected;
        for (const FakeAccounts::Account &a : many)
            if (a.flags == platform::uf_normal_account)
                expected.emplace_back(a.name.begin(), a.name.end());
        EXPECT_EQ(listed(d), expected);
        // Ten names begin this way, user49990 to user49999. Multiples of ten fall on workstation
        // accounts, so user49990 is missing and nine are found, still in the server's order.
        d.set_text(IDC_FIND, "user4999");
        std::vector<std::string> found;
        for (const std::string &name : expected)
            if (name.find("user4999") != std::string::npos) found.push_back(name);
        EXPECT_EQ(d.list_items(IDC_USER_LIST), found);
    });
}

// The search begins after the selected item and wraps around. From "bobby" at 2, "BO" passes
// "carol" and "alice" and reaches "Bob" at 1, although "bobby" itself would match. "z" matches
// nothing and leaves the selection at 0, and "al" wraps back to the account it started from.
TEST_F(ResetTest, TypingInTheListGoesToTheNextAccountBeginningSo) {
    accounts.portions = {{{user("alice"), user("Bob"), user("bobby"), user("carol")}}};
    run_users([&](DialogDriver &d) {
        struct Step {
            const char *typed;
            int selected;
        };
        const Step steps[] = {{"b", 1}, {"b", 2}, {"BO", 1}, {"c", 3}, {"a", 0}, {"z", 0}, {"al", 0}};
        for (const Step &s : steps) {
            SCOPED_TRACE(s.typed);
            d.type_in_list(IDC_USER_LIST, s.typed);
            EXPECT_EQ(selected(d), std::vector<int>{s.selected});
        }
        // The keyboard chooses: "Renew Credential" stays as the last click left it.
        EXPECT_FALSE(d.enabled(IDC_RENEW_CREDENTIAL));
        d.set_text(IDC_FIND, "b");  // among the accounts the search shows
        d.type_in_list(IDC_USER_LIST, "bobb");
        // The index counts the accounts shown: with "Bob" and "bobby" left, "bobby" is at 1, not
        // at the 2 it has in the full list.
        EXPECT_EQ(selected(d), std::vector<int>{1});
    });
}

TEST_F(ResetTest, AServerThatMakesNoProgressIsNotAskedForever) {
    FakeAccounts::Portion stuck{{user("alice")}, platform::error_more_data};
    stuck.stuck = true;
    accounts.portions = {stuck};
    run_users([&](DialogDriver &d) {
        EXPECT_EQ(listed(d), std::vector<std::string>{"alice"});
        EXPECT_EQ(d.text(IDC_LOAD_STATUS), "1 account;\nthe server stopped the list: error 234");
    });
    EXPECT_EQ(accounts.enum_calls.size(), 1u);
    EXPECT_EQ(accounts.buffers_outstanding(), 0u);
}

// ---- the controller of a domain ----------------------------------------------------------

TEST_F(ResetTest, ADomainsAccountsAndPasswordsGoToAWritableController) {
    accounts.dns_domain = "corp.example.com";
    // The locator's answer for this domain: a status, and the name of the controller to use when
    // the status is success.
    accounts.domains[W("corp.example.com")] = {platform::nerr_success, W("\\\\dc2.corp.example.com")};
    accounts.portions = {{{user("alice")}}};
    run_users(
        [&](DialogDriver &d) {
            // The field and the account text keep the domain as the user knows it; the
            // controller's name is used only in the calls.
            EXPECT_EQ(d.text(IDC_SERVER), "corp.example.com");
            d.activate_item(IDC_USER_LIST, 0);
        },
        [&](DialogDriver &r) {
            EXPECT_EQ(r.text(IDC_USER_NAME), "corp.example.com\\alice");
            submit(r, strong_password);
        });
    // Found once, at the load, and used again for the reset, so the password is set on the
    // controller the list came from. A writable one is asked for because a read-only controller
    // cannot take the change itself.
    ASSERT_EQ(accounts.locator_calls.size(), 1u);
    EXPECT_EQ(accounts.locator_calls[0].domain, W("corp.example.com"));
    EXPECT_EQ(accounts.locator_calls[0].flags, platform::ds_writable_required);
    ASSERT_EQ(accounts.enum_calls.size(), 1u);
    EXPECT_EQ(accounts.enum_calls[0].server, W("\\\\dc2.corp.example.com"));
    ASSERT_EQ(accounts.set_info_calls.size(), 1u);
    EXPECT_EQ(accounts.set_info_calls[0].server, W("\\\\dc2.corp.example.com"));
    EXPECT_EQ(accounts.set_info_calls[0].user, W("alice"));
}

// The locator is skipped for this computer's name in any case, for an empty text and for a name
// that begins with backslashes. Other names are looked up, and if no controller is found the text
// is used unchanged for both the list and the reset.
TEST_F(ResetTest, OtherServerTextsAreUsedAsTheyAre) {
    accounts.domains[W("broken.example")] = {1311 /* ERROR_NO_LOGON_SERVERS */, W("")};
    accounts.portions = {{{user("alice")}}};
    struct Case {
        const char *server;
        bool looked_for;  // whether the locator was asked
    };
    const Case cases[] = {
        {"PC1", false},       // this computer
        {"pc1", false},
        {"", false},          // this computer too
        {"\\\\srv", false},   // a computer, written as one
        {"fileserver", true},  // no domain: the computer of that name
        {"broken.example", true},  // no controller answers: the name as given
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.server);
        // The fake keeps adding to these lists, so they are emptied to count one case at a time.
        accounts.locator_calls.clear();
        accounts.enum_calls.clear();
        accounts.set_info_calls.clear();
        run_users(
            [&](DialogDriver &d) {
                d.set_text(IDC_SERVER, c.server);
                load(d);
                d.activate_item(IDC_USER_LIST, 0);
            },
            [&](DialogDriver &r) { submit(r, strong_password); });
        // The load at start is the computer's own.
        EXPECT_EQ(accounts.locator_calls.size(), c.looked_for ? 1u : 0u);
        // The load at start and the one after typing; index 1 is the typed server's.
        ASSERT_EQ(accounts.enum_calls.size(), 2u);
        EXPECT_EQ(accounts.enum_calls[1].server, W(c.server));
        ASSERT_EQ(accounts.set_info_calls.size(), 1u);
        EXPECT_EQ(accounts.set_info_calls[0].server, W(c.server));
    }
}

}  // namespace
