#include "config/writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace config {

namespace {

// The loader refuses a line of this many bytes or more, its line end counted as one.
constexpr std::size_t line_limit = 8191;

void append_number(std::string &out, int value) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", value);
    out += digits;
}

void append_line(std::string &out, const char *keyword, const char *value) {
    out += keyword;
    out += value;
    out += '\n';
}

void append_number_line(std::string &out, const char *keyword, int value) {
    out += keyword;
    append_number(out, value);
    out += '\n';
}

bool same_path(const char *written, const char *loaded) {
    // An empty path is written as an empty value, which loads as none.
    const bool none = written == nullptr || *written == '\0';
    if (none || loaded == nullptr) return none && loaded == nullptr;
    return std::strcmp(written, loaded) == 0;
}

// One line of a policy file as the loader takes it apart: false when the loader refuses it.
bool load_line(PolicyParams &into, std::string_view line) {
    if (line.size() >= line_limit) return false;
    std::size_t start = line.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos || line[start] == '#') return true;
    std::string_view word = line.substr(start);
    word = word.substr(0, word.find_first_of("\r\n"));
    while (!word.empty() && (word.back() == ' ' || word.back() == '\t')) word.remove_suffix(1);
    std::string option(word);
    char *reason = nullptr;
    int result = parse_params(&into, &reason, option.c_str());
    std::free(reason);
    return result == 0;
}

}  // namespace

std::string policy_text(const QualityParams &q) {
    std::string out = "min=";
    for (int i = 0; i < 5; ++i) {
        if (i > 0) out += ',';
        if (q.min[i] != disabled_length)
            append_number(out, q.min[i]);
        else if (i < 4)
            out += "disabled";
        else
            append_number(out, q.max);  // "min=" takes no disabled four-class minimum
    }
    out += '\n';
    append_number_line(out, "max=", q.max);
    append_number_line(out, "passphrase=", q.passphrase_words);
    append_number_line(out, "match=", q.match_length);
    append_line(out, "similar=", q.similar_deny != 0 ? "deny" : "permit");
    append_number_line(out, "random=", q.random_bits);
    if (q.wordlist != nullptr) append_line(out, "wordlist=", q.wordlist);
    if (q.denylist != nullptr) append_line(out, "denylist=", q.denylist);
    if (q.filter != nullptr) append_line(out, "filter=", q.filter);
    return out;
}

bool loads_back_same(const QualityParams &q) {
    const std::string text = policy_text(q);
    PolicyParams loaded;
    reset_params(&loaded);
    bool ok = true;
    for (std::size_t at = 0; ok && at < text.size();) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        ok = load_line(loaded, std::string_view(text).substr(at, end - at));
        at = end;
    }
    const QualityParams &l = loaded.quality;
    if (ok) {
        for (int i = 0; i < 5; ++i) {
            int expected = i == 4 && q.min[i] == disabled_length ? q.max : q.min[i];
            ok = ok && l.min[i] == expected;
        }
        ok = ok && l.max == q.max && l.passphrase_words == q.passphrase_words &&
             l.match_length == q.match_length && (l.similar_deny != 0) == (q.similar_deny != 0) &&
             l.random_bits == q.random_bits && same_path(q.wordlist, l.wordlist) &&
             same_path(q.denylist, l.denylist) && same_path(q.filter, l.filter);
    }
    free_params(&loaded);
    return ok;
}

}  // namespace config

namespace {

// Writes the text and makes sure it reached the disk before anything replaces the old file.
bool write_durably(const char *path, const std::string &text) {
    std::FILE *file = std::fopen(path, "w");
    if (file == nullptr) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    ok = std::fflush(file) == 0 && ok;
#ifdef _WIN32
    ok = ok && _commit(_fileno(file)) == 0;
#else
    ok = ok && fsync(fileno(file)) == 0;
#endif
    return std::fclose(file) == 0 && ok;
}

// The old policy file must be there and writable: a save never creates the policy where
// there was none, and never overrides a file made read-only on purpose.
bool policy_replaceable(const char *path) {
#ifdef _WIN32
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0;
#else
    struct stat status;
    return stat(path, &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & S_IWUSR) != 0;
#endif
}

// Puts the new file in the old one's place in one step, so that a failure leaves the old file.
// The filter package and the other programs read the policy file for a moment now and then,
// and an open reader denies the replacement: a sharing failure is tried again for about a
// second before the save gives up.
bool replace_file(const char *from, const char *to) {
#ifdef _WIN32
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
            return true;
        DWORD error = GetLastError();
        if (attempt == 20 || (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED))
            return false;
        Sleep(50);
    }
#else
    return std::rename(from, to) == 0;
#endif
}

}  // namespace

bool write_params(const char *policy_path, const char *temp_path, const PolicyParams *params) {
    if (policy_path == nullptr || temp_path == nullptr || params == nullptr) return false;
    if (!config::loads_back_same(params->quality)) return false;
    if (!write_durably(temp_path, config::policy_text(params->quality))) return false;
    if (!policy_replaceable(policy_path)) return false;
    return replace_file(temp_path, policy_path);
}
