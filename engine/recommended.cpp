/*
 * Fills a policy record with the defaults, a word list and two fixed figures, and checks list
 * files against the shipped size and SHA-256. The check goes by file name first, so a list under
 * another name is never digested.
 */
#include "engine/recommended.h"

#include <cstdlib>
#include <cstring>

#include "engine/ascii_case.h"
#include "engine/list_lines.h"

int recommended_params(PolicyParams *params, char **reason, const char *common_list_path) {
    *reason = nullptr;
    // Comes before the path check, so that the early failures below also leave the record at the
    // defaults.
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
    // Set only once the path has parsed, so a failed call never leaves these figures behind.
    params->quality.match_length = recommended_match_length;
    params->quality.predictable_bits = recommended_predictable_bits;
    return 0;
}

bool names_common_list(const char *path) {
    if (path == nullptr)
        return false;
    const char *name = path;
    // Each separator moves the name past it: "/a/b.txt" ends at "b.txt", and a path ending in "/"
    // at an empty name, which does not match.
    for (const char *p = path; *p != '\0'; ++p)
#ifdef _WIN32
        if (*p == '\\' || *p == '/' || *p == ':')
#else
        if (*p == '/')
#endif
            name = p + 1;
#ifdef _WIN32
    return ascii_equal_folded(name, common_list_name);
#else
    return std::strcmp(name, common_list_name) == 0;
#endif
}

bool common_list_intact(const char *path, std::FILE *file) {
    if (!names_common_list(path))
        return true;
    std::uint64_t size = 0;
    char digest[Sha256::hex_size];
    // A failed read counts as altered, and the digest is compared only after it has been filled.
    return list_file_digest(file, &size, digest) && size == shipped_common_list.size &&
           std::strcmp(digest, shipped_common_list.sha256) == 0;
}
