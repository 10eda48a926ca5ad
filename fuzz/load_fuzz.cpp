// The policy file loader on a fuzzed file that may nest a second fuzzed file ("config=b.conf")
// or itself. Outcomes are checked against what the loader promises: a reason of the fixed
// forms on failure, the defaults after a failing word, a valid record, an empty loading chain.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "engine/line_rule.h"
#include "engine/load.h"
#include "engine/params.h"
#include "fuzz/fuzz_support.h"

namespace {

// Fuzzed files name other files by relative names only, so that they stay in the scratch
// directory (no device or pipe can be reached).
std::string confined(std::string bytes) {
    for (char &c : bytes)
        if (c == '/')
            c = '_';
    return bytes;
}

struct Outcome {
    int result;
    std::string reason;
    bool has_reason;
    PolicyParams params;
};

// What load_params_with tells beside the reason: a first cause that fits the reason text, and
// the files opened, the outer one first and never more than the limit.
void check_result(const Outcome &outcome, const LoadResult &result, const LoadSources &sources) {
    if ((outcome.result == 0) != (result.failure == LoadFailure::none))
        fuzz::fail("result %d with failure %d", outcome.result, static_cast<int>(result.failure));
    if (sources.count > load_file_limit)
        fuzz::fail("%zu files opened", sources.count);
    if (sources.count > 0 && std::strcmp(sources.files[0].path, "a.conf") != 0)
        fuzz::fail("the first file opened is \"%s\"", sources.files[0].path);
    if (outcome.result == 0 && sources.count == 0)
        fuzz::fail("a load succeeded without a file");
    const std::string &text = outcome.reason;
    const std::string limit = "Too many policy files in one load (at most 64)";
    const bool at_limit = text.size() >= limit.size() &&
                          text.compare(text.size() - limit.size(), limit.size(), limit) == 0;
    if (outcome.has_reason && at_limit != (result.failure == LoadFailure::too_many_files))
        fuzz::fail("failure %d for \"%s\"", static_cast<int>(result.failure), text.c_str());
    if (text.rfind("Error reading \"a.conf\" at line ", 0) == 0 &&
        (result.failure != LoadFailure::bad_line || result.level != 0))
        fuzz::fail("failure %d at level %u for \"%s\"", static_cast<int>(result.failure),
                   result.level, text.c_str());
}

Outcome load(unsigned char setup, bool with_options) {
    Outcome outcome{};
    reset_params(&outcome.params);
    if ((setup & 1) != 0) {
        char *ignored = nullptr;
        if (parse_params(&outcome.params, &ignored, "wordlist=earlier") != 0 ||
            parse_params(&outcome.params, &ignored, "max=99") != 0)
            fuzz::fail("a valid word failed");
    }
    char sentinel = 0;
    char *reason = &sentinel;
    LoadSources sources;
    LoadOptions options;
    options.sources = &sources;
    LoadResult result;
    outcome.result = with_options
                         ? load_params_with(&outcome.params, &reason, "a.conf", &options, &result)
                         : load_params(&outcome.params, &reason, "a.conf");
    if (outcome.result == 0) {
        if (reason != &sentinel)
            fuzz::fail("success touched the reason output");
        reason = nullptr;
    } else if (reason == &sentinel) {
        fuzz::fail("failure left the reason output untouched");
    }
    outcome.has_reason = reason != nullptr;
    if (reason != nullptr)
        outcome.reason = reason;
    std::free(reason);
    if (with_options)
        check_result(outcome, result, sources);
    free_load_sources(&sources);
    return outcome;
}

// The loader's reading of lines written out step by step over the file's bytes, each word handed
// to the parser, and the files opened counted against the limit. Nested files are loaded by the
// real loader in both, so the two agree unless the outer file names itself or the inner file
// nests further. Returns false when the comparison cannot be made.
bool literal_load(const std::string &file, Outcome &outcome) {
    unsigned opened = 1;
    std::size_t at = 0;
    for (unsigned line = 1; at < file.size(); ++line) {
        auto fail = [&](const std::string &text) {
            outcome.result = -1;
            outcome.has_reason = true;
            outcome.reason = text;
            return true;
        };
        // Made only for a failure: most lines pass.
        auto where_text = [line] { return "\"a.conf\" at line " + std::to_string(line) + ": "; };
        std::size_t end = file.find('\n', at);
        std::size_t length = (end == std::string::npos ? file.size() : end + 1) - at;
        if (length >= 8191)
            return fail("Error reading " + where_text() + "Line too long");
        std::string text = file.substr(at, length);
        at += length;
        // The file's first line may begin with a UTF-8 byte-order mark, which is no part of it;
        // a UTF-16 one refuses the file.
        if (line == 1 && (text.rfind("\xFF\xFE", 0) == 0 || text.rfind("\xFE\xFF", 0) == 0))
            return fail("Error reading " + where_text() + line_fault_text(LineFault::utf16));
        if (line == 1 && text.rfind("\xEF\xBB\xBF", 0) == 0)
            text.erase(0, 3);
        if (text.find('\0') != std::string::npos)
            return fail("Error reading " + where_text() + "Line holds a NUL byte");
        const std::size_t first = text.find_first_not_of(" \t\r\n");
        if (first == std::string::npos)
            continue;
        text = text.substr(first);
        const std::size_t cut = text.find_first_of("\r\n");
        if (cut != std::string::npos && text[cut] == '\r') {
            const std::size_t after = text.find_first_not_of('\r', cut);
            if (after != std::string::npos && text[after] != '\n')
                return fail("Error reading " + where_text() +
                            "Line holds a carriage return that does not end it");
        }
        if (text[0] == '#')
            continue;
        text = text.substr(0, cut);
        text = text.substr(0, text.find_last_not_of(" \t") + 1);
        if (text == "config=a.conf")
            return false;
        if (text.rfind("config=", 0) == 0 && opened++ == 64) {
            free_params(&outcome.params);
            reset_params(&outcome.params);
            return fail("Error loading " + where_text() + "Error parsing parameter \"" + text +
                        "\": Error opening \"" + text.substr(7) +
                        "\": Too many policy files in one load (at most 64)");
        }
        char *reason = nullptr;
        if (parse_params(&outcome.params, &reason, text.c_str()) != 0) {
            fail("Error loading " + where_text() + (reason != nullptr ? reason : "Out of memory"));
            std::free(reason);
            return true;
        }
    }
    outcome.result = 0;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    const unsigned char setup = data[0];
    auto files = fuzz::split_fields(data + 1, size - 1, 2);
    // The second field may hold NUL bytes: with setup bit 2 it is the outer file.
    if ((setup & 2) != 0 && files.size() > 1)
        std::swap(files[0], files[1]);
    fuzz::write_file("a.conf", confined(files[0]));
    fuzz::write_file("b.conf", confined(files.size() > 1 ? files[1] : std::string()));

    Outcome first = load(setup, false);
    if (first.result != 0 && first.result != -1)
        fuzz::fail("result %d", first.result);
    if (first.result != 0 && first.has_reason) {
        const std::string &text = first.reason;
        bool known = false;
        for (const char *action : {"Error opening", "Error stat", "Error reading", "Error loading"})
            known = known || text.rfind(std::string(action) + " \"a.conf\"", 0) == 0;
        if (!known)
            fuzz::fail("reason \"%s\"", text.c_str());
        // A failing word, at any depth, leaves the defaults.
        if (text.rfind("Error loading \"a.conf\" at line ", 0) == 0 && !fuzz::at_defaults(first.params))
            fuzz::fail("a failing word left the record changed: %s", text.c_str());
    }
    // Successful words only, at every depth: the record is valid whatever the outcome.
    fuzz::check_record_valid(first.params);

    // Nothing stays behind in the loading chain: the same load gives the same outcome again, and
    // so do the options that only record and check.
    Outcome second = load(setup, true);
    if (second.result != first.result || second.reason != first.reason ||
        !fuzz::same_record(first.params, second.params))
        fuzz::fail("a second load differs: \"%s\" then \"%s\"", first.reason.c_str(),
                   second.reason.c_str());
    // The same lines read literally, when the inner file does not nest further.
    const std::string outer = confined(files[0]);
    if (files.size() < 2 || confined(files[1]).find("config=") == std::string::npos) {
        Outcome literal{};
        reset_params(&literal.params);
        if ((setup & 1) != 0) {
            char *ignored = nullptr;
            parse_params(&literal.params, &ignored, "wordlist=earlier");
            parse_params(&literal.params, &ignored, "max=99");
        }
        if (literal_load(outer, literal) &&
            (literal.result != first.result || literal.reason != first.reason ||
             !fuzz::same_record(literal.params, first.params)))
            fuzz::fail("the loader gave %d \"%s\", the lines read literally %d \"%s\"",
                       first.result, first.reason.c_str(), literal.result, literal.reason.c_str());
        free_params(&literal.params);
    }
    free_params(&first.params);
    free_params(&second.params);
    return 0;
}
