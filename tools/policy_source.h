// Where a command takes its policy from: --policy FILE, --defaults, or the system's file.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "engine/load.h"
#include "engine/params.h"

struct PolicySource {
    std::string path;
    bool path_given = false;  // --policy was given, even with an empty path
    bool defaults = false;
};

// Adds --policy and --defaults to a command.
void add_policy_options(CLI::App &command, PolicySource &source);

// The system's policy file: "tolvanic.conf" in the System directory on Windows,
// /etc/tolvanic.conf elsewhere; empty when the System directory cannot be found.
std::string system_policy_path();

// Fills `params` with the defaults and loads the chosen policy over them; `sources`, when
// given, receives the files read (none for --defaults). On failure prints the reason on
// standard error, leaves `params` owning nothing and returns false.
bool load_policy(const PolicySource &source, PolicyParams &params,
                 LoadSources *sources = nullptr);
