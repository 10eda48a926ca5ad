#include "tools/policy_source.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/load.h"
#include "engine/recommended.h"
#include "engine/regular_file.h"
#include "tools/system_paths.h"
#include "tools/text_escape.h"


void add_policy_options(CLI::App &command, PolicySource &source) {
    auto *policy = command
                       .add_option("--policy", source.path,
                                   "Policy file to load over the built-in defaults, instead of "
                                   "the system's policy file " + system_policy_path())
                       ->type_name("FILE")
                       ->each([&source](const std::string &) { source.path_given = true; });
    auto *defaults = command.add_flag("--defaults", source.defaults,
                                      "Use the built-in defaults, load no file")
                         ->excludes(policy);
    command
        .add_flag("--recommended", source.recommended,
                  "Use the recommended policy: the built-in defaults with the installed list of "
                  "common passwords " + common_list_path() + " and match=" +
                      std::to_string(recommended_match_length))
        ->excludes(policy)
        ->excludes(defaults);
}

namespace {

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
    if (file != nullptr)
        std::fclose(file);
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
                 std::string *failure) {
    Failure fail(failure);
    reset_params(&params);
    if (source.defaults)
        return true;
    if (source.recommended)
        return load_recommended(params, fail);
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
    if (load_params_with(&params, &reason, path.c_str(), &options, nullptr) != 0) {
        // The reason quotes the file's own text: its control characters are shown escaped.
        fail("%s", reason != nullptr ? escape_controls(reason, std::strlen(reason)).c_str()
                                     : "the policy could not be loaded: out of memory");
        std::free(reason);
        free_params(&params);
        reset_params(&params);
        return false;
    }
    return true;
}
