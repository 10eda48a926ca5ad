// A policy record written back as a policy file: one option word per line.
#pragma once

#include <string>

#include "engine/params.h"

// Sets `text` to the option words that, loaded as a policy file over the built-in defaults,
// give back `params`, conversation options included. Returns false, with `problem` saying why,
// when no single policy file can do that (a path that a line cannot hold, or more than one
// word as long as only a file's last line may be).
bool policy_text(const PolicyParams &params, std::string &text, std::string &problem);
