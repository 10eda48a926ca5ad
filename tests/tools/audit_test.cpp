// tolvanic audit on a small export with every kind of finding and of line that is not an
// account line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/tools/run_tool.h"

namespace {

// NT hashes: of "password" (in the filter below), of the empty password, and of one password
// that three accounts share.
const std::string breached = "8846f7eaee8fb117ad06bdd830b7586c";
const std::string empty = "31d6cfe0d16ae931b73c59d7e0c089c0";
const std::string shared = "6f2e1b6ab2d5d1fcd46cfa19c1b2a7e2";
// Stands in one valid account line only (eve), so it forms no group; its other uses are in lines
// that are refused for another reason.
const std::string own = "0cb6948805f797bf2a82807973b89537";
const std::string no_lm = "aad3b435b51404eeaad3b435b51404ee";
const std::string lm = "e52cac67419a9a224a3b108f3fa6cb6d";

const std::string export_text =
    "Administrator:500:" + no_lm + ":" + breached + ":::\n"              // 1 in the filter
    "CORP\\guest:501:" + no_lm + ":" + empty + ":::\r\n"                 // 2 empty password
    "CORP\\alice:1104:" + lm + ":" + shared + ":::\n"                   // 3 LM hash, shares
    "\n"                                                                 // 4 blank
    "bob:" + shared + "\n"                                               // 5 shares
    "carol:1106:NO PASSWORD*********************:" + shared + ":::\n"   // 6 shares
    "dave:1107:" + no_lm + ":NO PASSWORD*********************:::\n"     // 7 no NT hash
    "eve:1108:" + no_lm + ":" + own + ":comment:home:\n"                 // 8 nothing found
    "no colons in this line\n"                                           // 9 one field
    "frank:11x8:" + no_lm + ":" + own + ":::\n"                          // 10 RID
    "grace:1109:" + no_lm + ":" + own.substr(0, 31) + "Z:::\n"           // 11 NT hash
    "heidi:1110:" + lm.substr(1) + ":" + own + ":::\n"                   // 12 LM hash
    "ivan:1111:" + no_lm + "\n"                                          // 13 three fields
    + std::string(70000, 's') + ":" + own + "\n"                         // 14 too long
    "j\x1b[2Jd\xc3\xa9:" + lm + "\n";                                    // 15 odd name

// Gives each test its own scratch folder with a filter of two passwords and the export above. The
// tests run the real program through audit() and compare its exit code and whole output.
class Audit : public ::testing::Test {
protected:
    void SetUp() override {
        // The filter comes from the tool's own build command with its default hash type, which
        // audit accepts. A fatal failure here keeps the test body from running without a filter.
        ASSERT_EQ(run_tool({"filter", "build", scratch.path("breach.tvk")}, scratch.folder(),
                           std::string("hunter2\npassword\n"))
                      .exit_code,
                  0);
        export_path = scratch.write("export.txt", export_text);
    }
    // Puts the subcommand in front of the arguments and runs in the scratch folder. A test either
    // names the export as an argument or passes its text as `input`. Only standard output goes
    // through without_cr; standard error stays as the tool wrote it.
    ToolRun audit(std::vector<std::string> arguments, const std::string &input = "") {
        arguments.insert(arguments.begin(), "audit");
        ToolRun r = run_tool(arguments, scratch.folder(), input);
        r.out = without_cr(r.out);
        return r;
    }

