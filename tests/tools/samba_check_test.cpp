// tolvanic samba-check, run as a Samba domain controller runs it: the password's bytes on
// standard input, the account in the environment, the answer in the exit status.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/run_tool.h"
#include "tools/samba_check.h"

namespace {

// Starts the built tool's samba-check command as a child process and checks its exit status and
// the text it writes to standard error. SetUp() writes a word list, a deny list and a policy
// naming both into a scratch folder; run() then feeds one password through a file, with the
// account in environment variables, and waits for the answer. The tests expect 0 for an accepted
// password, 1 for a refused one, 2 for a policy that cannot be used and 3 for a list that cannot
// be read. The ControllerAccounts test starts no process and calls is_controller_account()
// directly.
class SambaCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        write_file(scratch.path("words.txt"), "staplebatteryhorse\n");
        write_file(scratch.path("deny.txt"), "Winter-Sunrise-2027\n");
        // The wordlist= line has to stay first: the test that rewrites the policy in place cuts
        // this text after its first line end and relies on the denylist= line being lost.
        policy = scratch.write("tolvanic.conf", "wordlist=" + scratch.path("words.txt") +
                                                    "\ndenylist=" + scratch.path("deny.txt") + "\n");
    }

    // The program as the controller starts it: no terminal, only these variables (no HOME, a
    // minimal PATH).
    ToolRun run(const std::string &password, std::map<std::string, std::string> variables,
                std::vector<std::string> arguments = {}) const {
        // An empty list stands for the fixture's own policy, so a test that passes arguments must
        // name its policy itself.
        if (arguments.empty())
            arguments = {"--policy", policy};
        // emplace() adds a variable only when the name is not there yet, so a test that sets its
        // own PATH or cache folder keeps it.
        variables.emplace("PATH", "/usr/bin:/bin");
        // The lists' indexes are kept in the test's folder, not in the account's home.
        variables.emplace("TOLVANIC_CACHE_DIR", scratch.path("cache"));
        std::vector<std::string> texts;
        for (const auto &[name, value] : variables)
            texts.push_back(name + "=" + value);
        // The pointers reach into the strings of `texts`, so they are collected only once that
        // vector is complete: growing it later could move the strings and leave the pointers
        // dangling. The arguments below are copied and then pointed to in the same order.
        std::vector<char *> environment;
        for (std::string &text : texts)
            environment.push_back(text.data());
        environment.push_back(nullptr);
        std::string tool = tool_path();
        std::vector<std::string> copies{"samba-check"};
        copies.insert(copies.end(), arguments.begin(), arguments.end());
        std::vector<char *> argv{tool.data()};
        for (std::string &argument : copies)
            argv.push_back(argument.data());
        // posix_spawn() finds the end of the argument and environment arrays by their null
        // pointer, as neither comes with a count.
        argv.push_back(nullptr);

        // A file, unlike a pipe, lets the tool stop reading early without blocking or signalling
        // this process, which the password of 3000000 bytes depends on.
        const std::string in = scratch.write("password.in", password);
        const std::string out = scratch.path("out"), err = scratch.path("err");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        // O_TRUNC empties what an earlier run left, as tests that call run() several times reuse
        // the same two files.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t child;
        // exit_code stays at its initial -1 when the tool cannot be started or is ended by a
        // signal, so neither can pass for one of the expected statuses.
        ToolRun result;
        if (posix_spawn(&child, tool.c_str(), &actions, nullptr, argv.data(), environment.data()) == 0) {
            int status = 0;
            if (waitpid(child, &status, 0) == child && WIFEXITED(status))
                result.exit_code = WEXITSTATUS(status);
        }
        posix_spawn_file_actions_destroy(&actions);
        // Read only after waitpid() has returned, when the child has written all it will.
        result.out = read_file(out);
        result.err = read_file(err);
        return result;
    }

    ScratchFolder scratch{"samba-check"};
    std::string policy;
};

