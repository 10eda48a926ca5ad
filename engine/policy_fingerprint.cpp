/*
 * Hashes the complete policy text into hexadecimal digits and, when the policy names a list,
 * hashes those digits again with a digest for each named list. Both steps work on the same hex
 * buffer, so the text step has to succeed before the lists are added. A list that cannot be read
 * changes the result but does not make the call fail.
 */
#include "engine/policy_fingerprint.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/list_lines.h"
#include "engine/policy_text.h"

bool policy_fingerprint(const PolicyParams *params, char hex[Sha256::hex_size], char **problem) {
    char *text = policy_text(params, PolicyTextForm::complete, problem);
    if (text == nullptr)
        return false;
    sha256_hex(text, std::strlen(text), hex);
    std::free(text);
    return true;
}

void add_list_digests(char hex[Sha256::hex_size], const QualityParams *quality,
                      const char *wordlist_digest, const char *denylist_digest) {
    if (quality->wordlist == nullptr && quality->denylist == nullptr)
        return;
    Sha256 sha;
    // The text fingerprint in hex is taken in here, before digest_hex writes the new one over it
    // at the end.
    sha.update(hex, std::strlen(hex));
    sha.update("\n", 1);
    auto add = [&sha](const char *option, const char *digest) {
        sha.update(option, std::strlen(option));
        const char *shown = digest != nullptr ? digest : "unreadable";
        sha.update(shown, std::strlen(shown));
        sha.update("\n", 1);
    };
    if (quality->wordlist != nullptr)
        add("wordlist=", wordlist_digest);
    if (quality->denylist != nullptr)
        add("denylist=", denylist_digest);
    unsigned char digest[Sha256::digest_size];
    sha.finish(digest);
    digest_hex(digest, hex);
}

namespace {

// The digest of the list file at `path` into `hex`; nullptr when it cannot be read.
const char *list_digest(const char *path, char hex[Sha256::hex_size]) {
    if (path == nullptr)
        return nullptr;
    ListFile file = open_list_file(path);
    std::uint64_t size = 0;
    return file && list_file_digest(file.get(), &size, hex) ? hex : nullptr;
}

}  // namespace

bool policy_fingerprint_with_lists(const PolicyParams *params, char hex[Sha256::hex_size],
                                   char **problem) {
    if (!policy_fingerprint(params, hex, problem))
        return false;
    // list_digest returns a pointer into the buffer it was given, so both buffers have to outlive
    // the add_list_digests call.
    char words[Sha256::hex_size], denied[Sha256::hex_size];
    add_list_digests(hex, &params->quality, list_digest(params->quality.wordlist, words),
                     list_digest(params->quality.denylist, denied));
    return true;
}