    ScratchFolder scratch{"audit"};
    std::string export_path;
};

TEST_F(Audit, TextReport) {
    ToolRun r = audit({"--filter", scratch.path("breach.tvk"), export_path});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out,
              "line 1: Administrator: password in the filter\n"
              "line 2: CORP\\guest: empty password\n"
              "line 3: CORP\\alice: stores an LM hash\n"
              "line 7: dave: no NT hash in the export\n"
              "line 9: not an account line: one field where user:rid:LM:NT::: or user:NT is expected\n"
              "line 10: not an account line: the RID (field 2) is not a decimal number\n"
              "line 11: not an account line: the NT hash (field 4) is not 32 hexadecimal digits\n"
              "line 12: not an account line: the LM hash (field 3) is not 32 hexadecimal digits\n"
              "line 13: not an account line: 3 fields where user:rid:LM:NT::: or user:NT is expected\n"
              "line 14: not an account line: longer than 64 KiB\n"
              "group 1: 3 accounts share one password: CORP\\alice (line 3), bob (line 5), carol (line 6)\n"
              "accounts: 8 in 15 lines (6 not account lines)\n"
              "in the filter: 1 (" + scratch.path("breach.tvk") + ")\n"
              "empty password: 1\n"
              "sharing a password: 3 accounts in 1 group\n"
              "storing an LM hash: 1\n"
              "without an NT hash: 1\n");
    // No hash and nothing of a bad line's text, unless hashes are asked for.
    for (const std::string &secret : {breached, empty, shared, own, lm, std::string("colons")})
        EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
    // No filter this time, so the same export also shows that the summary says the check was not
    // made instead of claiming 0 matches.
    ToolRun shown = audit({"--show-hashes", export_path});
    EXPECT_NE(shown.out.find("line 2: CORP\\guest: empty password (NT " + empty + ")\n"), std::string::npos)
        << shown.out;
    EXPECT_NE(shown.out.find("share one password (NT " + shared + "):"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("in the filter: not checked (no --filter)\n"), std::string::npos);
}

TEST_F(Audit, JsonReport) {
    // The same export, now from standard input, must give the same findings as the text report.
    // Bad lines have a reason and no account key, so no part of their text is repeated.
    ToolRun r = audit({"--json", "--filter", scratch.path("breach.tvk")}, export_text);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out,
              "{\"findings\": [\n"
              "  {\"line\": 1, \"account\": \"Administrator\", \"finding\": \"in_filter\"},\n"
              "  {\"line\": 2, \"account\": \"CORP\\\\guest\", \"finding\": \"empty_password\"},\n"
              "  {\"line\": 3, \"account\": \"CORP\\\\alice\", \"finding\": \"lm_hash\"},\n"
              "  {\"line\": 7, \"account\": \"dave\", \"finding\": \"no_nt_hash\"},\n"
              "  {\"line\": 9, \"finding\": \"bad_line\", \"reason\": \"one field where user:rid:LM:NT::: or user:NT is expected\"},\n"
              "  {\"line\": 10, \"finding\": \"bad_line\", \"reason\": \"the RID (field 2) is not a decimal number\"},\n"
              "  {\"line\": 11, \"finding\": \"bad_line\", \"reason\": \"the NT hash (field 4) is not 32 hexadecimal digits\"},\n"
              "  {\"line\": 12, \"finding\": \"bad_line\", \"reason\": \"the LM hash (field 3) is not 32 hexadecimal digits\"},\n"
              "  {\"line\": 13, \"finding\": \"bad_line\", \"reason\": \"3 fields where user:rid:LM:NT::: or user:NT is expected\"},\n"
              "  {\"line\": 14, \"finding\": \"bad_line\", \"reason\": \"longer than 64 KiB\"}\n"
              "],\n"
              "\"sharing_groups\": [\n"
              "  {\"accounts\": [{\"line\": 3, \"account\": \"CORP\\\\alice\"}, {\"line\": 5, \"account\": \"bob\"}, "
              "{\"line\": 6, \"account\": \"carol\"}]}\n"
              "],\n"
              "\"summary\": {\"lines\": 15, \"accounts\": 8, \"bad_lines\": 6, \"filter\": \"" +
                  json_text(scratch.path("breach.tvk")) +
                  "\", \"in_filter\": 1, \"empty_password\": 1, \"sharing_accounts\": 3, "
                  "\"sharing_groups\": 1, \"lm_hash\": 1, \"without_nt_hash\": 1}}\n");
}

