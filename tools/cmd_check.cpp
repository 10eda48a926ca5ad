#include "tools/commands.h"

// Interim: this command arrives with its engine piece.
void add_check_command(CLI::App &, CommandRun &) {}
