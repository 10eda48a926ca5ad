// The simplicity rule: a password's length weighed against its classes and different bytes
// (engine/simple.cpp; its parts, shared with the substring search, in engine/simple_rule.h).
#pragma once

#include "engine/params.h"

// 1 when the password is too simple for its length and classes, 0 when it is acceptable.
int is_simple(const QualityParams *params, const char *password, int credit, int passphrase_credit);

// Expected number of different characters in a random text of `length` characters drawn from
// an alphabet of `alphabet` characters, in 15-bit fixed point.
int expected_different(int alphabet, int length);
