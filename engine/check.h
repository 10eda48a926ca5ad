// The quality check (its simplicity rule: engine/simple.h).
#pragma once

#include "engine/params.h"
#include "engine/simple.h"

// The personal texts of an account; none of them is nullptr (pass "" for a missing one).
struct AccountInfo {
    const char *user_name;
    const char *personal_1;
    const char *personal_2;
};

// The reason for a password that could not be judged (a list or filter that cannot be read,
// memory lacking, ...): a refusal that says nothing of the password itself.
inline constexpr char check_failed_reason[] = "check failed";

// nullptr when the password is accepted, otherwise a constant reason text (never freed).
const char *check_quality(const QualityParams *params, const char *newpass,
                          const char *oldpass, const AccountInfo *account);

// The steps of check_quality with its dictionary step (step 9) handed in: `dictionary` gets
// the normalised password, its reversal, the password as judged (possibly cut) and `context`,
// and returns nullptr or a constant reason text. check_quality hands in check_dictionary;
// the list index hands in its own search of the list files.
using DictionaryStep = const char *(*)(const QualityParams *params, const char *normalized,
                                       const char *reversed, const char *password,
                                       const void *context);
const char *check_quality_with(const QualityParams *params, const char *newpass,
                               const char *oldpass, const AccountInfo *account,
                               DictionaryStep dictionary, const void *context);

// The same with the filter step (step 10) handed in too: `filter` gets the filter's path, the
// password as judged and `filter_context`, and answers as check_filter does; nullptr (as the
// form above hands in) is check_filter itself.
using FilterStep = int (*)(const char *path, const char *password, void *filter_context);
const char *check_quality_with(const QualityParams *params, const char *newpass,
                               const char *oldpass, const AccountInfo *account,
                               DictionaryStep dictionary, const void *context, FilterStep filter,
                               void *filter_context);
