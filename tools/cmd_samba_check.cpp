// tolvanic samba-check: the program a Samba domain controller runs as its check password
// script. The controller writes the new password to standard input (its bytes alone, no line
// end) and names the account in the environment; exit status 0 lets it set the password, any
// other refuses it. Each answer goes to the system log (authpriv) and refusals to standard
// error as well, which the controller logs; the password itself never goes anywhere.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <syslog.h>
#include <unistd.h>

#include "engine/check.h"
#include "engine/list_index_cache.h"
#include "engine/wipe.h"
#include "tools/commands.h"
#include "tools/console.h"
#include "tools/policy_source.h"
#include "tools/samba_check.h"
#include "tools/text_escape.h"

namespace {

struct SambaCheckOptions {
    PolicySource source;
};

// Both destinations get the same text: the log for the administrator who looks later, standard
// error for the controller's own log of the refused change.
void report(int priority, const std::string &message, bool to_stderr) {
    syslog(priority, "%s", message.c_str());
    if (to_stderr)
        std::fprintf(stderr, "tolvanic samba-check: %s\n", message.c_str());
}

// The password as the controller writes it, up to one byte beyond the limit (of a longer one
// nothing more is read: it is refused for its length). False when reading failed.
struct Password {
    WipedBuffer<char, script_password_limit + 2> bytes;
    std::size_t length = 0;
    bool overlong = false;
};

bool read_password(Password &password) {
    for (;;) {
        const std::size_t room = script_password_limit + 1 - password.length;
        if (room == 0) {
            password.overlong = true;
            break;
        }
        const ssize_t count = read(STDIN_FILENO, password.bytes.data() + password.length, room);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return false;
        if (count == 0)
            break;
        password.length += std::size_t(count);
    }
    if (password.overlong)
        password.length = script_password_limit + 1;
    password.bytes[password.length] = '\0';
    return true;
}

int execute(const SambaCheckOptions &options) {
    openlog("tolvanic", LOG_PID, LOG_AUTHPRIV);
    const ScriptAccount account = script_account(
        std::getenv(account_variable), std::getenv(principal_variable), std::getenv(full_name_variable));
    const std::string who = "account " + shown_account(account);

    if (stdin_is_terminal()) {
        std::fputs("tolvanic samba-check: reads the new password from standard input as a Samba "
                   "domain controller writes it (its check password script); to try passwords "
                   "on a terminal, use tolvanic check\n",
                   stderr);
        return exit_usage;
    }
    auto password = std::make_unique<Password>();
    if (!read_password(*password)) {
        report(LOG_ERR, who + ": password refused: reading it from standard input failed", true);
        return exit_usage;
    }

    char host[256] = "";
    if (gethostname(host, sizeof host - 1) != 0)
        host[0] = '\0';
    if (is_controller_account(account.account, host, password->bytes.text(), password->length)) {
        report(LOG_INFO, who + ": password accepted: a system account, whose password the "
                               "system makes itself, is not judged",
               false);
        return exit_ok;
    }

    PolicyParams params;
    std::string failure;
    bool pilot = false;
    // In pilot mode (mode=pilot in the policy) every refusal is logged as the filter package
    // logs it, and the password accepted.
    auto refuse = [&](int priority, const std::string &why, int status) {
        report(priority,
               who + (pilot ? ": password refused (pilot mode: not enforced, the password was "
                              "accepted): "
                            : ": password refused: ") +
                   why,
               true);
        return pilot ? exit_ok : status;
    };
    if (!load_settled_policy(options.source, params, &failure, &pilot))
        return refuse(LOG_ERR, "the policy cannot be used, so every password is refused until it "
                               "can: " + failure,
                      exit_usage);
    pilot = (params.conversation.flags & conversation_flag::pilot) != 0;
    // One process per password change: the lists' indexes are kept between them.
    ListIndexCache lists;
    lists.keep_between_processes();
    const char *reason = judge_script_password(lists, params.quality, password->bytes.text(),
                                               password->length, password->overlong, account);
    if (reason != nullptr && std::strcmp(reason, check_failed_reason) == 0) {
        // A file the policy names cannot be used: the log names it, as tolvanic check does.
        std::string why;
        for (const PolicyFileProblem &problem : policy_file_problems(params.quality))
            why += "; the policy's " + std::string(problem.option) + "= file \"" +
                   escape_controls(problem.path) + "\" cannot be used: " + problem.detail;
        free_params(&params);
        return refuse(LOG_ERR, "could not check" + why, exit_unchecked);
    }
    free_params(&params);
    if (reason != nullptr)
        return refuse(LOG_WARNING, reason, exit_refused);
    report(LOG_INFO, who + ": password accepted", false);
    return exit_ok;
}

}  // namespace

void add_samba_check_command(CLI::App &app, CommandRun &run) {
    auto options = std::make_shared<SambaCheckOptions>();
    CLI::App *command = app.add_subcommand(
        "samba-check",
        "The check password script of a Samba domain controller (smb.conf: check password "
        "script = tolvanic samba-check): judges the one password on standard input, as the "
        "controller writes it, for the account that SAMBA_CPS_ACCOUNT_NAME, "
        "SAMBA_CPS_USER_PRINCIPAL_NAME and SAMBA_CPS_FULL_NAME name. Refusals and their "
        "reasons go to the system log (authpriv) and to standard error; the password never "
        "does. A policy that cannot be loaded refuses every password; in pilot mode "
        "(mode=pilot) refusals are logged and the password accepted.\n"
        "Exit codes (any but 0 refuses the password): 0 accepted, 1 refused, 2 a policy that "
        "cannot be loaded or input that cannot be read, 3 could not check (a file the policy "
        "names cannot be used).");
    add_policy_options(*command, options->source);
    command->callback([&run, options] { run = [options] { return execute(*options); }; });
}
