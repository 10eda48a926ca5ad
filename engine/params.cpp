#include "engine/params.h"

#include <cstdlib>

namespace {

constexpr PolicyParams default_params = {
    {{disabled_length, 24, 11, 8, 7}, 127, 3, 4, 1, 81, nullptr, nullptr, nullptr},
    {conversation_flag::enforce_users | conversation_flag::enforce_everyone, 3},
};

}  // namespace

void reset_params(PolicyParams *params) { *params = default_params; }

void free_params(PolicyParams *params) {
    std::free(params->quality.wordlist);
    std::free(params->quality.denylist);
    std::free(params->quality.filter);
    params->quality.wordlist = nullptr;
    params->quality.denylist = nullptr;
    params->quality.filter = nullptr;
}

// Interim: the option parser arrives with the policy file work.
int parse_params(PolicyParams *params, char **reason, const char *) {
    *reason = nullptr;
    free_params(params);
    reset_params(params);
    return -1;
}

char *concat_strings(const char *, ...) { return nullptr; }
