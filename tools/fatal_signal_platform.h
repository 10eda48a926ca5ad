// The system's half of fatal_signal.h.
#pragma once

// Installs the handlers, which call run_fatal_signal_hooks() and then end the program.
void install_fatal_signal_handlers();
void run_fatal_signal_hooks();
