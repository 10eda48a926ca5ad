#include "reset_fixture.h"

#include "engine/check.h"
#include "tests/common/scratch_folder.h"

#include <cstdio>
#include <cstring>

namespace {

// The reason the engine itself gives for a password of this account.
std::string reason_for(const PolicyParams &params, const std::string &account,
                       const std::string &password) {
    AccountInfo info{account.c_str(), "", ""};
    const char *reason = check_quality(&params.quality, password.c_str(), nullptr, &info);
    // An empty string means that the password was accepted, so a test that expects a refusal has
    // to rule it out first.
    return reason != nullptr ? reason : "";
}

// Splits at each CR LF and wants the last line closed too. For "a-1\r\nb-2\r\n" start moves from 0
// to 5 to 10, the size of the text; an unclosed rest would leave start short of it, failing the
// check and staying out of the result.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "the text ends with a line break";
    return lines;
}

void expect_box(const MessageBoxRecord &box, const std::string &text, const std::string &caption) {
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(box.caption, caption);
    EXPECT_EQ(box.type, ui::mb_icon_error | ui::mb_ok);
    // 129 is the template of the dialog itself, so the box belongs to the dialog and not to some
    // other window.
    EXPECT_EQ(box.owner_template, 129u);
}

TEST_F(ResetTest, ResetDialogShowsTheAccountAndFourPassphrases) {
    std::string first;
    run_reset("corp.example.com", "alice", [&](DialogDriver &d) {
        EXPECT_EQ(d.text(IDC_USER_NAME), "corp.example.com\\alice");
        first = d.text(IDC_PASSPHRASES);
        std::vector<std::string> lines = lines_of(first);
        // Inside a script, ASSERT leaves the lambda only: the dialog run and the checks after it
        // still go on.
        ASSERT_EQ(lines.size(), 4u);
        for (const std::string &p : lines) {
            // 81 bits: five words and four separators, at most 34 characters.
            EXPECT_GE(p.size(), 19u);
            // Without the four separators the bounds leave 15 to 30 characters, three to six for
            // each of the five words on average.
            EXPECT_LE(p.size(), 34u);
            EXPECT_EQ(p.find_first_of(" \r\n"), std::string::npos);
        }
        EXPECT_TRUE(d.control(ui::id_ok).themed_button);
        EXPECT_TRUE(d.control(ui::id_cancel).themed_button);
        d.click(IDC_GENERATE_PASSPHRASE);
        std::vector<std::string> again = lines_of(d.text(IDC_PASSPHRASES));
        ASSERT_EQ(again.size(), 4u);
        // Each new passphrase is looked for in the whole old text, so one that merely moved to
        // another line is caught as well.
        for (const std::string &p : again)
            EXPECT_EQ(first.find(p), std::string::npos) << "each press gives new passphrases";
        EXPECT_TRUE(d.text(IDC_NEW_PASSWORD).empty());
    });
    EXPECT_EQ(record().icons[129], std::make_pair(ui::headless::icon_handle(132),
                                                  ui::headless::icon_handle(132)));
    EXPECT_TRUE(record().message_boxes.empty());
}

TEST_F(ResetTest, AccountTextIsCutAt512Bytes) {
    CChangePasswordDlg long_server(&params, std::string(600, 's').c_str(), "alice");
    // The 512 bytes include the terminator, which leaves 511 characters. A server of 600 fills
    // them all, so neither the backslash nor the user name fits.
    EXPECT_EQ(std::string(long_server.m_account), std::string(511, 's'));
    CChangePasswordDlg local(&params, "", "alice");
    // An empty server still gives the backslash, so the later split into server and user finds one
    // here too.
    EXPECT_STREQ(local.m_account, "\\alice");
    EXPECT_EQ(local.m_idPassphrases, 1007);
    EXPECT_EQ(local.m_idUserName, 1001);
    EXPECT_EQ(local.m_idNewPassword, 1003);
    EXPECT_EQ(local.m_idConfirmPassword, 1004);
    EXPECT_EQ(local.GetTemplateId(), 129u);
}

