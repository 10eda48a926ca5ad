// tolvanic: the policy engine's command-line front door.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tools/commands.h"
#include "tools/output.h"
#include "tools/text_escape.h"

namespace {

// An argument that no command takes may be a password typed in the wrong place: the mistake
// is named by its position, never by its text.
void report_unexpected(const CLI::App &app, int argc, char **argv) {
    // Marks arguments already named, so that a text typed twice gets two positions: for "tolvanic
    // check x x" the extras match 2 and 3, the program's name being 0.
    std::vector<bool> used(std::size_t(argc), false);
    std::string positions;
    std::size_t count = 0;
    // With true, the list includes what the subcommands left over, not just the top level.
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
    // If no extra equals an argument as it was typed, "?" takes the place of the positions.
    std::fprintf(stderr,
                 "tolvanic: %s %s of the command line %s not expected (not shown here, in "
                 "case it is a password: passwords are only read from standard input); see "
                 "--help\n",
                 count > 1 ? "arguments" : "argument",
                 positions.empty() ? "?" : positions.c_str(), count > 1 ? "were" : "was");
}

// Edits (insertions, deletions, substitutions, swaps of neighbours) from one word to another.
std::size_t edit_distance(const std::string &from, const std::string &to) {
    std::vector<std::vector<std::size_t>> d(from.size() + 1,
                                            std::vector<std::size_t>(to.size() + 1, 0));
    for (std::size_t i = 0; i <= from.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= to.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= from.size(); ++i)
        for (std::size_t j = 1; j <= to.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (from[i - 1] == to[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && from[i - 1] == to[j - 2] && from[i - 2] == to[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[from.size()][to.size()];
}

// A command word that names no command. It is named, with the nearest command, when it is a
// slip of the fingers (two edits at most); a word further from every command may be a
// password typed in the wrong place, so it is told by its position only.
bool report_unknown_command(CLI::App &app, int argc, char **argv) {
    CLI::App *current = &app;
    std::string path = "tolvanic";
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.empty() || word[0] == '-')
            return false;  // options: CLI11 judges them
        const std::vector<CLI::App *> commands = current->get_subcommands({});
        if (commands.empty())
            return false;
        CLI::App *known = nullptr;
        std::string nearest, names;
        std::size_t best = std::string::npos;
        for (CLI::App *command : commands) {
            const std::string &name = command->get_name();
            if (name == word)
                known = command;
            names += (names.empty() ? "" : ", ") + name;
            const std::size_t distance = edit_distance(word, name);
            if (distance < best) {
                best = distance;
                nearest = name;
            }
        }
        if (known != nullptr) {
            current = known;
            path += " " + word;
            continue;
        }
        if (best <= 2)
            std::fprintf(stderr,
                         "tolvanic: \"%s\" is not a command of %s; did you mean \"%s\"? The "
                         "commands: %s (see %s --help)\n",
                         escape_controls(word).c_str(), path.c_str(), nearest.c_str(), names.c_str(),
                         path.c_str());
        else
            std::fprintf(stderr,
                         "tolvanic: argument %d of the command line is not a command of %s (not "
                         "shown here, in case it is a password); the commands: %s (see %s "
                         "--help)\n",
                         i, path.c_str(), names.c_str(), path.c_str());
        return true;
    }
    return false;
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
    app.set_version_flag("--version", "tolvanic " TOLVANIC_VERSION,
                         "Print the version of the tool and exit");
    if (report_unknown_command(app, argc, argv))
        return exit_usage;
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return finish_output(app.exit(e));
    } catch (const CLI::CallForAllHelp &e) {
        return finish_output(app.exit(e));
    } catch (const CLI::CallForVersion &e) {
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
