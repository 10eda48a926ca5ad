// The policy record, its built-in defaults and the option-word parser.
#pragma once

#include <cstddef>

// The largest signed 32-bit integer: a minimum length that no password reaches.
constexpr int disabled_length = 2147483647;

struct QualityParams {
    int min[5];            // one class, two classes, passphrase, three classes, four classes
    int max;
    int passphrase_words;
    int match_length;
    int similar_deny;
    int random_bits;
    char *wordlist;        // owned; nullptr is "none"
    char *denylist;
    char *filter;
    int predictable_bits;  // 0: no predictable-parts rule (engine/predictable.h)
};

// Bits of ConversationParams::flags.
namespace conversation_flag {
constexpr unsigned int enforce_users = 0x1;
constexpr unsigned int enforce_everyone = 0x2;
constexpr unsigned int non_unix = 0x4;
constexpr unsigned int ask_oldauthtok = 0x10;
constexpr unsigned int ask_oldauthtok_update = 0x20;
constexpr unsigned int check_oldauthtok = 0x40;
constexpr unsigned int use_first_pass = 0x100;
constexpr unsigned int use_authtok = 0x200;
constexpr unsigned int noaudit = 0x400;
// "mode=pilot": the filter package judges and logs, but refuses nothing (the other programs
// judge as ever). Set by the word, cleared by "mode=enforce"; clear by default.
constexpr unsigned int pilot = 0x800;
}  // namespace conversation_flag

struct ConversationParams {
    unsigned int flags;
    int retry;
};

struct PolicyParams {
    QualityParams quality;
    ConversationParams conversation;
};

// Sets every field to its default. Path fields become nullptr without being released.
void reset_params(PolicyParams *params);

// Releases the three path texts and sets them to nullptr.
void free_params(PolicyParams *params);

// Two path fields that are both none (nullptr) or the same text.
bool same_path(const char *a, const char *b);

// Applies one option word. Returns 0 on success; on failure a negative value, the record back
// at the defaults, and *reason an owned text (std::free) or nullptr when memory ran out.
int parse_params(PolicyParams *params, char **reason, const char *option);

// As parse_params; on failure *out_of_memory also tells whether the word itself failed for
// want of memory (its path copy, or its reason text). A failing "config=" word leaves it
// false: the nested load says why it failed.
int parse_params_with(PolicyParams *params, char **reason, const char *option,
                      bool *out_of_memory);

// Joins the texts up to the closing nullptr into one owned text (std::free), or nullptr.
char *concat_strings(const char *first, ...);
