// The fingerprint of a policy: the SHA-256 of its complete policy text (engine/policy_text.h),
// the text that `tolvanic policy` prints. Equal fingerprints mean equal policies, so the
// policies of many computers can be compared by their fingerprints alone.
#pragma once

#include "engine/params.h"
#include "engine/sha256.h"

// Writes the fingerprint as 64 lower-case hexadecimal digits. False when the record has no
// complete policy text, with *problem (when `problem` is not nullptr) as policy_text leaves it.
bool policy_fingerprint(const PolicyParams *params, char hex[Sha256::hex_size], char **problem);