// Groups of two are groups too: each pair that shares a password is its own group, after any
// larger one, in the order their first accounts stand; an account alone is in none.
TEST_F(Audit, TwoAccountsSharingAPasswordMakeAGroup) {
    const std::string second = "0123456789abcdef0123456789abcdef";
    const std::string text = "ann:" + second + "\n"      // 1 pair with line 4
                             "ben:" + shared + "\n"      // 2 three with lines 3, 5
                             "cat:" + shared + "\n"      // 3
                             "dan:" + second + "\n"      // 4
                             "eve:" + shared + "\n"      // 5
                             "fay:" + own + "\n";        // 6 alone
    ToolRun r = audit({}, text);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.out.find("group 1: 3 accounts share one password: ben (line 2), cat (line 3), "
                         "eve (line 5)\n"
                         "group 2: 2 accounts share one password: ann (line 1), dan (line 4)\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("fay"), std::string::npos) << r.out;
    ToolRun json = audit({"--json"}, "ann:" + second + "\ndan:" + second + "\n");
    EXPECT_EQ(json.exit_code, 1) << json.err;
    EXPECT_NE(json.out.find("\"sharing_groups\": [\n  {\"accounts\": [{\"line\": 1, \"account\": "
                            "\"ann\"}, {\"line\": 2, \"account\": \"dan\"}]}\n]"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"sharing_accounts\": 2, \"sharing_groups\": 1"), std::string::npos)
        << json.out;
}

// Names are shown with their control characters escaped, in text and in JSON.
TEST_F(Audit, OddNamesAreEscaped) {
    const std::string text = "j\x1b[2Jd\xc3\xa9:" + shared + "\nk\x01:" + shared + "\n";
    ToolRun plain = audit({}, text);
    EXPECT_EQ(plain.out.find('\x1b'), std::string::npos);
    EXPECT_NE(plain.out.find("j\\x1b[2Jd\xc3\xa9 (line 1), k\\x01 (line 2)"), std::string::npos) << plain.out;
    ToolRun json = audit({"--json"}, text);
    EXPECT_NE(json.out.find("\"account\": \"j\\u001b[2Jd\xc3\xa9\"}, {\"line\": 2, \"account\": \"k\\u0001\"}"),
              std::string::npos)
        << json.out;
}

// C1 controls reach no terminal either: U+0080 to U+009F in UTF-8, and raw 0x80 to 0x9F bytes
// (0x9B is CSI to a terminal that reads 8-bit text); other 8-bit letters stay.
TEST_F(Audit, C1ControlsAreEscaped) {
    const std::string text = "a\xc2\x9b" "2J:" + shared + "\nb\x9b" "2J\xf6:" + shared + "\n";
    ToolRun plain = audit({}, text);
    EXPECT_NE(plain.out.find("a\\xc2\\x9b2J (line 1), b\\x9b2J\xf6 (line 2)"), std::string::npos)
        << plain.out;
    for (char c1 : {'\x9b', '\x85'})
        EXPECT_EQ(plain.out.find(c1), std::string::npos);
    ToolRun json = audit({"--json"}, text);
    EXPECT_NE(json.out.find("\"a\\u009b2J\"}, {\"line\": 2, \"account\": \"b\\u009b2J\\u00f6\""),
              std::string::npos)
        << json.out;
}

// Lines are read by the policy loader's rule: a NUL byte or a lone CR refuses the line (a
// CR-only export is one refused line, not one account and "anything after the NT hash");
// a UTF-8 byte-order mark is no part of the first name; UTF-16 is refused as a whole.
TEST_F(Audit, LinesByTheLineRule) {
    const std::string line1 = "alice:1:" + no_lm + ":" + shared + ":::";
    const std::string line2 = "bob:2:" + no_lm + ":" + shared + ":::";
    ToolRun cr_only = audit({}, line1 + "\r" + line2 + "\r");
    EXPECT_EQ(cr_only.exit_code, 1);
    EXPECT_EQ(cr_only.out.rfind("line 1: not an account line: Line holds a carriage return that "
                                "does not end it\naccounts: 0 in 1 lines (1 not account lines)\n", 0),
              0u)
        << cr_only.out;
    ToolRun nul = audit({}, line1 + std::string(1, '\0') + "x\n" + line2 + "\r\r\n");
    EXPECT_NE(nul.out.find("line 1: not an account line: Line holds a NUL byte\n"), std::string::npos)
        << nul.out;
    EXPECT_NE(nul.out.find("accounts: 1 in 2 lines"), std::string::npos) << nul.out;

    ToolRun bom = audit({}, "\xEF\xBB\xBF" + line1 + "\r\n" + line2 + "\r\n");
    EXPECT_NE(bom.out.find("group 1: 2 accounts share one password: alice (line 1), bob (line 2)\n"),
              std::string::npos)
        << bom.out;

    std::string utf16 = "\xFF\xFE";
    for (char c : line1 + "\r\n")
        utf16 += std::string{c, '\0'};
    ToolRun wide = audit({}, utf16);
    EXPECT_EQ(wide.exit_code, 2);
    EXPECT_EQ(wide.out, "");
    EXPECT_NE(wide.err.find("UTF-16"), std::string::npos) << wide.err;
}

// "LM:NT" has no account: the LM hash is never shown as a name. An account listed twice (two
// exports one after the other, or a name in other capitals) shares a password with no one.
TEST_F(Audit, NoHashAsANameAndNoAccountSharingWithItself) {
    ToolRun r = audit({}, lm + ":" + shared + "\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out.find(lm), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("line 1: not an account line: field 1 is 32 hexadecimal digits"),
              std::string::npos)
        << r.out;
    const std::string twice = "CORP\\alice:1104:" + no_lm + ":" + shared + ":::\n"
                              "bob:" + own + "\n"
                              "corp\\ALICE:1104:" + no_lm + ":" + shared + ":::\n"
                              "bob:" + own + "\n";
    r = audit({}, twice);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.find("share"), std::string::npos) << r.out;
    r = audit({}, twice + "carol:" + shared + "\n");
    EXPECT_NE(r.out.find("group 1: 2 accounts share one password: CORP\\alice (line 1), carol (line 5)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("sharing a password: 2 accounts in 1 group"), std::string::npos) << r.out;
}

TEST_F(Audit, ExitCodes) {
    // Two accounts in the two accepted forms, with different hashes: nothing to report gives 0,
    // and so does an empty export. Findings or bad lines give 1, even a single bad line. An export
    // or filter that cannot be opened gives 2, so a script can tell a finding from a run that did
    // not happen.
    EXPECT_EQ(audit({}, "eve:" + own + "\nfay:1:" + no_lm + ":" + shared + ":::\n").exit_code, 0);
    EXPECT_EQ(audit({}, "").exit_code, 0);
    EXPECT_EQ(audit({}, "just one bad line\n").exit_code, 1);
    EXPECT_EQ(audit({scratch.path("missing.txt")}).exit_code, 2);
    EXPECT_EQ(audit({"--filter", scratch.path("missing.tvk")}, "eve:" + own + "\n").exit_code, 2);
    // A filter of MD4 digests cannot answer for NT hashes.
    ASSERT_EQ(run_tool({"filter", "build", "--hash-type", "1", scratch.path("md4.tvk")},
                       scratch.folder(), std::string("a\n"))
                  .exit_code,
              0);
    ToolRun md4 = audit({"--filter", scratch.path("md4.tvk")}, "eve:" + own + "\n");
    // The account line is a good one, so the 2 can come only from the filter, and the message must
    // name the hash type that is needed.
    EXPECT_EQ(md4.exit_code, 2);
    EXPECT_NE(md4.err.find("hash type 2"), std::string::npos) << md4.err;
}

}  // namespace

namespace {

// Lookups go in batches: findings still come in the export's order, across batches and
// around lines that report at once (bad lines, LM hashes of accounts not looked up).
TEST_F(Audit, FindingsInTheExportsOrderAcrossBatches) {
    std::string text, expected;
    for (int i = 1; i <= 700; ++i) {
        const std::string n = std::to_string(i);
        char own_hash[33];
        std::snprintf(own_hash, sizeof own_hash, "%08x%024x", i, 7);
        const bool in_filter = i % 7 == 0, stores_lm = i % 11 == 0;
        if (i % 97 == 0) {
            text += "broken line " + n + "\n";
            expected += "line " + n + ": not an account line: one field where user:rid:LM:NT::: "
                        "or user:NT is expected\n";
            continue;
        }
        const bool empty_password = i % 101 == 0;
        text += "user" + n + ":" + n + ":" + (stores_lm ? lm : no_lm) + ":" +
                (empty_password ? empty : in_filter ? breached : std::string(own_hash)) + ":::\n";
        if (empty_password)
            expected += "line " + n + ": user" + n + ": empty password\n";
        else if (in_filter)
            expected += "line " + n + ": user" + n + ": password in the filter\n";
        if (stores_lm)
            expected += "line " + n + ": user" + n + ": stores an LM hash\n";
    }
    ToolRun r = audit({"--filter", scratch.path("breach.tvk")}, text);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const std::size_t groups = r.out.find("group 1:");
    ASSERT_NE(groups, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(0, groups), expected);
}

// An export larger than the audit's windows of lookups and than a sort in one bucket, read
// from a file (its tables sized by the file) and from standard input (sized as they grow):
// the whole report, findings and sharing groups, is what the rules give, worked out here.
TEST_F(Audit, LargeExportReportedInFull) {
    auto hex_of = [](std::uint64_t a, std::uint64_t b) {
        char text[33];
        std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(a),
                      static_cast<unsigned long long>(b));
        return std::string(text);
    };
    auto mixed = [](std::uint64_t x) {  // spread over every bucket
        x += 0x9e3779b97f4a7c15u;
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
        return x ^ (x >> 31);
    };
    std::string text, findings;
    std::map<std::string, std::vector<int>> holders;  // hash: the lines of its accounts
    std::uint64_t accounts = 0, bad = 0, in_filter = 0, empty_count = 0, lm_count = 0;
    const int lines = 150000;
    for (int i = 1; i <= lines; ++i) {
        const std::string n = std::to_string(i);
        if (i % 4999 == 0) {
            text += "broken line " + n + "\n";
            findings += "line " + n + ": not an account line: one field where user:rid:LM:NT::: "
                        "or user:NT is expected\n";
            ++bad;
            continue;
        }
        const bool stores_lm = i % 11 == 0, empty_password = i % 1013 == 0;
        std::string nt = hex_of(mixed(std::uint64_t(i)), mixed(std::uint64_t(i) + lines));
        if (i % 7 == 0)
            nt = breached;
        else if (i % 13 == 0)  // groups of many sizes, some apart only in their last digits
            nt = hex_of(mixed(i % 5), std::uint64_t(i % 97 % (1 + i % 89)));
        if (empty_password)
            nt = empty;
        text += "user" + n + ":" + n + ":" + (stores_lm ? lm : no_lm) + ":" + nt + ":::\n";
        ++accounts;
        lm_count += stores_lm;
        if (empty_password) {
            ++empty_count;
            findings += "line " + n + ": user" + n + ": empty password\n";
        } else {
            holders[nt].push_back(i);
            if (nt == breached) {
                ++in_filter;
                findings += "line " + n + ": user" + n + ": password in the filter\n";
            }
        }
        if (stores_lm)
            findings += "line " + n + ": user" + n + ": stores an LM hash\n";
    }
    std::vector<const std::vector<int> *> groups;
    std::uint64_t sharing = 0;
    for (const auto &held : holders)
        if (held.second.size() > 1) {
            groups.push_back(&held.second);
            sharing += held.second.size();
        }
    std::sort(groups.begin(), groups.end(), [](const std::vector<int> *a, const std::vector<int> *b) {
        return a->size() != b->size() ? a->size() > b->size() : a->front() < b->front();
    });
    std::string expected = findings;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        expected += "group " + std::to_string(g + 1) + ": " + std::to_string(groups[g]->size()) +
                    " accounts share one password:";
        for (std::size_t k = 0; k < groups[g]->size(); ++k) {
            const std::string line = std::to_string((*groups[g])[k]);
            expected += std::string(k == 0 ? " " : ", ") + "user" + line + " (line " + line + ")";
        }
        expected += "\n";
    }
    expected += "accounts: " + std::to_string(accounts) + " in " + std::to_string(lines) + " lines (" +
                std::to_string(bad) + " not account lines)\n";
    const std::string summary = "empty password: " + std::to_string(empty_count) +
                                "\nsharing a password: " + std::to_string(sharing) + " accounts in " +
                                std::to_string(groups.size()) + " groups\nstoring an LM hash: " +
                                std::to_string(lm_count) + "\nwithout an NT hash: 0\n";
    ASSERT_GT(groups.size(), 50u);
    const std::string file = scratch.write("large.txt", text);
    for (bool from_file : {true, false}) {
        ToolRun r = from_file ? audit({"--filter", scratch.path("breach.tvk"), file})
                              : audit({"--filter", scratch.path("breach.tvk")}, text);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        const std::size_t filter_line = r.out.find("in the filter: ");
        ASSERT_NE(filter_line, std::string::npos) << r.err;
        EXPECT_TRUE(r.out.substr(0, filter_line) == expected) << "from a file: " << from_file;
        EXPECT_NE(r.out.find("in the filter: " + std::to_string(in_filter) + " ("), std::string::npos);
        EXPECT_EQ(r.out.substr(r.out.find('\n', filter_line) + 1), summary);
    }
}

}  // namespace

