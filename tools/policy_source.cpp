#include "tools/policy_source.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "engine/filter_format.h"
#include "engine/list_file.h"
#include "engine/list_lines.h"
#include "engine/load.h"
#include "engine/policy_bounds.h"
#include "engine/recommended.h"
#include "engine/regular_file.h"
#include "engine/wipe.h"
#include "tools/system_paths.h"
#include "tools/text_escape.h"


void add_policy_options(CLI::App &command, PolicySource &source) {
    // An empty path could not tell a given --policy from an absent one, so the callback records
    // that the option was seen; load_policy falls back to the system's file only when it was not.
    auto *policy = command
                       .add_option("--policy", source.path,
                                   "Policy file to load over the built-in defaults, instead of "
                                   "the system's policy file " + system_policy_path())
                       ->type_name("FILE")
                       ->each([&source](const std::string &) { source.path_given = true; });
    auto *defaults = command.add_flag("--defaults", source.defaults,
                                      "Use the built-in defaults, load no file")
                         ->excludes(policy);
    // With these exclusions a successful parse leaves at most one of the three options set, so the
    // order of the tests in load_policy settles no conflict.
    command
        .add_flag("--recommended", source.recommended,
                  "Use the recommended policy: the built-in defaults with the installed list of "
                  "common passwords " + common_list_path() + " and match=" +
                      std::to_string(recommended_match_length))
        ->excludes(policy)
        ->excludes(defaults);
}

namespace {

std::string minimums_text(const int (&min)[5]) {
    std::string text;
    for (int i = 0; i < 5; ++i)
        text += (i > 0 ? "," : "") +
                (min[i] == disabled_length ? std::string("disabled") : std::to_string(min[i]));
    return text;
}

std::string range_text(ValueBounds bounds) {
    return std::to_string(bounds.low) + " to " + std::to_string(bounds.high);
}

// Holds the loaded policy to the package's ranges and names every value that moved: a tool
// that judged by the file's own values would accept passwords the controllers refuse.
void clamp_as_enforced(PolicyParams &params) {
    const QualityParams loaded = params.quality;
    normalize_params(&params);
    const QualityParams &held = params.quality;
    auto tell = [](const char *word, const std::string &from, const std::string &to,
                   const std::string &rule) {
        std::fprintf(stderr,
                     "tolvanic: %s=%s is enforced as %s=%s, as by the filter package and the "
                     "programs (%s)\n",
                     word, from.c_str(), word, to.c_str(), rule.c_str());
    };
    auto number = [&](const char *word, int from, int to, ValueBounds bounds) {
        if (from != to)
            tell(word, std::to_string(from), std::to_string(to),
                 std::string(word) + "= is held to " + range_text(bounds));
    };
    if (std::memcmp(loaded.min, held.min, sizeof held.min) != 0)
        tell("min", minimums_text(loaded.min), minimums_text(held.min),
             "each minimum is at least " + std::to_string(policy_bounds::min_length.low) +
                 " and at most the one before it");
    number("max", loaded.max, held.max, policy_bounds::max_length);
    number("passphrase", loaded.passphrase_words, held.passphrase_words,
           policy_bounds::passphrase_words);
    number("match", loaded.match_length, held.match_length, policy_bounds::match_length);
    number("random", loaded.random_bits, held.random_bits, policy_bounds::random_bits);
}

// The recommended policy, once its list is known to be readable: a missing list would refuse
// every password with "check failed", which says nothing of what is wrong.
// Why a policy could not be had: on standard error, or to the caller that says it otherwise.
class Failure {
  public:
    explicit Failure(std::string *text) : text_(text) {}
    __attribute__((format(printf, 2, 3))) void operator()(const char *format, ...) {
        char message[4096];
        std::va_list args;
        va_start(args, format);
        std::vsnprintf(message, sizeof message, format, args);
        va_end(args);
        if (text_ != nullptr)
            *text_ = message;
        else
            std::fprintf(stderr, "tolvanic: %s\n", message);
    }

