// Where a command takes its policy from: --policy FILE, --defaults, --recommended, or the
// system's file.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "engine/load.h"
#include "engine/params.h"
#include "tools/system_paths.h"

struct PolicySource {
    std::string path;
    bool path_given = false;  // --policy was given, even with an empty path
    bool defaults = false;
    bool recommended = false;
};

// Adds --policy, --defaults and --recommended to a command.
void add_policy_options(CLI::App &command, PolicySource &source);

// Fills `params` with the defaults and loads the chosen policy over them; `sources`, when
// given, receives the files read (none for --defaults or --recommended). On failure prints the
// reason on standard error (or, when `failure` is given, there instead), leaves `params`
// owning nothing and returns false.
bool load_policy(const PolicySource &source, PolicyParams &params,
                 LoadSources *sources = nullptr, std::string *failure = nullptr);
