#include "reset_fixture.h"

#include "platform/fake.h"
#include "reset/renew_credential_app.h"
#include "tests/common/scratch_folder.h"

#include <cstdio>
#include <optional>

namespace {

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
    for (const Case &c : cases) {
        ui::headless::install();
        accounts.dns_domain = c.dns_domain;
        accounts.computer_name = c.computer_name;
        accounts.computer_name_ex_sizes.clear();
        accounts.computer_name_ex_formats.clear();
        accounts.enum_calls.clear();
        std::string expected = c.server != nullptr ? c.server : std::string(255, 'd');
        run_users([&](DialogDriver &d) { EXPECT_EQ(d.text(IDC_SERVER), expected); });
        ASSERT_EQ(accounts.computer_name_ex_formats, std::vector<int>{2});
        EXPECT_EQ(accounts.computer_name_ex_sizes, std::vector<std::uint32_t>{256});
        ASSERT_EQ(accounts.enum_calls.size(), 1u);
        EXPECT_EQ(accounts.enum_calls[0].server, W(expected.substr(0, 63)));
    }
}

TEST_F(ResetTest, UsersDialogControlsAndColumn) {
    CRenewCredentialApp app;
    EXPECT_STREQ(app.m_helpTopic, "renew_credential.htm");
    EXPECT_FALSE(app.m_windowsTheming);
    CommonDlg *main = app.CreateMainDialog(&params);
    ASSERT_NE(dynamic_cast<CRenewCredentialDlg *>(main), nullptr);
    EXPECT_EQ(main->GetTemplateId(), 102u);
    EXPECT_EQ(main->m_params, &params);
    EXPECT_EQ(main->m_hIcon, ui::headless::icon_handle(128));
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
    EXPECT_EQ(record().dialog_results, std::vector<std::intptr_t>{ui::id_ok});
    EXPECT_EQ(record().icons[102], std::make_pair(ui::headless::icon_handle(128),
                                                  ui::headless::icon_handle(128)));
}

TEST_F(ResetTest, ProgramStartsTheUsersDialogOnTheLoadedPolicyAndOpensItsHelp) {
    platform::ScopedFakeSystem system;
    const ScratchFolder scratch("reset-start");
    const std::string dir = scratch.folder().string();
    system.system_directory = dir;
    system.module_file_name = "C:\\Tools\\RenewCredential.exe";
    // The shell joins the directory and the file name with a backslash.
    const std::string policy = dir + "\\tolvanic.conf";
    std::FILE *f = std::fopen(policy.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("max=40\r\n", f);
    std::fclose(f);
    accounts.portions = {{{user("alice")}}};
    int max_seen = 0;
    ui::headless::on_dialog([&](DialogDriver &d) {
        auto &dialog = static_cast<CRenewCredentialDlg &>(d.dialog());
        max_seen = dialog.m_params->quality.max;
        EXPECT_EQ(listed(d), std::vector<std::string>{"alice"});
        d.press_f1();
        d.click(ui::id_ok);
    });
    CRenewCredentialApp app;
    EXPECT_FALSE(app.InitInstance());
    std::remove(policy.c_str());
    EXPECT_EQ(record().dialogs_opened, std::vector<unsigned>{102});
    EXPECT_EQ(max_seen, 40);
    EXPECT_FALSE(ui::Button::IsWindowsThemingEnabled());
    ASSERT_EQ(system.executions.size(), 1u);
    EXPECT_EQ(system.executions[0].file, "hh.exe");
    EXPECT_EQ(system.executions[0].parameters,
              "its:C:\\Tools\\tolvanic_win.chm::/renew_credential.htm");
}

TEST_F(ResetTest, PortionsAreListedInOrderAndOnlyNormalAccounts) {
    using platform::uf_normal_account;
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
        EXPECT_EQ(call.filter, 0u);
        EXPECT_EQ(call.preferred_length, 0xFFFFFFFFu);
        EXPECT_EQ(call.resume_handle, i);  // each call passes on the handle of the one before
    }
    EXPECT_EQ(accounts.buffers_given(), 3u);
    EXPECT_EQ(accounts.buffers_outstanding(), 0u);
    EXPECT_TRUE(accounts.bad_frees.empty());
    EXPECT_TRUE(record().message_boxes.empty());
}

