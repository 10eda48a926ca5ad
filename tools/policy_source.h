// Where a command takes its policy from: --policy FILE, --defaults, --recommended, or the
// system's file.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "engine/load.h"
#include "engine/params.h"

struct PolicySource {
    std::string path;
    bool path_given = false;  // --policy was given, even with an empty path
    bool defaults = false;
    bool recommended = false;
};

// Adds --policy, --defaults and --recommended to a command.
void add_policy_options(CLI::App &command, PolicySource &source);

// The system's policy file: "tolvanic.conf" in the System directory on Windows,
// /etc/tolvanic.conf elsewhere; empty when the System directory cannot be found.
std::string system_policy_path();

// The installed list of common passwords that the recommended policy names: in the System
// directory on Windows; elsewhere in the data folder installed beside the tool (share/tolvanic
// next to its bin folder, which the build tree mirrors). Empty when it cannot be found out.
std::string common_list_path();

// Fills `params` with the defaults and loads the chosen policy over them; `sources`, when
// given, receives the files read (none for --defaults or --recommended). On failure prints the
// reason on standard error, leaves `params` owning nothing and returns false.
bool load_policy(const PolicySource &source, PolicyParams &params,
                 LoadSources *sources = nullptr);
