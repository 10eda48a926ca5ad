// The tolvanic tool's subcommands. Each adds itself to the application and sets `run` to the
// function that carries it out once the command line is parsed.
#pragma once

#include <functional>

#include <CLI/CLI.hpp>

// Exit codes of every command.
constexpr int exit_ok = 0;
constexpr int exit_refused = 1;  // a password was refused, or an entry was found
constexpr int exit_usage = 2;    // a usage error or a policy that cannot be loaded

using CommandRun = std::function<int()>;

void add_policy_command(CLI::App &app, CommandRun &run);
void add_check_command(CLI::App &app, CommandRun &run);
void add_generate_command(CLI::App &app, CommandRun &run);
void add_filter_command(CLI::App &app, CommandRun &run);