TEST_F(ResetTest, EnumerationFailuresKeepWhatCameBefore) {
    struct Case {
        platform::NetStatus status;
        bool box;
    };
    const Case cases[] = {{1722, true}, {2351, true}, {5, false}, {53, false}, {1219, false},
                          {2221, false}, {124, false}};
    for (const Case &c : cases) {
        for (bool with_buffer : {false, true}) {
            for (bool first_fails : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.status << " buffer " << with_buffer
                                                << " first " << first_fails);
                ui::headless::install();
                accounts.enum_calls.clear();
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

TEST_F(ResetTest, ServerFieldIsUsedUpTo63Characters) {
    const std::string eighty(80, 's');
    accounts.portions = {{{user("alice")}}};
    run_users([&](DialogDriver &d) {
        d.set_text(IDC_SERVER, eighty);
        d.click(IDC_LOAD_USERS);
        d.set_text(IDC_SERVER, "");
        d.click(IDC_LOAD_USERS);
        d.set_text(IDC_SERVER, std::string(400, 'x'));  // more than m_server holds
        d.click(IDC_LOAD_USERS);
    });
    ASSERT_EQ(accounts.enum_calls.size(), 4u);
    EXPECT_EQ(accounts.enum_calls[1].server, W(eighty.substr(0, 63)));
    EXPECT_EQ(accounts.enum_calls[2].server, W(""));  // the local computer
    EXPECT_EQ(accounts.enum_calls[3].server, W(std::string(63, 'x')));
}

TEST_F(ResetTest, ServerNameThatIsNoTextOfTheCodePageIsInvalid) {
    accounts.portions = {{{user("alice")}}};
    accounts.invalid_ansi_bytes = {0x81};
    run_users([&](DialogDriver &d) {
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

TEST_F(ResetTest, ZeroAccountsGiveAnEmptyList) {
    for (bool with_buffer : {true, false}) {
        ui::headless::install();
        accounts.portions = {{{}, platform::nerr_success, with_buffer}};
        run_users([&](DialogDriver &d) {
            EXPECT_TRUE(listed(d).empty());
            d.click_item(IDC_USER_LIST, -1);
            EXPECT_FALSE(d.enabled(IDC_RENEW_CREDENTIAL));
            d.click(IDC_RENEW_CREDENTIAL);
        });
        EXPECT_EQ(record().dialogs_opened, std::vector<unsigned>{102});
        EXPECT_TRUE(record().message_boxes.empty());
        EXPECT_EQ(accounts.buffers_outstanding(), 0u);
    }
}

TEST_F(ResetTest, NamesAreListedInTheAnsiCodePage) {
    accounts.portions = {{{user("Jörg"), user("€uro"), user("Łukasz"), user("a😀b"),
                           user(std::string(300, 'n'))}}};
    run_users([&](DialogDriver &d) {
        EXPECT_EQ(listed(d), (std::vector<std::string>{"J\xF6rg", "\x80uro", "?ukasz", "a??b",
                                                       std::string(127, 'n')}));
    });
}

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
        d.click(IDC_LOAD_USERS);           // a load clears the selection
        EXPECT_FALSE(d.enabled(IDC_RENEW_CREDENTIAL));
        EXPECT_EQ(listed(d).size(), 2u);
    });
    EXPECT_EQ(record().dialogs_opened, std::vector<unsigned>{102});
}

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

TEST_F(ResetTest, ResetDialogGetsTheServerOfTheLastLoad) {
    accounts.portions = {{{user("alice")}}};
    std::vector<std::string> accounts_shown;
    run_users(
        [&](DialogDriver &d) {
            d.set_text(IDC_SERVER, "\\\\srv");
            d.click(IDC_LOAD_USERS);
            d.set_text(IDC_SERVER, "elsewhere");  // typed, not loaded
            d.activate_item(IDC_USER_LIST, 0);
            d.set_text(IDC_SERVER, "");
            d.click(IDC_LOAD_USERS);
            d.activate_item(IDC_USER_LIST, 0);
        },
        [&](DialogDriver &r) {
            accounts_shown.push_back(r.text(IDC_USER_NAME));
            submit(r, strong_password);
        });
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
    EXPECT_EQ(record().dialog_results, (std::vector<std::intptr_t>{ui::id_ok, ui::id_cancel}));
    EXPECT_EQ(accounts.enum_calls.size(), 1u);
}

}  // namespace