// run() takes the variables by value, so what it adds to them never reaches this shared map.
const std::map<std::string, std::string> alice{{"SAMBA_CPS_ACCOUNT_NAME", "alice"},
                                               {"SAMBA_CPS_USER_PRINCIPAL_NAME", "alice@lab.test"},
                                               {"SAMBA_CPS_FULL_NAME", "Alice Wonder"}};

}  // namespace

TEST_F(SambaCheck, JudgesThePasswordForTheAccount) {
    struct Case {
        const char *password;
        int status;
        const char *reason;  // on standard error; nullptr: nothing there
    } cases[] = {
        {"Green-Ladder-Sky-42", 0, nullptr},
        {"Alice-Wonder-1", 1, "based on personal login information"},  // the full name
        {"xAlice-1", 1, "based on personal login information"},        // the account name
        {"Staplebatteryhorse7!", 1, "based on a word list entry"},
        {"Winter-Sunrise-2027", 1, "is in deny list"},
        {"", 1, "too short"},
        // The bytes as the controller writes them: a line end would be part of the password,
        // which then is not the one on the deny list.
        {"Winter-Sunrise-2027\n", 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.password);
        const ToolRun r = run(c.password, alice);
        EXPECT_EQ(r.exit_code, c.status);
        EXPECT_EQ(r.out, "");
        if (c.reason == nullptr) {
            EXPECT_EQ(r.err, "");
        } else {
            // rfind() with position 0 matches only at the very start, so the message must come
            // before anything else on standard error.
            EXPECT_EQ(r.err.rfind("tolvanic samba-check: account \"alice\": password refused: ", 0), 0u)
                << r.err;
            EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        }
        // The empty password is left out because find("") returns 0 for every text, which would
        // look like an echo.
        if (*c.password != '\0') {
            EXPECT_EQ(r.err.find(c.password), std::string::npos);
        }
    }
}