TEST_F(ResetTest, NoPassphraseShowsANoteAndTheDialogWorks) {
    params.quality.max = 20;  // below the 34 characters that 81 bits may need
    run_reset("PC1", "alice", [&](DialogDriver &d) {
        EXPECT_EQ(d.text(IDC_PASSPHRASES), reset::no_passphrase_text);
        d.click(IDC_GENERATE_PASSPHRASE);
        EXPECT_EQ(d.text(IDC_PASSPHRASES), reset::no_passphrase_text);
        // At 16 characters this password stays within the maximum of 20 set above, so the policy
        // still takes it.
        submit(d, "Quartz-Nimble-97");
    });
    ASSERT_EQ(accounts.set_info_calls.size(), 1u);
    EXPECT_EQ(accounts.set_info_calls[0].password, W("Quartz-Nimble-97"));
}

TEST_F(ResetTest, MismatchShowsItsBoxAndNeitherChecksNorSets) {
    const std::pair<std::string, std::string> cases[] = {
        {strong_password, "Quartz-Nimble-Harbor-98"},
        {strong_password, "quartz-Nimble-Harbor-97"},  // letter case counts
        {strong_password, ""},
        {"", strong_password},
        {std::string(127, 'a') + "X", std::string(127, 'a') + "Y"},  // unlike after 127
    };
    int boxes = 0;
    for (const auto &[password, confirmation] : cases) {
        record().message_boxes.clear();
        std::intptr_t result = run_reset("PC1", "alice", [&](DialogDriver &d) {
            ui::headless::on_message_box([&](const MessageBoxRecord &) {
                EXPECT_EQ(d.text(IDC_NEW_PASSWORD), password) << "cleared after the box";
                ++boxes;
                return ui::id_ok;
            });
            submit(d, password, confirmation);
            EXPECT_TRUE(d.running());
            EXPECT_EQ(d.text(IDC_NEW_PASSWORD), "");
            EXPECT_EQ(d.text(IDC_CONFIRM_PASSWORD), "");
            ui::headless::on_message_box(nullptr);
        });
        EXPECT_EQ(result, ui::id_cancel);
        ASSERT_EQ(record().message_boxes.size(), 1u);
        expect_box(record().message_boxes[0], reset::mismatch_text, "Password Mismatch");
    }
    EXPECT_EQ(boxes, 5);
    EXPECT_TRUE(accounts.set_info_calls.empty());
}

TEST_F(ResetTest, RefusedPasswordShowsTheReason) {
    struct Case {
        const char *server;
        std::string password;
    };
    const Case cases[] = {
        {"PC1", ""},                  // two empty fields match; the check refuses
        {"PC1", "short"},
        {"PC1", "aaaaaaaaaaaaaaaaaaaaaaaaaa"},
        {"Wintergarden", "Wintergarden2024!"},  // the server part is personal information
    };
    for (const Case &c : cases) {
        record().message_boxes.clear();
        std::string account = std::string(c.server) + "\\alice";
        std::string reason = reason_for(params, account, c.password);
        ASSERT_FALSE(reason.empty()) << c.password;
        run_reset(c.server, "alice", [&](DialogDriver &d) {
            submit(d, c.password);
            EXPECT_TRUE(d.running());
            EXPECT_EQ(d.text(IDC_NEW_PASSWORD), "");
            EXPECT_EQ(d.text(IDC_CONFIRM_PASSWORD), "");
        });
        ASSERT_EQ(record().message_boxes.size(), 1u);
        expect_box(record().message_boxes[0], "Reason: " + reason, "Password policy error");
    }
    EXPECT_TRUE(accounts.set_info_calls.empty());
}

