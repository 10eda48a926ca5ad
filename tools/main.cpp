// tolvanic: the policy engine's command-line front door.
#include <cstdio>

#include "tools/commands.h"

int main(int argc, char **argv) {
    CLI::App app{"tolvanic: check passwords against the Tolvanic password policy, show the "
                 "effective policy, generate passphrases and build binary filter files.\n"
                 "Exit codes: 0 success, 1 a password refused, 2 a usage or policy error.",
                 "tolvanic"};
    app.require_subcommand(1);
    CommandRun run;
    add_policy_command(app, run);
    add_check_command(app, run);
    add_generate_command(app, run);
    add_filter_command(app, run);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        app.exit(e);
        return exit_usage;
    }
    return run ? run() : exit_usage;
}
