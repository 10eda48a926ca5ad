// tolvanic samba-check as a real Samba AD domain controller's check password script: every way
// a password is set there (a user's own change through Kerberos and through SMB, an
// administrator's reset, a new account) is refused when the policy refuses and accepted when
// it accepts, and what the controller stores stays as it was after a refusal.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/samba/controller.h"

namespace {

// The policy the controller's script reads; tests change it between password changes.
class PolicyFiles {
  public:
    PolicyFiles() {
        write_file(scratch.path("words.txt"), "staplebatteryhorse\n");
        write_file(scratch.path("deny.txt"), "Winter-Sunrise-2027\n");
        const controller::Result built =
            controller::run({TOLVANIC_TOOL, "filter", "build", scratch.path("known.bin")},
                            "Purple-Monkey-Dish-81\n");
        filter_built = built.status == 0;
        reset();
    }
    std::string policy() const { return scratch.path("tolvanic.conf"); }
    // Written beside and moved into place, as an editor that saves safely does.
    void write(const std::string &text) const {
        write_file(scratch.path("tolvanic.conf.new"), text);
        std::filesystem::rename(scratch.path("tolvanic.conf.new"), policy());
    }
    void reset() const { write(standard()); }
    std::string standard() const {
        return "wordlist=" + scratch.path("words.txt") + "\ndenylist=" + scratch.path("deny.txt") +
               "\nfilter=" + scratch.path("known.bin") + "\n";
    }
    std::string path(const std::string &name) const { return scratch.path(name); }

    ScratchFolder scratch{"samba-policy"};
    bool filter_built = false;
};

std::unique_ptr<PolicyFiles> files;
std::unique_ptr<controller::Controller> dc;

class SambaDC : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        files = std::make_unique<PolicyFiles>();
        dc = std::make_unique<controller::Controller>(
            "samba-dc", std::string(TOLVANIC_TOOL) + " samba-check --policy " + files->policy());
    }
    static void TearDownTestSuite() {
        dc.reset();
        files.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(files->filter_built);
        ASSERT_EQ(dc->failure(), "");
        files->reset();
        dc->take_log();
    }

    static controller::Result add_user(const std::string &user, const std::string &password) {
        return dc->tool({"user", "add", user, password});
    }
    static bool can_log_in(const std::string &user, const std::string &password) {
        return controller::run({"kinit", user}, password + "\n").status == 0;
    }
    // The lines the system log got since the last look, for one account.
    static std::string log_of(const std::string &user) {
        std::string lines;
        for (const std::string &line : dc->take_log())
            if (line.find("account \"" + user + "\"") != std::string::npos)
                lines += line + "\n";
        return lines;
    }
};

// Passwords the policy accepts, each used once: the audit below finds exactly the accounts that
// share one.
std::string fresh_password() {
    static int next = 100;
    return "Velvet-Canyon-Road-" + std::to_string(next++);
}

struct Way {
    const char *name;
    // Sets the password of `user`, whose current one is `old`; true when the controller says it
    // did.
    bool (*change)(const std::string &user, const std::string &old, const std::string &password);
};

const Way ways[] = {
    {"kpasswd",
     [](const std::string &user, const std::string &old, const std::string &password) {
         return controller::run({"kpasswd", user}, old + "\n" + password + "\n" + password + "\n")
                    .status == 0;
     }},
    {"smbpasswd",
     [](const std::string &user, const std::string &old, const std::string &password) {
         return controller::run({"smbpasswd", "-c", files->path("empty.conf"), "-r", "127.0.0.1",
                                 "-U", user, "-s"},
                                old + "\n" + password + "\n" + password + "\n")
                    .status == 0;
     }},
    {"samba-tool user setpassword",
     [](const std::string &user, const std::string &, const std::string &password) {
         return dc->tool({"user", "setpassword", user, "--newpassword=" + password}).status == 0;
     }},
};

}  // namespace

