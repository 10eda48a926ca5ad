// The tolvanic tool's subcommands. Each adds itself to the application and sets `run` to the
// function that carries it out once the command line is parsed.
#pragma once

#include <functional>

#include <CLI/CLI.hpp>

// Exit codes of every command.
constexpr int exit_ok = 0;
constexpr int exit_refused = 1;    // a password was refused, or an entry was found
constexpr int exit_usage = 2;      // a usage error or a policy that cannot be loaded
constexpr int exit_unchecked = 3;  // a password could not be judged, or a file the policy names
                                   // cannot be read: never to be taken for a refusal or an OK

using CommandRun = std::function<int()>;

// A whole number in decimal digits: the number options take no other form (CLI11 alone would
// read 0x10 as 16 and 010 as 8). Leading zeros are dropped, so that 010 is ten.
inline CLI::Validator decimal_digits() {
    return CLI::Validator(
        [](std::string &text) {
            if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
                return std::string("a whole number in decimal digits is expected");
            text.erase(0, std::min(text.find_first_not_of('0'), text.size() - 1));
            return std::string();
        },
        "");
}

void add_policy_command(CLI::App &app, CommandRun &run);
void add_check_command(CLI::App &app, CommandRun &run);
void add_generate_command(CLI::App &app, CommandRun &run);
void add_filter_command(CLI::App &app, CommandRun &run);
void add_audit_command(CLI::App &app, CommandRun &run);
#ifndef _WIN32
void add_samba_check_command(CLI::App &app, CommandRun &run);  // Samba controllers run on POSIX only
#endif
