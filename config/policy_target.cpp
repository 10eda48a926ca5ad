#include "config/policy_target.h"

#include "engine/load.h"
#include "engine/regular_file.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace config {

namespace {

struct CloseFile {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

// The path that a file holding nothing but one "config=" line names; none for any other file.
std::optional<std::string> pointed_to(const std::string &path) {
    std::FILE *opened = nullptr;
    if (open_regular_file(path.c_str(), FileUse::text, &opened) != FileOpening::opened)
        return std::nullopt;
    std::unique_ptr<std::FILE, CloseFile> file(opened);
    std::vector<char> line(policy_line_buffer_size);
    std::optional<std::string> named;
    for (;;) {
        // Lines as the loader reads them: up to and including the line end, NUL bytes too.
        std::size_t length = 0;
        int c = 0;
        while (length < policy_line_limit && (c = std::getc(file.get())) != EOF) {
            line[length++] = static_cast<char>(c);
            if (c == '\n') break;
        }
        if (std::ferror(file.get()) != 0) return std::nullopt;
        if (length == 0) return named;
        line[length] = '\0';
        char *word = nullptr;
        switch (policy_line_word(line.data(), length, &word)) {
        case PolicyLine::skipped: continue;
        case PolicyLine::word: break;
        default: return std::nullopt;  // a line the loader refuses: no pointer
        }
        constexpr char prefix[] = "config=";
        if (named || std::strncmp(word, prefix, sizeof prefix - 1) != 0) return std::nullopt;
        named = std::string(word + sizeof prefix - 1);
    }
}

}  // namespace

bool policy_target(const char *policy_path, std::string &target) {
    target = policy_path;
    std::vector<std::string> seen{target};
    for (int hop = 0;; ++hop) {
        std::optional<std::string> next = pointed_to(target);
        if (!next) return true;
        if (hop == max_pointing_files) return false;
        for (const std::string &earlier : seen)
            if (earlier == *next) return false;
        target = *next;
        seen.push_back(target);
    }
}

}  // namespace config
