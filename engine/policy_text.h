// A policy record written as a policy file: one option word per line.
#pragma once

#include "engine/params.h"

enum class PolicyTextForm {
    // Configuration's form: min=, max=, passphrase=, match=, similar= and random= always,
    // predictable= when it is set (in both forms, so that a policy without the rule keeps its
    // text), then wordlist=, denylist= and filter= for the paths that are present, empty ones
    // included. A disabled four-class minimum is written as the maximum; no conversation
    // options.
    saved,
    // Every field, conversation options included, an absent path as an empty value: loaded
    // over the built-in defaults, the text gives back exactly the same record. A word that only
    // fits as a file's last line, without a line end, stands last.
    complete,
};

// The record's policy text in `form`, every line ended by "\n" (but for a last line as above):
// an owned text (std::free). nullptr when the text would not load back as the form promises,
// with *problem (when `problem` is not nullptr) an owned text saying why, or nullptr when
// memory ran out. What "loads back" means is the loader's own reading of each line.
char *policy_text(const PolicyParams *params, PolicyTextForm form, char **problem);
