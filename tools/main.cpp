// tolvanic: the policy engine's command-line front door.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/commands.h"
#include "tools/output.h"

namespace {

// An argument that no command takes may be a password typed in the wrong place: the mistake
// is named by its position, never by its text.
void report_unexpected(const CLI::App &app, int argc, char **argv) {
    std::vector<bool> used(std::size_t(argc), false);
    std::string positions;
    std::size_t count = 0;
    for (const std::string &extra : app.remaining(true)) {
        for (int i = 1; i < argc; ++i) {
            if (used[std::size_t(i)] || extra != argv[i])
                continue;
            used[std::size_t(i)] = true;
            positions += (positions.empty() ? "" : ", ") + std::to_string(i);
            ++count;
            break;
        }
    }
    std::fprintf(stderr,
                 "tolvanic: %s %s of the command line %s not expected (not shown here, in "
                 "case it is a password: passwords are only read from standard input); see "
                 "--help\n",
                 count > 1 ? "arguments" : "argument",
                 positions.empty() ? "?" : positions.c_str(), count > 1 ? "were" : "was");
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"tolvanic: check passwords against the Tolvanic password policy, show the "
                 "effective policy, generate passphrases, build binary filter files and audit "
                 "account hashes.\n"
                 "Exit codes: 0 success; 1 a password refused (or found); 2 a usage or policy error; "
                 "3 a password could not be checked, or a file the policy names cannot be used.",
                 "tolvanic"};
    app.require_subcommand(1);
    CommandRun run;
    add_policy_command(app, run);
    add_check_command(app, run);
    add_generate_command(app, run);
    add_filter_command(app, run);
    add_audit_command(app, run);
#ifndef _WIN32
    add_samba_check_command(app, run);
#endif
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return finish_output(app.exit(e));
    } catch (const CLI::CallForAllHelp &e) {
        return finish_output(app.exit(e));
    } catch (const CLI::ExtrasError &) {
        report_unexpected(app, argc, argv);
        return exit_usage;
    } catch (const CLI::ParseError &e) {
        app.exit(e);
        return exit_usage;
    }
    return finish_output(run ? run() : exit_usage);
}