TEST_F(ResetTest, AcceptedPasswordIsSetExactlyAsTypedAndTheDialogCloses) {
    std::intptr_t result = run_reset("PC1", "alice", [&](DialogDriver &d) {
        submit(d, strong_password);
        EXPECT_FALSE(d.running());
    });
    EXPECT_EQ(result, ui::id_ok);
    // It says so, from the dialog, before the dialog closes.
    ASSERT_EQ(record().message_boxes.size(), 1u);
    const MessageBoxRecord &done = record().message_boxes[0];
    EXPECT_EQ(done.text, "The password of PC1\\alice has been changed.");
    EXPECT_EQ(done.caption, "Password Changed");
    EXPECT_EQ(done.type, ui::mb_icon_information | ui::mb_ok);
    EXPECT_EQ(done.owner_template, 129u);
    ASSERT_EQ(accounts.set_info_calls.size(), 1u);
    const FakeAccounts::SetInfoCall &call = accounts.set_info_calls[0];
    EXPECT_EQ(call.server, W("PC1"));
    EXPECT_EQ(call.user, W("alice"));
    EXPECT_EQ(call.level, 1003u);  // the new password only: the old one is never asked for
    EXPECT_EQ(call.password, W(strong_password));
    EXPECT_FALSE(call.parameter_error_asked);
}

TEST_F(ResetTest, PasswordLongerThan127CharactersIsRefusedNeverCut) {
    // Random-looking, so that the check accepts its first 127 characters: a cut password
    // would be judged good and set, though it is not what was typed.
    std::string typed;
    const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789-_!$&*+=";
    unsigned state = 12345;
    while (typed.size() < 1000) {
        state = state * 1103515245u + 12345u;
        typed += alphabet[(state >> 16) % (sizeof alphabet - 1)];
    }
    ASSERT_EQ(reason_for(params, "PC1\\alice", typed.substr(0, 127)), "");
    for (const std::size_t length : {128u, 150u, 1000u}) {
        record().message_boxes.clear();
        const std::intptr_t result = run_reset("PC1", "alice", [&](DialogDriver &d) {
            submit(d, typed.substr(0, length));
            EXPECT_TRUE(d.running());
            EXPECT_EQ(d.text(IDC_NEW_PASSWORD), "");
            EXPECT_EQ(d.text(IDC_CONFIRM_PASSWORD), "");
        });
        EXPECT_EQ(result, ui::id_cancel) << length;
        ASSERT_EQ(record().message_boxes.size(), 1u) << length;
        expect_box(record().message_boxes[0], reset::too_long_password_text,
                   "Password policy error");
    }
    EXPECT_TRUE(accounts.set_info_calls.empty());
    // 127 characters are set in full.
    run_reset("PC1", "alice", [&](DialogDriver &d) { submit(d, typed.substr(0, 127)); });
    ASSERT_EQ(accounts.set_info_calls.size(), 1u);
    EXPECT_EQ(accounts.set_info_calls[0].password, W(typed.substr(0, 127)));
}

