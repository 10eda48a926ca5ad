// The dictionary check exactly as its steps read: every word of the table in order with the
// prefix rule, every sequence, every year, then the list files split into lines from their
// whole contents. Slow; the engine's check must give the same result on every input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/alloc.h"
#include "engine/dictionary.h"
#include "engine/normalize.h"
#include "engine/substring_search.h"
#include "engine/wipe.h"
#include "engine/word_table.h"

namespace reference {

// Searches both directions: w is the forward form and r the reversed one, and the last argument
// tells the search how to map matches in r back to the password.
inline bool based(const QualityParams *p, const char *text, const char *w, const char *r,
                  const char *password, SearchMode mode) {
    return is_based_on(p, text, w, password, mode, false) != 0 ||
           is_based_on(p, text, r, password, mode, true) != 0;
}

// Whether a whole line (its bytes up to, not including, its line feed) may be used: no NUL
// byte, and after a carriage return nothing but carriage returns.
inline bool line_usable(const std::string &line) {
    if (line.find('\0') != std::string::npos)
        return false;
    const std::size_t cr = line.find('\r');
    return cr == std::string::npos || line.find_first_not_of('\r', cr) == std::string::npos;
}

// The counted part of each line of a file's bytes `all`: at most 8193 bytes of it with its
// line feed, without the CRs and LF that end it and, on the first line, a UTF-8 byte-order
// mark. Returns false when any line may not be used (a UTF-16 file neither): then no line is
// visited.
template <typename Visit>
bool each_line_of(const std::string &all, Visit visit) {
    if (all.rfind("\xFF\xFE", 0) == 0 || all.rfind("\xFE\xFF", 0) == 0)
        return false;
    for (std::size_t start = 0; start < all.size();) {
        const std::size_t end = std::min(all.find('\n', start), all.size());
        if (!line_usable(all.substr(start, end - start)))
            return false;
        start = end + 1;
    }
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\n', start);
        std::size_t next = end == std::string::npos ? all.size() : end + 1;
        std::string line = all.substr(start, std::min<std::size_t>(next - start, 8193));
        if (start == 0 && line.rfind("\xEF\xBB\xBF", 0) == 0)
            line.erase(0, 3);
        line.erase(line.find_last_not_of("\r\n") + 1);
        if (visit(line))
            return true;
        start = next;
    }
    return true;
}

// The whole of a file, or false when it cannot be read.
inline bool read_all(const char *path, std::string &all) {
    std::FILE *f = std::fopen(path, "rb");
    if (f == nullptr)
        return false;
    all.clear();
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        all.append(chunk, got);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    return !failed;
}

// each_line_of over the file at `path`; false also when it cannot be read.
template <typename Visit>
bool each_line(const char *path, Visit visit) {
    std::string all;
    return read_all(path, all) && each_line_of(all, visit);
}

// The built-in searches: every word, sequence and year in order.
inline const char *check_builtin(const QualityParams *params, const char *w, const char *r,
                                 const char *password) {
    const int m = params->match_length;
    if (m != 0) {
        char word[7];
        for (std::size_t i = 0; i < word_table_size; ++i) {
            std::memcpy(word, WordTable[i], 6);
            word[6] = 0;
            const std::size_t n = std::strlen(word);
            if (static_cast<long>(n) < m)
                continue;
            if (std::memcmp(WordTable[i + 1], word, n) == 0)
                continue;
            normalize_text(word, word);
            if (based(params, word, w, r, password, SearchMode::word))
                return "based on a dictionary word and not a passphrase";
        }
        for (const char *sequence : SequenceTable) {
            char *copy = normalize_text(nullptr, sequence);
            if (copy == nullptr)
                return "check failed";
            const bool found = based(params, copy, w, r, password, SearchMode::sequence);
            wipe_and_free(copy);
            if (found)
                return "based on a common sequence of characters and not a passphrase";
        }
        if (m <= 4) {
            for (unsigned year = 1900; year <= 2039; ++year) {
                char text[16];
                std::snprintf(text, sizeof text, "%u", year);
                if (based(params, text, w, r, password, SearchMode::sequence))
                    return "based on a common sequence of characters and not a passphrase";
            }
        }
    }
    return nullptr;
}

// The list files' bytes, line by line: `words` and `deny` are the contents of the files the
// policy names (nullptr: that file cannot be read).
inline const char *check_list_contents(const QualityParams *params, const char *w, const char *r,
                                       const char *password, const std::string *words,
                                       const std::string *deny) {
    const int m = params->match_length;
    if (params->wordlist == nullptr && params->denylist == nullptr)
        return nullptr;
    char *buffer = static_cast<char *>(engine_alloc(8194));
    if (buffer == nullptr)
        return "check failed";
    std::free(buffer);
    if (params->wordlist != nullptr) {
        bool found = false;
        bool readable = words != nullptr && each_line_of(*words, [&](const std::string &line) {
            char normal[8194];
            normalize_text(normal, line.c_str());
            found = std::strcmp(normal, w) == 0 || std::strcmp(normal, r) == 0 ||
                    (m != 0 && static_cast<long>(line.size()) >= m &&
                     based(params, normal, w, r, password, SearchMode::word));
            return found;
        });
        if (found)
            return "based on a word list entry";
        if (!readable)
            return "check failed";
    }
    if (params->denylist != nullptr) {
        bool found = false;
        bool readable = deny != nullptr && each_line_of(*deny, [&](const std::string &line) {
            return found = line == password;
        });
        if (found)
            return "is in deny list";
        if (!readable)
            return "check failed";
    }
    return nullptr;
}

// The list files, line by line.
inline const char *check_lists(const QualityParams *params, const char *w, const char *r,
                               const char *password) {
    std::string words, deny;
    const bool have_words = params->wordlist != nullptr && read_all(params->wordlist, words);
    const bool have_deny = params->denylist != nullptr && read_all(params->denylist, deny);
    return check_list_contents(params, w, r, password, have_words ? &words : nullptr,
                               have_deny ? &deny : nullptr);
}

inline const char *check_dictionary(const QualityParams *params, const char *w, const char *r,
                                    const char *password) {
    if (const char *reason = check_builtin(params, w, r, password))
        return reason;
    return check_lists(params, w, r, password);
}

}  // namespace reference
