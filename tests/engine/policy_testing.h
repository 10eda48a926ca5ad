// Helpers for tests of policy records: an owned record and reason, and a readable dump of a
// record so that a failed comparison shows every field.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>

#include "engine/alloc.h"
#include "engine/params.h"

// A record at the defaults whose texts are released when the test ends.
struct Policy {
    PolicyParams params;
    Policy() { reset_params(&params); }
    // The defaults with these option words applied in order.
    Policy(std::initializer_list<const char *> words) : Policy() {
        for (const char *word : words) {
            char *reason = nullptr;
            EXPECT_EQ(parse_params(&params, &reason, word), 0) << word;
            std::free(reason);
        }
    }
    ~Policy() { free_params(&params); }
    Policy(const Policy &) = delete;
    Policy &operator=(const Policy &) = delete;
    PolicyParams *get() { return &params; }
    // Back to the defaults, owning nothing.
    void reset() {
        free_params(&params);
        reset_params(&params);
    }
    PolicyParams *operator->() { return &params; }
    QualityParams &q() { return params.quality; }
    // Sets a path text as the dialog stores it (an owned copy; "" stays an empty text).
    static void set_path(char *&field, const std::string &text) {
        std::free(field);
        field = static_cast<char *>(std::malloc(text.size() + 1));
        std::memcpy(field, text.c_str(), text.size() + 1);
    }
};

// An owned reason output.
struct Reason {
    char *text = nullptr;
    Reason() = default;
    ~Reason() { std::free(text); }
    Reason(const Reason &) = delete;
    Reason &operator=(const Reason &) = delete;
    // The output for a call: any earlier text is released first.
    char **out() {
        std::free(text);
        text = nullptr;
        return &text;
    }
    std::string str() const { return text != nullptr ? text : "(none)"; }
    // The reason without the explanation that follows "Invalid parameter[ value]" in
    // parentheses (what the word accepts), for tests about which detail a word gets.
    std::string detail_only() const {
        std::string reason = str();
        const std::size_t detail = reason.rfind("Invalid parameter");
        if (detail == std::string::npos || reason.empty() || reason.back() != ')')
            return reason;
        const std::size_t open = reason.find(" (", detail);
        return open == std::string::npos ? reason : reason.substr(0, open);
    }
};

// Every allocation succeeds again when the test leaves the scope.
struct AllocFailureGuard {
    ~AllocFailureGuard() { set_alloc_failure(-1); }
};

inline std::string describe_path(const char *path) {
    return path != nullptr ? "\"" + std::string(path) + "\"" : "(none)";
}

inline std::string describe(const PolicyParams &params) {
    const QualityParams &q = params.quality;
    std::string text = "min=";
    for (int i = 0; i < 5; ++i)
        text += std::to_string(q.min[i]) + (i < 4 ? "," : "\n");
    text += "max=" + std::to_string(q.max) + "\npassphrase=" + std::to_string(q.passphrase_words) +
            "\nmatch=" + std::to_string(q.match_length) + "\nsimilar_deny=" +
            std::to_string(q.similar_deny) + "\nrandom=" + std::to_string(q.random_bits) +
            "\npredictable=" + std::to_string(q.predictable_bits) + "\nwordlist=" + describe_path(q.wordlist) + "\ndenylist=" + describe_path(q.denylist) +
            "\nfilter=" + describe_path(q.filter) +
            "\nflags=" + std::to_string(params.conversation.flags) +
            "\nretry=" + std::to_string(params.conversation.retry) + "\n";
    return text;
}

inline std::string describe_defaults() {
    Policy defaults;
    return describe(defaults.params);
}

// The record that `change` makes of the defaults, described; a path may be set to a literal.
inline std::string describe_changed_defaults(const std::function<void(PolicyParams &)> &change) {
    PolicyParams expected;
    reset_params(&expected);
    change(expected);
    return describe(expected);
}