namespace {

// The LDIF that a Samba controller's ldbsearch prints of its own database: records, folded
// lines, base64 values, comments and a referral; disabled and computer accounts told apart.
TEST_F(Audit, SambaDatabaseExport) {
    const std::string ldif =
        "# record 1\n"                                                       // 1
        "dn: CN=Administrator,CN=Users,DC=lab,DC=test\n"                     // 2
        "userAccountControl: 512\n"                                          // 3
        "sAMAccountName: Administrator\n"                                    // 4
        "unicodePwd:: iEb36u6PsRetBr3YMLdYbA==\n"                            // 5 in the filter
        "\n"                                                                 // 6
        "dn: CN=Jos\xc3\xa9,CN=Users,\n"                                     // 7 folded dn
        " DC=lab,DC=test\n"                                                  // 8
        "sAMAccountName:: Sm9zw6k=\n"                                        // 9 base64 name
        "unicodePwd:: by4barLV0fz\n"                                         // 10 folded hash
        " UbPoZwbKn4g==\r\n"                                                 // 11
        "userAccountControl: 514\n"                                          // 12 disabled
        "\n"                                                                 // 13
        "dn: CN=PC1,CN=Computers,DC=lab,DC=test\n"                           // 14
        "sAMAccountName: PC1$\n"                                             // 15
        "userAccountControl: 4096\n"                                         // 16 computer
        "unicodePwd:: by4barLV0fzUbPoZwbKn4g==\n"                            // 17 shares
        "\n"                                                                 // 18
        "dn: CN=Guest,CN=Users,DC=lab,DC=test\n"                             // 19
        "sAMAccountName: Guest\n"                                            // 20
        "userAccountControl: 66082\n"                                        // 21 no hash
        "\n"                                                                 // 22
        "dn: CN=bad1,CN=Users,DC=lab,DC=test\n"                              // 23
        "sAMAccountName: bad1\n"                                             // 24
        "unicodePwd:: by4barLV0fzUbPoZwbKn4g=\n"                             // 25 not base64
        "\n"                                                                 // 26
        "dn: CN=bad2,CN=Users,DC=lab,DC=test\n"                              // 27
        "sAMAccountName: bad2\n"                                             // 28
        "unicodePwd:: MdbP4NFq6TG3PFnX4MCJ\n"                                // 29 15 bytes
        "\n"                                                                 // 30
        "dn: CN=bad3,CN=Users,DC=lab,DC=test\n"                              // 31 no name
        "unicodePwd:: DLaUiAX3l78qgoB5c7iVNw==\n"                            // 32
        "\n"                                                                 // 33
        "dn: CN=bad4,CN=Users,DC=lab,DC=test\n"                              // 34
        "sAMAccountName: bad4\n"                                             // 35
        "userAccountControl: 0x200\n"                                        // 36
        "\n"                                                                 // 37
        "# Referral\n"                                                       // 38
        "ref: ldap:///CN=Configuration,DC=lab,DC=test\n"                     // 39
        "\n"                                                                 // 40
        "dn: CN=empty,CN=Users,DC=lab,DC=test\n"                             // 41
        "sAMAccountName: empty\n"                                            // 42
        "userAccountControl: -2147483136\n"                                  // 43 signed 0x80000200
        "unicodePwd:: MdbP4NFq6TG3PFnX4MCJwA==";                             // 44 empty, no LF
    ToolRun r = audit({"--filter", scratch.path("breach.tvk")}, ldif);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out,
              "line 2: Administrator: password in the filter\n"
              "line 19: Guest (disabled): no NT hash in the export\n"
              "line 23: not an account record: unicodePwd is not valid base64\n"
              "line 27: not an account record: unicodePwd is not an NT hash (16 bytes)\n"
              "line 31: not an account record: a record without sAMAccountName\n"
              "line 34: not an account record: userAccountControl is not a 32-bit number\n"
              "line 41: empty: empty password\n"
              "group 1: 2 accounts share one password: Jos\xc3\xa9 (disabled) (line 7), PC1$ (computer account) (line 14)\n"
              "accounts: 5 in 44 lines (4 not account records)\n"
              "of them disabled: 2; computer accounts: 1; trust accounts: 0\n"
              "in the filter: 1 (" + scratch.path("breach.tvk") + ")\n"
              "empty password: 1\n"
              "sharing a password: 2 accounts in 1 group\n"
              "storing an LM hash: 0\n"
              "without an NT hash: 1\n");
    ToolRun json = audit({"--json"}, ldif);
    EXPECT_NE(json.out.find("{\"line\": 7, \"account\": \"Jos\xc3\xa9\", \"disabled\": true, \"type\": \"user\"}, "
                            "{\"line\": 14, \"account\": \"PC1$\", \"disabled\": false, \"type\": \"computer\"}"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"disabled_accounts\": 2, \"computer_accounts\": 1, \"trust_accounts\": 0}}"),
              std::string::npos)
        << json.out;
    // No hash, and no base64 of one, is shown.
    for (const char *secret : {"by4barLV0fz", "iEb36u6PsRetBr3YMLdYbA", "6f2e1b6a"})
        EXPECT_EQ(r.out.find(secret) + json.out.find(secret), 2 * std::string::npos);
}

// A line of an LDIF record that cannot be read makes the record one that is not read, named by
// its first line; the records around it are audited.
TEST_F(Audit, SambaDatabaseExportWithUnreadableLines) {
    const std::string ldif = std::string("\xEF\xBB\xBF# record 1\n"   // 1, after a byte-order mark
                                         "dn: CN=a,DC=lab\n"              // 2
                                         "sAMAccountName: a") +
                             '\0' +                                       // 3
                             "b\n"
                             "unicodePwd:: DLaUiAX3l78qgoB5c7iVNw==\n"   // 4
                             "\n"                                        // 5
                             "dn: CN=c,DC=lab\n"                         // 6
                             "sAMAccountName: c\n" +                     // 7
                             std::string(70000, 'x') + "\n\n"            // 8, 9
                             // 10 to 12
                             "dn: CN=d,DC=lab\nsAMAccountName: d\nunicodePwd:: DLaUiAX3l78qgoB5c7iVNw==\n";
    ToolRun r = audit({}, ldif);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.out.find("line 2: not an account record: line 3: Line holds a NUL byte\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("line 6: not an account record: line 8: longer than 64 KiB\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("accounts: 1 in 12 lines (2 not account records)"), std::string::npos) << r.out;
}
}  // namespace
