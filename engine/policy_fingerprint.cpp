/*
 * Hashes the complete policy text without its terminator and frees that text; when there is none,
 * hex stays unwritten.
 */
#include "engine/policy_fingerprint.h"

#include <cstdlib>
#include <cstring>

#include "engine/policy_text.h"

bool policy_fingerprint(const PolicyParams *params, char hex[Sha256::hex_size], char **problem) {
    char *text = policy_text(params, PolicyTextForm::complete, problem);
    if (text == nullptr)
        return false;
    sha256_hex(text, std::strlen(text), hex);
    std::free(text);
    return true;
}