TEST_F(ResetTest, SettingFailuresShowTheirMessageAndKeepTheDialogOpen) {
    struct Case {
        platform::NetStatus status;
        std::string text;
        const char *caption;
    };
    const std::string unknown = reset::unknown_error_text;
    const Case cases[] = {
        {5, reset::access_denied_text, "Error setting password"},
        {86, reset::bad_old_password_text, "Bad old password"},
        {2245, reset::too_short_text, "Password policy error"},
        // Any other result with the system's text for it, or its number where there is none.
        {53, unknown + "\n\nThe system says: The network path was not found. (error 53)",
         "Error setting password"},
        {2221, unknown + "\n\nThe system says: error 2221", "Error setting password"},
        {0xFFFFFFFFu, unknown + "\n\nThe system says: error 4294967295", "Error setting password"},
    };
    for (const Case &c : cases) {
        ui::headless::install();
        accounts.set_info_calls.clear();
        accounts.set_info_results = {c.status};
        std::intptr_t result = run_reset("PC1", "alice", [&](DialogDriver &d) {
            submit(d, strong_password);
            EXPECT_TRUE(d.running());
            EXPECT_EQ(d.text(IDC_NEW_PASSWORD), "");
            EXPECT_EQ(d.text(IDC_CONFIRM_PASSWORD), "");
            ASSERT_EQ(record().message_boxes.size(), 1u);
            expect_box(record().message_boxes[0], c.text, c.caption);
            // The next try starts in the first password field.
            EXPECT_EQ(d.focused(), static_cast<unsigned>(IDC_NEW_PASSWORD));
            submit(d, "Another-Strong-Phrase-42");  // a second try, which the server takes
            EXPECT_FALSE(d.running());
        });
        EXPECT_EQ(result, ui::id_ok);
        ASSERT_EQ(accounts.set_info_calls.size(), 2u);
        EXPECT_EQ(accounts.set_info_calls[1].password, W("Another-Strong-Phrase-42"));
    }
}

TEST_F(ResetTest, AccountIsSplitAtTheLastBackslash) {
    struct Case {
        const char *server, *user_name;
        const char *wide_server;
    };
    // The dialog joins server and user with a backslash and later splits them again. "a\b\dave"
    // must give "a\b" and "dave"; a split at the first backslash would give "a" and "b\dave", and
    // for \\srv it would leave the server empty.
    const Case cases[] = {
        {"PC1", "alice", "PC1"},
        {"", "alice", ""},
        {"corp.example.com", "bob", "corp.example.com"},
        {"\\\\srv", "carol", "\\\\srv"},  // the form NetUserEnum accepts
        {"a\\b", "dave", "a\\b"},
    };
    for (const Case &c : cases) {
        accounts.set_info_calls.clear();
        run_reset(c.server, c.user_name, [&](DialogDriver &d) { submit(d, strong_password); });
        ASSERT_EQ(accounts.set_info_calls.size(), 1u) << c.server;
        EXPECT_EQ(accounts.set_info_calls[0].server, W(c.wide_server));
        EXPECT_EQ(accounts.set_info_calls[0].user, W(c.user_name));
    }
}

// The names arrive as 8-bit text and go out as wide text, so the byte 0xF6 has to reach the call
// as ö. The password takes no such way: it is wide from the field to the call.
TEST_F(ResetTest, NamesAreConvertedWithTheAnsiCodePage) {
    // Windows-1252: 0xE9 and 0xF6 are é and ö.
    run_reset("Serv\xE9r", "J\xF6rg", [&](DialogDriver &d) { submit(d, strong_password); });
    ASSERT_EQ(accounts.set_info_calls.size(), 1u);
    EXPECT_EQ(accounts.set_info_calls[0].server, W("Servér"));
    EXPECT_EQ(accounts.set_info_calls[0].user, W("Jörg"));
}