  private:
    std::string *text_;
};

bool load_recommended(PolicyParams &params, Failure &fail) {
    const std::string list = common_list_path();
    if (list.empty()) {
        fail("the System directory could not be found, and with it the recommended policy's "
             "list of common passwords");
        return false;
    }
    // Opened as the check opens it: a FIFO, a device or a folder there is refused at once.
    std::FILE *file = nullptr;
    const FileOpening opening = open_regular_file(list.c_str(), FileUse::bytes, &file);
    const int error = errno;
    // Emptied, cut, converted or edited, it would give the defaults' answers without a sign.
    const bool intact = file != nullptr && common_list_intact(list.c_str(), file);
    if (file != nullptr)
        std::fclose(file);
    if (opening == FileOpening::opened && !intact) {
        fail("the recommended policy's list of common passwords %s is not the one this build "
             "shipped (%llu bytes, SHA-256 %s): install it there again, or name a policy with "
             "--policy FILE",
             list.c_str(), static_cast<unsigned long long>(shipped_common_list.size),
             shipped_common_list.sha256);
        return false;
    }
    if (opening != FileOpening::opened) {
        fail("the recommended policy's list of common passwords cannot be read: %s: %s; "
             "install it there again, or name a policy with --policy FILE",
                     list.c_str(),
                     opening == FileOpening::not_regular ? not_regular_detail
                                                         : std::strerror(error));
        return false;
    }
    char *reason = nullptr;
    if (recommended_params(&params, &reason, list.c_str()) != 0) {
        fail("%s", reason != nullptr ? reason : "the policy could not be made: out of memory");
        std::free(reason);
        return false;
    }
    return true;
}

}  // namespace

bool load_policy(const PolicySource &source, PolicyParams &params, LoadSources *sources,
                 std::string *failure, bool *pilot_kept) {
    Failure fail(failure);
    if (pilot_kept != nullptr)
        *pilot_kept = false;
    reset_params(&params);
    if (source.defaults)
        return true;
    if (source.recommended) {
        if (!load_recommended(params, fail))
            return false;
        clamp_as_enforced(params);
        return true;
    }
    std::string path = source.path;
    if (!source.path_given) {
        path = system_policy_path();
        if (path.empty()) {
            fail("the System directory could not be found; name a policy file with --policy "
                 "FILE, or use --defaults");
            return false;
        }
        // Only a file that is not there is "missing"; any other trouble is the loader's to tell.
        if (file_is_missing(path)) {
            fail("no policy file at %s; name one with --policy FILE, or use --defaults for the "
                 "built-in policy",
                 escape_controls(path).c_str());
            return false;
        }
    }
    char *reason = nullptr;
    LoadOptions options;
    options.sources = sources;
    LoadResult result;
    if (load_params_with(&params, &reason, path.c_str(), &options, &result) != 0) {
        // The filter package keeps a pilot that was read before the failure.
        if (pilot_kept != nullptr)
            *pilot_kept = (result.flags_read & conversation_flag::pilot) != 0;
        const char *pilot = (result.flags_read & conversation_flag::pilot) != 0
                                ? " (mode=pilot was read before the failure: the filter package "
                                  "accepts every password and logs it as refused, not enforced, "
                                  "until the policy loads)"
                                : "";
        // The reason quotes the file's own text: its control characters are shown escaped.
        fail("%s%s",
             reason != nullptr ? escape_controls(reason, std::strlen(reason)).c_str()
                               : "the policy could not be loaded: out of memory",
             pilot);
        std::free(reason);
        free_params(&params);
        reset_params(&params);
        return false;
    }
    clamp_as_enforced(params);
    return true;
}

namespace {

// A policy file is read once it has held still this long (see load_settled_policy).
constexpr std::int64_t hold_still_milliseconds = 250;
// Looks at a file that keeps changing, about two seconds, before the load fails.
constexpr int settled_looks = 8;

// Whether the file was written or changed within the hold-still time (a file dated more than
// a second ahead of the clock is taken as it is).
bool still_changing(const ListFileStamp &stamp) {
    const std::int64_t ticks = list_file_ticks_per_second();
    const std::int64_t age = list_file_clock() - std::max(stamp.write_time, stamp.change_time);
    return age >= -ticks && age < hold_still_milliseconds * ticks / 1000;
}

}  // namespace

