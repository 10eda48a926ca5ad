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

int show_policy(const PolicySource &source) {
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
    command->footer(
        "Every option word of the effective policy is printed, conversation options included, "
        "so that the output, loaded as a policy file over the built-in defaults, gives the same "
        "policy. Without --policy, --defaults or --recommended the system's policy file is "
        "loaded (" +
        system_policy_path() +
        ").\nExit codes: 0 printed; 2 a usage error, a policy that cannot be loaded (the reason "
        "is on standard error), or one that no policy file can give back.");
    command->callback([&run, source] { run = [source] { return show_policy(*source); }; });
}
