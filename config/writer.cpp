#include "config/writer.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/file_identity.h"
#include "engine/load.h"
#include "engine/policy_text.h"
#include "engine/regular_file.h"
#include "fileio/replace.h"

bool write_params(const char *policy_path, const PolicyParams *params) {
    if (policy_path == nullptr || params == nullptr) return false;
    std::unique_ptr<char, void (*)(void *)> text(
        policy_text(params, PolicyTextForm::saved, nullptr), std::free);
    if (!text) return false;
    std::string error;
    return fileio::replace_contents(policy_path, text.get(), std::strlen(text.get()),
                                    fileio::FileMode::text,
                                    fileio::Destination::existing_writable, error);
}

namespace config {

namespace {

struct CloseFile {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

// One line of a policy file, its bytes as they stand and what the loader makes of it.
struct Line {
    std::string bytes;
    PolicyLine kind = PolicyLine::skipped;
    std::size_t word_at = 0;  // for a word: where it starts in `bytes`, and its length
    std::size_t word_length = 0;

    std::string word() const { return bytes.substr(word_at, word_length); }
    // The word up to and including its "=", or the whole flag word.
    std::string keyword() const {
        const std::string text = word();
        const std::size_t equals = text.find('=');
        return equals == std::string::npos ? text : text.substr(0, equals + 1);
    }
};

struct PolicyFile {
    std::vector<Line> lines;
    FileIdentity identity{};
};

// The file's lines as the loader reads them, from a stream read byte for byte so that the
// lines put together are the file. False when it cannot be opened or read.
bool read_policy_file(const char *path, PolicyFile &file) {
    std::FILE *opened = nullptr;
    if (open_regular_file(path, FileUse::bytes, &opened) != FileOpening::opened) return false;
    std::unique_ptr<std::FILE, CloseFile> stream(opened);
    if (!read_file_identity(stream.get(), &file.identity)) return false;
    std::vector<char> buffer(policy_line_buffer_size);
    std::vector<char> copy(policy_line_buffer_size);
    for (;;) {
        std::size_t length = 0;
        if (!read_policy_line(stream.get(), buffer.data(), &length)) return false;
        if (length == 0) return true;
        Line line;
        line.bytes.assign(buffer.data(), length);
        std::memcpy(copy.data(), buffer.data(), length + 1);
        char *word = nullptr;
        line.kind = policy_line_word(copy.data(), length, &word, file.lines.empty());
        if (line.kind == PolicyLine::word) {
            line.word_at = static_cast<std::size_t>(word - copy.data());
            line.word_length = std::strlen(word);
        }
        file.lines.push_back(std::move(line));
    }
}

// The path that a file holding nothing but one "config=" line names; none for any other file.
std::optional<std::string> pointed_to(const PolicyFile &file) {
    std::optional<std::string> named;
    for (const Line &line : file.lines) {
        if (line.kind == PolicyLine::skipped) continue;
        if (line.kind != PolicyLine::word) return std::nullopt;  // a line the loader refuses
        if (named || line.keyword() != "config=") return std::nullopt;
        named = line.word().substr(std::strlen("config="));
    }
    return named;
}

// The edited words in the order a new one is added, with the keyword that writes each.
struct WordField {
    EditedWord word;
    const char *keyword;
};
constexpr WordField word_fields[] = {
    {edited_min, "min="},           {edited_max, "max="},
    {edited_passphrase, "passphrase="}, {edited_match, "match="},
    {edited_random, "random="},     {edited_predictable, "predictable="},
    {edited_wordlist, "wordlist="},
    {edited_denylist, "denylist="}, {edited_filter, "filter="},
};

// The line end the file uses, so that an added line looks like its neighbours.
std::string line_end_of(const PolicyFile &file) {
    for (const Line &line : file.lines) {
        const std::string &b = line.bytes;
        if (!b.empty() && b.back() == '\n')
            return b.size() > 1 && b[b.size() - 2] == '\r' ? "\r\n" : "\n";
    }
#ifdef _WIN32
    return "\r\n";
#else
    return "\n";
#endif
}

bool same_text(const char *a, const char *b) {
    return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

// Whether the policy text, read line by line as the loader reads a file (its "config=" words
// loading their files), gives the edited values of `params` as written (a disabled four-class
// minimum is written as the maximum).
bool gives_edited_values(const std::vector<Line> &lines, const PolicyParams &params,
                         unsigned edited) {
    PolicyParams loaded;
    reset_params(&loaded);
    std::vector<char> buffer(policy_line_buffer_size);
    bool ok = true;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line &line = lines[i];
        // The lines kept were read within the limit; an edited one is checked here.
        if (line.bytes.size() >= policy_line_limit) {
            ok = false;
            break;
        }
        std::memcpy(buffer.data(), line.bytes.c_str(), line.bytes.size() + 1);
        char *word = nullptr;
        const PolicyLine kind = policy_line_word(buffer.data(), line.bytes.size(), &word, i == 0);
        if (kind == PolicyLine::skipped) continue;
        char *reason = nullptr;
        ok = kind == PolicyLine::word && parse_params(&loaded, &reason, word) == 0;
        std::free(reason);
        if (!ok) break;
    }
    const QualityParams &want = params.quality, &got = loaded.quality;
    bool same = ok;
    if (same && (edited & edited_min) != 0) {
        for (int i = 0; i < 5; ++i) {
            const int expected = i == 4 && want.min[4] == disabled_length ? want.max : want.min[i];
            same = same && got.min[i] == expected;
        }
    }
    same = same && ((edited & edited_max) == 0 || got.max == want.max);
    same = same && ((edited & edited_passphrase) == 0 ||
                    got.passphrase_words == want.passphrase_words);
    same = same && ((edited & edited_match) == 0 || got.match_length == want.match_length);
    same = same && ((edited & edited_random) == 0 || got.random_bits == want.random_bits);
    same = same && ((edited & edited_predictable) == 0 ||
                    got.predictable_bits == want.predictable_bits);
    same = same && ((edited & edited_wordlist) == 0 || same_text(got.wordlist, want.wordlist));
    same = same && ((edited & edited_denylist) == 0 || same_text(got.denylist, want.denylist));
    same = same && ((edited & edited_filter) == 0 || same_text(got.filter, want.filter));
    free_params(&loaded);
    return same;
}

}  // namespace

bool policy_target(const char *policy_path, std::string &target) {
    target = policy_path;
    std::vector<FileIdentity> seen;
    for (int hop = 0;; ++hop) {
        PolicyFile file;
        if (!read_policy_file(target.c_str(), file)) return true;
        for (const FileIdentity &earlier : seen)
            if (earlier == file.identity) return false;
        seen.push_back(file.identity);
        std::optional<std::string> next = pointed_to(file);
        if (!next) return true;
        if (hop == max_pointing_files) return false;
        target = *next;
    }
}

namespace {

// The merge of save_edits; with `in_place` false every edited word is added at the end, where
// no line before it can set it again.
// The lines of the file come back in `file`, changed, with the added ones at the end.
bool merge_edits(PolicyFile &file, const PolicyParams &params, unsigned edited, bool in_place) {
    // The new lines, as the one writer of policy text writes them (and checks they load back).
    std::unique_ptr<char, void (*)(void *)> text(
        policy_text(&params, PolicyTextForm::saved, nullptr), std::free);
    if (!text) return false;
    std::vector<std::string> written;
    for (const char *at = text.get(); *at != '\0';) {
        const char *end = std::strchr(at, '\n');
        const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - at) : std::strlen(at);
        written.emplace_back(at, length);
        at += length + (end != nullptr ? 1 : 0);
    }

