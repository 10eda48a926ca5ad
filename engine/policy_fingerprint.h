// The fingerprint of a policy: the SHA-256 of its complete policy text (engine/policy_text.h),
// the text that `tolvanic policy` prints, and of the content of the word and deny lists it
// names. Equal fingerprints mean equal policies judging by equal lists, so the policies of
// many computers can be compared by their fingerprints alone; a list emptied, cut or replaced
// on one of them shows.
#pragma once

#include "engine/params.h"
#include "engine/sha256.h"

// Writes the fingerprint of the policy text alone as 64 lower-case hexadecimal digits. False
// when the record has no complete policy text, with *problem (when `problem` is not nullptr)
// as policy_text leaves it. Reads no file.
bool policy_fingerprint(const PolicyParams *params, char hex[Sha256::hex_size], char **problem);

// Turns a text fingerprint (above) into the policy's whole one: unchanged when the policy names
// no list; otherwise the SHA-256 of the text fingerprint and a line for each list it names,
// "<text fingerprint>\nwordlist=<SHA-256 of the list file's bytes>\ndenylist=...\n", a list
// that cannot be read given as "unreadable". The digests come from the caller (the filter
// package has them from its list indexes, list_index_digest; nullptr: unreadable). Reads no
// file.
void add_list_digests(char hex[Sha256::hex_size], const QualityParams *quality,
                      const char *wordlist_digest, const char *denylist_digest);

// policy_fingerprint and add_list_digests with the lists read here (regular files only, never
// waiting on one): a caller that must not open some paths checks them first.
bool policy_fingerprint_with_lists(const PolicyParams *params, char hex[Sha256::hex_size],
                                   char **problem);