TEST_F(SambaCheck, PrincipalNameAloneIsSearchedToo) {
    // With no account name set, the message names the principal instead, and the "bobby" before
    // the @ is enough to refuse "xBobby-1".
    const ToolRun r = run("xBobby-1", {{"SAMBA_CPS_USER_PRINCIPAL_NAME", "bobby@lab.test"}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("account \"bobby@lab.test\": password refused: based on personal"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(run("Green-Ladder-Sky-42", {}).exit_code, 0);  // no account named at all
}

TEST_F(SambaCheck, InputThatIsNoPasswordIsRefusedWithoutEcho) {
    struct Case {
        // A std::string with its length given, since the first case has a NUL at index 12: built
        // from the bare literal it would end there as "Green-Ladder" and lose the other 7 of its
        // 19 bytes.
        std::string password;
        const char *reason;
    } cases[] = {
        {std::string("Green-Ladder\0Sky-42", 19), "contains a NUL character"},
        {"Green-Ladder-\xff\xfe-Sky-42", "is not valid UTF-8 text"},
        {"Green-Ladder-\xc0\xaf-Sky", "is not valid UTF-8 text"},  // an overlong '/'
        {std::string(1001, 'x') + "Aa1!", "too long"},
        {std::string(10000, 'y') + "Aa1!", "too long"},
        {std::string(3000000, 'z'), "too long"},  // not read to its end
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        const ToolRun r = run(c.password, alice);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find(std::string("password refused: ") + c.reason), std::string::npos) << r.err;
        // Pieces are searched for rather than the whole password, so that a partial echo is found
        // too, such as the text before the NUL.
        EXPECT_EQ(r.err.find("Ladder"), std::string::npos);
        EXPECT_EQ(r.err.find("xxxx"), std::string::npos);
    }
}

TEST_F(SambaCheck, HostileAccountVariablesAreShownEscapedAndCut) {
    const std::string long_name(10000, 'q');
    // The name carries an escape sequence and a line end; shown as \x1b, \x0d and \x0a they can
    // neither drive a terminal nor start a second line in a log. The full name is there to get the
    // password refused, as an accepted one would print no message.
    ToolRun r = run("Alice-Wonder-1", {{"SAMBA_CPS_ACCOUNT_NAME", "ali\x1b[2Jce\r\nforged line"},
                                       {"SAMBA_CPS_FULL_NAME", "Alice Wonder"}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("account \"ali\\x1b[2Jce\\x0d\\x0aforged line\": password refused"),
              std::string::npos)
        << r.err;
    // Names of 10000 characters must not cause a refusal by themselves when the password has
    // nothing in common with them.
    r = run("Green-Ladder-Sky-42", {{"SAMBA_CPS_ACCOUNT_NAME", long_name},
                                    {"SAMBA_CPS_FULL_NAME", long_name},
                                    {"SAMBA_CPS_USER_PRINCIPAL_NAME", long_name}});
    EXPECT_EQ(r.exit_code, 0);
    r = run("qqqqqqqq", {{"SAMBA_CPS_ACCOUNT_NAME", long_name}});
    EXPECT_EQ(r.exit_code, 1);
    // The name is cut to its first script_name_shown characters, followed by three dots.
    EXPECT_NE(r.err.find("\"" + std::string(script_name_shown, 'q') + "...\": password refused"),
              std::string::npos)
        << r.err.substr(0, 400);
    EXPECT_LT(r.err.size(), 600u);
}

// A policy file rewritten in place is empty for a moment, then half written: a password
// change in that moment is judged by the policy as it is written, not by the defaults (or the
// half) that the file holds then.
TEST_F(SambaCheck, APolicyFileRewrittenInPlaceIsReadOnceItHoldsStill) {
    const std::string text = read_file(policy);
    // The second moment keeps only the wordlist= line. Judged by that half, "Winter-Sunrise-2027"
    // would not be on any deny list, so the refusal expected below shows that the whole policy was
    // read.
    const std::string moments[] = {"", text.substr(0, text.find('\n') + 1)};
    for (const std::string &moment : moments) {
        SCOPED_TRACE(moment.empty() ? "empty" : "half written");
        write_file(policy, moment);
        // run() blocks this thread until the tool ends, so the full text has to be put back from
        // another one while the tool is already at work.
        std::thread writer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            write_file(policy, text);
        });
        const ToolRun r = run("Winter-Sunrise-2027", alice);
        // Joined before the next round writes the file again, and because destroying a thread that
        // is still joinable ends the program.
        writer.join();
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find("password refused: is in deny list"), std::string::npos) << r.err;
    }
}

TEST_F(SambaCheck, ABrokenOrMissingPolicyRefusesAndSaysWhy) {
    const std::string broken = scratch.write("broken.conf", "min=disabled,24,11,8,7\nmatch=banana\n");
    ToolRun r = run("Green-Ladder-Sky-42", alice, {"--policy", broken});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("account \"alice\": password refused: the policy cannot be used"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("broken.conf"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("line 2"), std::string::npos) << r.err;
    r = run("Green-Ladder-Sky-42", alice, {"--policy", scratch.path("absent.conf")});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("absent.conf"), std::string::npos) << r.err;
    // A list the policy names that cannot be read refuses as well.
    const std::string listless =
        scratch.write("listless.conf", "wordlist=" + scratch.path("no-such-list") + "\n");
    r = run("Green-Ladder-Sky-42", alice, {"--policy", listless});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.err.find("password refused: could not check; the policy's wordlist= file \"" +
                         scratch.path("no-such-list") + "\" cannot be used: No such file"),
              std::string::npos)
        << r.err;
}

