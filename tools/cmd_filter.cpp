#include "tools/commands.h"

// Interim: this command arrives with its engine piece.
void add_filter_command(CLI::App &, CommandRun &) {}