TEST_F(SambaDC, ProvisioningRanTheScriptForTheControllersOwnAccounts) {
    std::string all;
    for (const std::string &line : dc->log())
        all += line + "\n";
    // authpriv (10) at info (6): <86>.
    EXPECT_NE(all.find("<86>"), std::string::npos) << all;
    EXPECT_NE(all.find("account \"dns-dc1\": password accepted: a system account"), std::string::npos)
        << all;
    EXPECT_NE(all.find("account \"Administrator\": password accepted"), std::string::npos) << all;
    EXPECT_EQ(all.find(controller::admin_password), std::string::npos);
}

TEST_F(SambaDC, EveryWayOfChangingAPasswordIsJudged) {
    write_file(files->path("empty.conf"), "");
    const char *users[] = {"hazel", "jasper", "quentin"};
    for (std::size_t i = 0; i < std::size(ways); ++i) {
        const Way &way = ways[i];
        const std::string user = users[i];
        std::string name = user;
        name[0] = char(name[0] - 'a' + 'A');
        SCOPED_TRACE(way.name);
        const std::string first = fresh_password();
        ASSERT_EQ(add_user(user, first).status, 0);
        struct Refusal {
            std::string password;
            const char *reason;
        } refusals[] = {
            {"x" + name + "-1", "based on personal login information"},
            {"Staplebatteryhorse7!", "based on a word list entry"},
            {"Purple-Monkey-Dish-81", "appears to be in a database"},
            {"Winter-Sunrise-2027", "is in deny list"},
        };
        log_of(user);
        for (const Refusal &refusal : refusals) {
            SCOPED_TRACE(refusal.password);
            EXPECT_FALSE(way.change(user, first, refusal.password));
            const std::string log = log_of(user);
            // authpriv (10) at warning (4): <84>.
            EXPECT_NE(log.find("<84>"), std::string::npos) << log;
            EXPECT_NE(log.find(std::string("password refused: ") + refusal.reason), std::string::npos)
                << log;
            EXPECT_EQ(log.find(refusal.password), std::string::npos);
            EXPECT_TRUE(can_log_in(user, first));
            EXPECT_FALSE(can_log_in(user, refusal.password));
        }
        const std::string accepted = fresh_password();
        EXPECT_TRUE(way.change(user, first, accepted));
        EXPECT_NE(log_of(user).find("password accepted"), std::string::npos);
        EXPECT_TRUE(can_log_in(user, accepted));
        EXPECT_FALSE(can_log_in(user, first));
    }
}

TEST_F(SambaDC, ANewAccountIsJudged) {
    EXPECT_NE(add_user("oliver", "xOliver-1").status, 0);
    EXPECT_NE(log_of("oliver").find("password refused: based on personal login information"),
              std::string::npos);
    EXPECT_NE(dc->tool({"user", "show", "oliver"}).status, 0);  // not made
    const std::string accepted = fresh_password();
    EXPECT_EQ(add_user("oliver", accepted).status, 0);
    EXPECT_TRUE(can_log_in("oliver", accepted));
}

TEST_F(SambaDC, AnEditedPolicyHoldsFromTheNextChange) {
    ASSERT_EQ(add_user("pearl", fresh_password()).status, 0);
    const auto set = [](const std::string &password) {
        return dc->tool({"user", "setpassword", "pearl", "--newpassword=" + password}).status == 0;
    };
    write_file(files->path("deny2.txt"), "Amber-Forest-Lake-29\n");
    files->write(files->standard() + "denylist=" + files->path("deny2.txt") + "\n");
    EXPECT_FALSE(set("Amber-Forest-Lake-29"));
    EXPECT_NE(log_of("pearl").find("password refused: is in deny list"), std::string::npos);
    files->reset();
    EXPECT_TRUE(set("Amber-Forest-Lake-29"));
    EXPECT_TRUE(can_log_in("pearl", "Amber-Forest-Lake-29"));
}

