// Where a command takes its policy from: --policy FILE, --defaults, --recommended, or the
// system's file.
#pragma once

#include <string>
#include <vector>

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

// Fills `params` with the defaults, loads the chosen policy over them and holds it to the
// ranges the filter package and the programs enforce (normalize_params), so that the tool
// judges by the same policy; each value that was clamped is named on standard error.
// `sources`, when given, receives the files read (none for --defaults or --recommended). On
// failure prints the reason on standard error (or, when `failure` is given, there instead),
// leaves `params` owning nothing and returns false.
// `pilot_kept`, when given, says whether a policy file that failed to load had "mode=pilot"
// before the line that failed (the filter package then judges in pilot mode all the same).
bool load_policy(const PolicySource &source, PolicyParams &params,
                 LoadSources *sources = nullptr, std::string *failure = nullptr,
                 bool *pilot_kept = nullptr);

// load_policy for a process that may judge one password and end (samba-check, a script's
// tolvanic check): a policy file
// rewritten in place is empty (the defaults) or half written for a moment, so the files are
// read once they have held still: the policy file (and each file it nests) last written at
// least a quarter of a second before, the policy file the same after the load as before it.
// While they keep changing (about two seconds), it fails with that reason.
bool load_settled_policy(const PolicySource &source, PolicyParams &params,
                         std::string *failure = nullptr, bool *pilot_kept = nullptr);

// A file the policy names (word list, deny list, filter) that a check cannot use.
struct PolicyFileProblem {
    const char *option;  // "wordlist", "denylist" or "filter"
    std::string path;
    std::string detail;  // the system's reason, or what is wrong with the file
};

// Every file the policy names that cannot be used as the check would use it: a list that
// cannot be opened and read, or is not a regular file; a filter that cannot be opened or is
// not a valid filter file. Empty when every one can.
std::vector<PolicyFileProblem> policy_file_problems(const QualityParams &quality);

// Says on standard error, one line each, which files cannot be used: "<command>: could not
// check: the policy's word list "<path>" cannot be read: <detail>".
void report_policy_file_problems(const char *command,
                                 const std::vector<PolicyFileProblem> &problems);
