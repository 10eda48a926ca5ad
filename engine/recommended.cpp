#include "engine/recommended.h"

#include <cstdlib>

int recommended_params(PolicyParams *params, char **reason, const char *common_list_path) {
    *reason = nullptr;
    reset_params(params);
    if (common_list_path == nullptr || *common_list_path == '\0') {
        *reason = concat_strings("The recommended policy needs the path of its list of common "
                                 "passwords, ",
                                 common_list_name, nullptr);
        return -1;
    }
    // The path is stored as the option word stores it, so the record is the one that loading
    // the printed recommended policy gives.
    char *wordlist = concat_strings("wordlist=", common_list_path, nullptr);
    if (wordlist == nullptr) {
        *reason = concat_strings("Out of memory", nullptr);
        return -1;
    }
    const int result = parse_params(params, reason, wordlist);
    std::free(wordlist);
    if (result != 0)
        return result;
    params->quality.match_length = recommended_match_length;
    params->quality.predictable_bits = recommended_predictable_bits;
    return 0;
}
