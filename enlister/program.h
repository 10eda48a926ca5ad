// What one run of enlister does with its command word.
#pragma once

#include "enlister/system.h"

constexpr char lsa_key_path[] = "SYSTEM\\CurrentControlSet\\Control\\Lsa";
constexpr char packages_value_name[] = "Notification Packages";

constexpr char restart_text[] =
    "To complete the configuration a restart is required.\nDo you want to restart now?";
constexpr char restart_caption[] = "Restart is required";
constexpr char shutdown_privilege[] = "SeShutdownPrivilege";
constexpr unsigned long restart_timeout_seconds = 3;
// Planned, application, installation.
constexpr unsigned long restart_reason = 0x80040002;

// Runs the command that `word` names. Nothing is reported: the program exits with 0 whatever
// happened.
void run_enlister(System &system, const char *word);
