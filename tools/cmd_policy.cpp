#include "tools/commands.h"

// Interim: the policy command arrives with the parser and the loader.
void add_policy_command(CLI::App &, CommandRun &) {}