// The policy judges the password in the code page, so it must see there exactly what is set.
TEST_F(ResetTest, PasswordsAreJudgedInTheCodePageAndSetExactlyAsTyped) {
    const ScratchFolder scratch("reset-deny");
    const std::string deny = scratch.path("deny.txt");
    // Binary mode keeps the line end as a single LF on Windows too.
    std::FILE *f = std::fopen(deny.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("Gr\xFCn-\x80uro-Harbor-97\n", f);  // Windows-1252: ü and the euro sign
    // Closing writes out the buffered line, which has to be in the file before the policy reads
    // the list.
    std::fclose(f);
    params.quality.denylist = strdup(deny.c_str());

    run_reset("PC1", "alice", [&](DialogDriver &d) {
        submit(d, "Grün-€uro-Harbor-97");  // exactly the line of the list, in the code page
        ASSERT_EQ(record().message_boxes.size(), 1u);
        expect_box(record().message_boxes[0], "Reason: is in deny list", "Password policy error");
        // One digit away from the listed line, so the policy accepts it. The ü and the euro sign
        // must then arrive in the call as typed, not as their code page bytes.
        submit(d, "Grün-€uro-Harbor-98");
        EXPECT_FALSE(d.running());
    });
    ASSERT_EQ(accounts.set_info_calls.size(), 1u);
    EXPECT_EQ(accounts.set_info_calls[0].password, W("Grün-€uro-Harbor-98"));
}

TEST_F(ResetTest, PasswordsTheCodePageCannotHoldAreRefusedAndNothingIsSet) {
    // Windows-1252 has none of Ł, 😀 and Ω. With a mark put in their place the policy would judge a
    // different text from the one that is set, so the dialog refuses before the policy can give a
    // reason.
    for (const char *password : {"Łukasz-Harbor-97", "Quartz-😀-Nimble-97", "Ω"}) {
        SCOPED_TRACE(password);
        record().message_boxes.clear();
        run_reset("PC1", "alice", [&](DialogDriver &d) {
            submit(d, password);
            EXPECT_TRUE(d.running());
            EXPECT_EQ(d.wide_text(IDC_NEW_PASSWORD), W(""));
            EXPECT_EQ(d.wide_text(IDC_CONFIRM_PASSWORD), W(""));
        });
        ASSERT_EQ(record().message_boxes.size(), 1u);
        expect_box(record().message_boxes[0], reset::unrepresentable_password_text,
                   "Password policy error");
    }
    // Alike in the code page, different as typed: no match.
    record().message_boxes.clear();
    run_reset("PC1", "alice", [&](DialogDriver &d) {
        submit(d, "Ł-Quartz-Nimble-97", "?-Quartz-Nimble-97");
    });
    ASSERT_EQ(record().message_boxes.size(), 1u);
    // Each of these two would be refused if converted, or would match if compared after
    // conversion. The mismatch box therefore shows that the wide texts are compared first.
    EXPECT_EQ(record().message_boxes[0].caption, "Password Mismatch");
    EXPECT_TRUE(accounts.set_info_calls.empty());
}

TEST_F(ResetTest, PasswordGoesToTheControllerGiven) {
    const ui::WideString controller = W("\\\\dc1.corp.example.com");
    // The script has to be in place before DoModal, which runs it. The dialog is built by hand
    // here because the controller is an argument of its constructor.
    ui::headless::on_dialog([&](DialogDriver &d) { submit(d, strong_password); });
    CChangePasswordDlg dialog(&params, "corp.example.com", "alice", controller.c_str());
    EXPECT_EQ(dialog.DoModal(), ui::id_ok);
    ASSERT_EQ(accounts.set_info_calls.size(), 1u);
    // The domain in the account text does not decide where the call goes when a controller is
    // given; the user name still comes from that text.
    EXPECT_EQ(accounts.set_info_calls[0].server, controller);
    EXPECT_EQ(accounts.set_info_calls[0].user, W("alice"));
}

TEST_F(ResetTest, UnrepresentableNamesAndTextsAreRefused) {
    // A listed name with a character the code page lacks: "?ukasz" is not the account.
    run_reset("PC1", "?ukasz", [&](DialogDriver &d) {
        // The names are looked at after the password has been judged, so it takes a strong
        // password to get as far as their box.
        submit(d, strong_password);
        EXPECT_TRUE(d.running());
        EXPECT_EQ(d.text(IDC_NEW_PASSWORD), "");
    });
    ASSERT_EQ(record().message_boxes.size(), 1u);
    expect_box(record().message_boxes[0], reset::unrepresentable_user_text, "Error setting password");

    // Bytes that are no text of the code page.
    record().message_boxes.clear();
    // From here on the fake fails to convert text with this byte, so the name yields no wide text
    // at all, unlike the question mark above, which converts but is refused.
    accounts.invalid_ansi_bytes = {0x81};
    run_reset("PC1", "al\x81ice", [&](DialogDriver &d) {
        submit(d, strong_password);
        EXPECT_TRUE(d.running());
        EXPECT_EQ(d.text(IDC_CONFIRM_PASSWORD), "");
    });
    ASSERT_EQ(record().message_boxes.size(), 1u);
    expect_box(record().message_boxes[0], reset::unconvertible_text, "Error setting password");
    EXPECT_TRUE(accounts.set_info_calls.empty());
}

// The two buffers of the typed texts (128 wide characters) and the password as the policy
// judged it are wiped after they were filled and before any box shows, on every path, a
// success too. The buffers zero themselves when they are made: only a wipe after the text
// went in counts.
TEST_F(ResetTest, PasswordBuffersAreWipedOnEveryPath) {
    // 127 characters, one more to tell a longer password, and the end.
    constexpr std::size_t typed_bytes = 129 * sizeof(ui::WideChar);
    struct Case {
        const char *name;
        std::string user_name, password, confirmation;
        platform::NetStatus status;
        bool judged;  // the password reached the conversion for the policy
        bool set;     // and the call
    };
    const Case cases[] = {
        {"mismatch", "alice", strong_password, "other", 0, false, false},
        {"too long", "alice", std::string(150, 'q'), std::string(150, 'q'), 0, false, false},
        {"outside the code page", "alice", "Łukasz-Harbor-97", "Łukasz-Harbor-97", 0, true, false},
        {"refused", "alice", "short", "short", 0, true, false},
        {"unrepresentable", "?ukasz", strong_password, strong_password, 0, true, false},
        {"2245", "alice", strong_password, strong_password, 2245, true, true},
        {"unknown", "alice", strong_password, strong_password, 1, true, true},
        {"success", "alice", strong_password, strong_password, 0, true, true},
    };
    struct Filled {
        const void *buffer;
        std::size_t bytes;
        std::size_t wipes_before;  // wipes().size() when it was filled
        const char *what;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ui::headless::install();
        accounts.set_info_calls.clear();
        accounts.wide_conversions.clear();
        accounts.set_info_results = {c.status};
        std::vector<Filled> filled;
        ui::headless::on_text_read([&](unsigned id, const void *buffer, std::size_t bytes) {
            if (id == IDC_NEW_PASSWORD || id == IDC_CONFIRM_PASSWORD)
                filled.push_back({buffer, bytes, wipes().size(),
                                  id == IDC_NEW_PASSWORD ? "the typed password" : "the confirmation"});
        });
        accounts.on_wide_conversion = [&](const FakeAccounts::WideConversion &conversion) {
            filled.push_back({conversion.out, conversion.capacity, wipes().size(), "the judged copy"});
        };
        int boxes = 0;
        ui::headless::on_message_box([&](const MessageBoxRecord &) {
            ++boxes;
            EXPECT_EQ(filled.size(), c.judged ? 3u : 2u);
            for (const Filled &f : filled) {
                EXPECT_EQ(f.bytes, f.what[4] == 'j' ? f.bytes : typed_bytes) << f.what;
                EXPECT_TRUE(was_wiped_since(f.buffer, f.bytes, f.wipes_before))
                    << f.what << " still holds the password when the box shows";
            }
            return ui::id_ok;
        });
        run_reset("PC1", c.user_name.c_str(), [&](DialogDriver &d) { submit(d, c.password, c.confirmation); });
        accounts.on_wide_conversion = nullptr;
        EXPECT_EQ(boxes, 1);  // a refusal's reason, or the success
        ASSERT_EQ(accounts.set_info_calls.size(), c.set ? 1u : 0u);
        ASSERT_EQ(accounts.wide_conversions.size(), c.judged ? 1u : 0u);
        if (c.set) {
            // What was set is the typed buffer itself: no copy of it was made.
            EXPECT_EQ(accounts.set_info_calls[0].password_buffer, accounts.wide_conversions.back().source);
        }
    }
}

}  // namespace