TEST_F(SambaDC, ABrokenPolicyRefusesWithItsReasonInTheLog) {
    const std::string first = fresh_password();
    ASSERT_EQ(add_user("rupert", first).status, 0);
    files->write("match=4\nmatch=banana\n");
    EXPECT_NE(dc->tool({"user", "setpassword", "rupert", "--newpassword=Amber-Forest-Lake-30"}).status, 0);
    const std::string log = log_of("rupert");
    // authpriv (10) at err (3): <83>.
    EXPECT_NE(log.find("<83>"), std::string::npos) << log;
    EXPECT_NE(log.find("password refused: the policy cannot be used"), std::string::npos) << log;
    EXPECT_NE(log.find("tolvanic.conf"), std::string::npos) << log;
    EXPECT_NE(log.find("line 2"), std::string::npos) << log;
    std::filesystem::remove(files->policy());
    EXPECT_NE(dc->tool({"user", "setpassword", "rupert", "--newpassword=Amber-Forest-Lake-30"}).status, 0);
    EXPECT_NE(log_of("rupert").find("cannot be used"), std::string::npos);
    EXPECT_TRUE(can_log_in("rupert", first));
}

// The controller's own database, as ldbsearch prints it, audited: exactly the accounts given a
// shared password and a known one are found, the disabled and computer accounts told apart.
TEST_F(SambaDC, AuditFindsTheAccountsWithSharedAndKnownPasswords) {
    const std::string shared = "Shared-Harbor-Light-55", known = "Sunny-Meadow-Day-17";
    ASSERT_EQ(controller::run({TOLVANIC_TOOL, "filter", "build", files->path("audit.bin")},
                              known + "\nhunter2\n")
                  .status,
              0);
    for (const char *user : {"sam1", "sam2", "sam4"})
        ASSERT_EQ(add_user(user, shared).status, 0);
    ASSERT_EQ(add_user("sam3", known).status, 0);
    ASSERT_EQ(dc->tool({"user", "disable", "sam4"}).status, 0);
    const controller::Result exported =
        controller::run({"ldbsearch", "-H", dc->sam_ldb(), "(objectClass=user)", "sAMAccountName",
                         "unicodePwd", "userAccountControl"},
                        "");
    ASSERT_EQ(exported.status, 0) << exported.output;
    write_file(files->path("sam.ldif"), exported.output);
    const controller::Result audit = controller::run(
        {TOLVANIC_TOOL, "audit", "--filter", files->path("audit.bin"), files->path("sam.ldif")}, "");
    EXPECT_EQ(audit.status, 1) << audit.output;
    std::vector<std::string> in_filter, groups;
    std::string summary;
    std::size_t start = 0;
    for (std::size_t end; (end = audit.output.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = audit.output.substr(start, end - start);
        if (line.find(": password in the filter") != std::string::npos)
            in_filter.push_back(line.substr(line.find(": ") + 2));
        else if (line.rfind("group ", 0) == 0)
            groups.push_back(line.substr(line.find(": ") + 2));
        else if (line.find("line ") != 0)
            summary += line + "\n";
    }
    EXPECT_EQ(in_filter, std::vector<std::string>{"sam3: password in the filter"}) << audit.output;
    ASSERT_EQ(groups.size(), 1u) << audit.output;
    // In the database's order.
    EXPECT_EQ(groups[0].find("3 accounts share one password: "), 0u) << groups[0];
    for (const char *member : {" sam1 (line ", " sam2 (line ", " sam4 (disabled) (line "})
        EXPECT_NE(groups[0].find(member), std::string::npos) << groups[0];
    EXPECT_NE(summary.find("(0 not account records)"), std::string::npos) << summary;
    EXPECT_NE(summary.find("computer accounts: 1;"), std::string::npos) << summary;  // DC1$
    EXPECT_NE(summary.find("in the filter: 1 "), std::string::npos) << summary;
    EXPECT_EQ(audit.output.find(shared), std::string::npos);
}

TEST_F(SambaDC, PilotModeLogsTheRefusalAndSetsThePassword) {
    ASSERT_EQ(add_user("sybil", fresh_password()).status, 0);
    files->write("mode=pilot\n" + files->standard());
    EXPECT_EQ(dc->tool({"user", "setpassword", "sybil", "--newpassword=Winter-Sunrise-2027"}).status, 0);
    EXPECT_NE(log_of("sybil").find("password refused (pilot mode: not enforced, the password was "
                                   "accepted): is in deny list"),
              std::string::npos);
    EXPECT_TRUE(can_log_in("sybil", "Winter-Sunrise-2027"));
}