TEST_F(SambaCheck, PilotModeLogsRefusalsAndAccepts) {
    const std::string pilot = scratch.write(
        "pilot.conf", "mode=pilot\ndenylist=" + scratch.path("deny.txt") + "\n");
    ToolRun r = run("Winter-Sunrise-2027", alice, {"--policy", pilot});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("account \"alice\": password refused (pilot mode: not enforced, the "
                         "password was accepted): is in deny list"),
              std::string::npos)
        << r.err;
    // An accepted password logs nothing in pilot mode, so a logged line there always stands for a
    // refusal.
    EXPECT_EQ(run("Green-Ladder-Sky-42", alice, {"--policy", pilot}).err, "");
    // A policy that fails after its mode=pilot line stays in pilot mode; one that fails before
    // it refuses.
    const std::string failing = scratch.write("failing.conf", "mode=pilot\nmatch=banana\n");
    r = run("Green-Ladder-Sky-42", alice, {"--policy", failing});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("(pilot mode: not enforced, the password was accepted): the policy "
                         "cannot be used"),
              std::string::npos)
        << r.err;
    const std::string early = scratch.write("early.conf", "match=banana\nmode=pilot\n");
    EXPECT_EQ(run("Green-Ladder-Sky-42", alice, {"--policy", early}).exit_code, 2);
}

TEST_F(SambaCheck, SystemAccountsAreNeverRefused) {
    char host[256] = "";
    // One byte less than the array is offered, so the last stays zero and the name is terminated
    // even if it was cut.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    // The host name is cut at its first dot, "dc1.lab.test" giving "dns-dc1"; without a dot,
    // find() returns npos and substr() keeps the whole name.
    const std::string own_dns = "dns-" + std::string(host).substr(0, std::string(host).find('.'));
    // A computer's or a trust's password is random and of the system's length.
    const std::string random(120, 'r');
    // The judged names each miss a rule narrowly: another host or none after "dns-", no digits or
    // not only digits after "krbtgt_", a $ that is not last, and a final $ with a password too
    // short for a machine's.
    struct Case {
        std::string account, password;
    } system[] = {{own_dns, "x"},           {"krbtgt", "x"},          {"KRBTGT_4711", "x"},
                  {"DC01$", random},        {"TRUST.EXAMPLE$", random}},
      judged[] = {{"dns-someoneelse", "x"}, {"dns-", "x"},            {"krbtgt_", "x"},
                  {"krbtgt_12a", "x"},      {"alice$x", random},      {"svc$", "x"}};
    for (const Case &c : system) {
        SCOPED_TRACE(c.account);
        // Even under a policy that cannot be loaded: the system's own passwords must go through.
        const ToolRun r = run(c.password, {{"SAMBA_CPS_ACCOUNT_NAME", c.account}},
                              {"--policy", scratch.path("absent.conf")});
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }
    for (const Case &c : judged) {
        SCOPED_TRACE(c.account);
        // Status 1, not 2: these runs use the fixture's working policy, so the password itself was
        // judged.
        EXPECT_EQ(run(c.password, {{"SAMBA_CPS_ACCOUNT_NAME", c.account}}).exit_code, 1);
    }
}

TEST(ControllerAccounts, NamesAreComparedAsTheDirectoryDoes) {
    // The last two arguments stay fixed, so that the account and host names alone decide the
    // result.
    const auto is = [](const char *account, const char *host) {
        return is_controller_account(account, host, "x", 1);
    };
    // Letter case is ignored on both sides, and the host counts only up to its first dot.
    EXPECT_TRUE(is("DNS-DC1", "dc1.lab.test"));
    EXPECT_TRUE(is("dns-dc1", "DC1"));
    // The rest of the name must equal the host: one character more or one less is another account.
    EXPECT_FALSE(is("dns-dc1x", "dc1"));
    EXPECT_FALSE(is("dns-dc", "dc1"));
    EXPECT_FALSE(is("dns-dc1", nullptr));
    EXPECT_FALSE(is("dns-dc1", ""));
    // A NetBIOS name holds 15 characters: a longer host's account is named by the first 15.
    EXPECT_TRUE(is("dns-averyveryverylo", "averyveryverylonghostname"));
    // The uncut host name is accepted beside the one of 15 characters.
    EXPECT_TRUE(is("dns-averyveryverylonghostname", "averyveryverylonghostname"));
    EXPECT_FALSE(is("", "dc1"));
}
#endif
