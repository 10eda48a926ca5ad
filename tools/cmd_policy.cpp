// tolvanic policy: the effective policy, printed as the policy file that gives it.
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "engine/policy_text.h"
#include "tools/commands.h"
#include "tools/policy_source.h"

namespace {

// The policy files read, one a line, in the order the load opened them.
int show_sources(const PolicySource &source) {
    PolicyParams params;
    LoadSources sources;
    const bool loaded = load_policy(source, params, &sources);
    free_params(&params);
    bool written = true;
    for (std::size_t i = 0; loaded && i < sources.count; ++i)
        written = written && std::fprintf(stdout, "%s\n", sources.files[i].path) >= 0;
    free_load_sources(&sources);
    if (!loaded)
        return exit_usage;
    if (!written || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "tolvanic: could not write the policy files: %s\n", std::strerror(errno));
        return exit_usage;
    }
    return exit_ok;
}

int show_policy(const PolicySource &source, bool sources_only) {
    if (sources_only)
        return show_sources(source);
    PolicyParams params;
    if (!load_policy(source, params))
        return exit_usage;
    char *problem = nullptr;
    std::unique_ptr<char, void (*)(void *)> text(
        policy_text(&params, PolicyTextForm::complete, &problem), std::free);
    free_params(&params);
    if (!text) {
        // Printing anyway would give a file that loads as another policy.
        std::fprintf(stderr,
                     "tolvanic: the policy cannot be printed as a policy file: %s; nothing was "
                     "printed\n",
                     problem != nullptr ? problem : "out of memory");
        std::free(problem);
        return exit_usage;
    }
    const std::size_t length = std::strlen(text.get());
    if (std::fwrite(text.get(), 1, length, stdout) != length || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "tolvanic: could not write the policy: %s\n", std::strerror(errno));
        return exit_usage;
    }
    return exit_ok;
}

}  // namespace

void add_policy_command(CLI::App &app, CommandRun &run) {
    auto source = std::make_shared<PolicySource>();
    CLI::App *command = app.add_subcommand(
        "policy", "Print the effective policy as option words, one per line");
    add_policy_options(*command, *source);
    auto sources_only = std::make_shared<bool>(false);
    command->add_flag("--sources", *sources_only,
                      "List the policy files the policy was read from instead, one per line, "
                      "the outermost first, in the order read");
    command->footer(
        "Every option word of the effective policy is printed, conversation options included, "
        "so that the output, loaded as a policy file over the built-in defaults, gives the same "
        "policy. Without --policy, --defaults or --recommended the system's policy file is "
        "loaded (" +
        system_policy_path() +
        "). With --sources, the paths of the policy files read are printed instead, as the "
        "load was given them, a file read twice listed twice.\nExit codes: 0 printed; 2 a usage error, a policy that cannot be loaded (the reason "
        "is on standard error), or one that no policy file can give back.");
    command->callback([&run, source, sources_only] {
        run = [source, sources_only] { return show_policy(*source, *sources_only); };
    });
}