bool load_settled_policy(const PolicySource &source, PolicyParams &params, std::string *failure,
                         bool *pilot_kept) {
    if (source.defaults || source.recommended)
        return load_policy(source, params, nullptr, failure, pilot_kept);
    const std::string path = source.path_given ? source.path : system_policy_path();
    for (int look = 0; look < settled_looks; ++look) {
        ListFileStamp before;
        const bool there = !path.empty() && read_path_stamp(path.c_str(), &before);
        if (there && still_changing(before)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(hold_still_milliseconds));
            continue;
        }
        LoadSources sources;
        std::unique_ptr<LoadSources, void (*)(LoadSources *)> owner(&sources, free_load_sources);
        const bool loaded = load_policy(source, params, &sources, failure, pilot_kept);
        ListFileStamp after;
        bool settled = there == (!path.empty() && read_path_stamp(path.c_str(), &after)) &&
                       (!there || after == before);
        for (std::size_t k = 0; settled && k < sources.count; ++k) {
            ListFileStamp nested;
            settled = !read_path_stamp(sources.files[k].path, &nested) || !still_changing(nested);
        }
        if (settled)
            return loaded;
        if (loaded)
            free_params(&params);
        reset_params(&params);
        if (failure != nullptr)
            failure->clear();
    }
    Failure fail(failure);
    fail("the policy file %s kept changing while it was read (rewritten in place?); it is read "
         "once it has held still: write a new file beside it and rename it over the old one",
         escape_controls(path).c_str());
    return false;
}

namespace {

// Why a file the policy names cannot be opened, or empty when it can: *file is then open at
// its start, for the caller to close.
std::string opening_problem(const char *path, std::FILE **file) {
    errno = 0;
    const FileOpening opening = open_regular_file(path, FileUse::bytes, file);
    const int error = errno;
    if (opening == FileOpening::not_regular)
        return not_regular_detail;
    if (opening != FileOpening::opened)
        return std::strerror(error != 0 ? error : EIO);
    return std::string();
}

// Why a list file cannot be read as the check reads it, or empty when it can.
std::string list_problem(const char *path) {
    std::FILE *file = nullptr;
    const std::string opening = opening_problem(path, &file);
    if (!opening.empty())
        return opening;
    // Every line, by the rule the check reads them with.
    WipedBuffer<char> buffer;
    if (!buffer.allocate(list_line_size)) {
        std::fclose(file);
        return std::strerror(ENOMEM);
    }
    if (!common_list_intact(path, file)) {
        std::fclose(file);
        return common_list_altered_detail;
    }
    LineFault fault = LineFault::none;
    std::size_t line = 0;
    errno = 0;
    const ListLine got = check_list_lines(file, buffer.data(), &fault, &line);
    const int read_error = errno;
    std::fclose(file);
    if (got == ListLine::error)
        return std::strerror(read_error != 0 ? read_error : EIO);
    if (got == ListLine::refused)
        return "line " + std::to_string(line) + ": " + line_fault_text(fault);
    return std::string();
}

std::string filter_problem(const char *path) {
    std::FILE *file = nullptr;
    const std::string opening = opening_problem(path, &file);
    if (!opening.empty())
        return opening;
    // A byte read: a file that opens but cannot be read is no filter either.
    std::fgetc(file);
    const bool failed = std::ferror(file) != 0;
    const int read_error = errno;
    std::fclose(file);
    if (failed)
        return std::strerror(read_error != 0 ? read_error : EIO);
    FilterFile filter;
    const FilterFault fault = open_filter(path, &filter);
    if (fault != FilterFault::none)
        return std::string("not a filter file: ") + filter_fault_text(fault);
    // The known-answer test: a build whose hashing is broken can use no filter.
    const bool usable = filter_lookup(filter, "") >= 0;
    close_filter(&filter);
    return usable ? std::string() : "the filter's known-answer test fails";
}

const char *option_role(const char *option) {
    if (std::strcmp(option, "wordlist") == 0)
        return "word list";
    if (std::strcmp(option, "denylist") == 0)
        return "deny list";
    return "filter";
}

}  // namespace

std::vector<PolicyFileProblem> policy_file_problems(const QualityParams &quality) {
    std::vector<PolicyFileProblem> problems;
    auto look = [&](const char *option, const char *path, std::string (*problem)(const char *)) {
        if (path == nullptr)
            return;
        std::string detail = problem(path);
        if (!detail.empty())
            problems.push_back({option, path, std::move(detail)});
    };
    look("wordlist", quality.wordlist, list_problem);
    look("denylist", quality.denylist, list_problem);
    look("filter", quality.filter, filter_problem);
    return problems;
}

void report_policy_file_problems(const char *command,
                                 const std::vector<PolicyFileProblem> &problems) {
    for (const PolicyFileProblem &problem : problems)
        std::fprintf(stderr, "%s: could not check: the policy's %s \"%s\" (%s=) cannot be used: %s\n",
                     command, option_role(problem.option), escape_controls(problem.path).c_str(),
                     problem.option, problem.detail.c_str());
}