    // A word's line counts only when no "config=" line after it can set the word again.
    std::size_t after_last_config = 0;
    for (std::size_t i = 0; i < file.lines.size(); ++i) {
        const Line &line = file.lines[i];
        if (line.kind != PolicyLine::word && line.kind != PolicyLine::skipped) return false;
        if (line.kind == PolicyLine::word && line.keyword() == "config=") after_last_config = i + 1;
    }
    std::vector<std::string> added;
    for (const WordField &field : word_fields) {
        if ((edited & field.word) == 0) continue;
        std::string word;
        for (const std::string &candidate : written)
            if (candidate.rfind(field.keyword, 0) == 0) word = candidate;
        // The policy text leaves the predictable-parts rule out when it is off; a file that
        // turns it on somewhere must still be told so.
        if (word.empty() && field.word == edited_predictable) word = "predictable=0";
        if (word.empty()) continue;  // a path that is none: no line to write
        std::size_t at = file.lines.size();
        for (std::size_t i = file.lines.size(); in_place && i > after_last_config; --i) {
            const Line &line = file.lines[i - 1];
            if (line.kind == PolicyLine::word && line.keyword() == field.keyword) {
                at = i - 1;
                break;
            }
        }
        if (at == file.lines.size()) {
            added.push_back(word);
            continue;
        }
        Line &line = file.lines[at];
        const std::string old_word = line.word();
        constexpr char only[] = ",only";
        if (field.word == edited_random && old_word.size() >= sizeof only - 1 &&
            old_word.compare(old_word.size() - (sizeof only - 1), sizeof only - 1, only) == 0)
            word += only;
        line.bytes.replace(line.word_at, line.word_length, word);
        line.word_length = word.size();
    }

    if (!added.empty()) {
        const std::string line_end = line_end_of(file);
        // A last line without its line end gets one first (a lone CR is finished as CR LF).
        if (!file.lines.empty() && file.lines.back().bytes.back() != '\n')
            file.lines.back().bytes += file.lines.back().bytes.back() == '\r' ? "\n" : line_end;
        for (const std::string &word : added) {
            Line line;
            line.bytes = word + line_end;
            line.kind = PolicyLine::word;
            line.word_length = word.size();
            file.lines.push_back(std::move(line));
        }
    }
    return true;
}

std::string joined(const PolicyFile &file) {
    std::string text;
    for (const Line &line : file.lines) text += line.bytes;
    return text;
}

}  // namespace

bool save_edits(const char *policy_path, const PolicyParams &params, unsigned edited) {
    if (policy_path == nullptr) return false;
    PolicyFile read;
    if (!read_policy_file(policy_path, read)) return false;
    // The text as it will be loaded must give what the dialog showed. A word changed where it
    // stands can be set again by a later line ("random=...,only" sets the four-class minimum):
    // then the edited words go at the end instead, where nothing comes after them.
    for (bool in_place : {true, false}) {
        PolicyFile file = read;
        if (!merge_edits(file, params, edited, in_place)) return false;
        if (!gives_edited_values(file.lines, params, edited)) continue;
        // Byte for byte: the lines kept have their own line ends, the added ones the file's.
        // A save never creates the policy where there was none, and never overrides a file
        // made read-only on purpose.
        const std::string text = joined(file);
        std::string error;
        return fileio::replace_contents(policy_path, text.data(), text.size(),
                                        fileio::FileMode::binary,
                                        fileio::Destination::existing_writable, error);
    }
    return false;
}

}  // namespace config
