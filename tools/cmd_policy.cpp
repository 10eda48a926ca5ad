// tolvanic policy: the effective policy, printed as the policy file that gives it.
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/policy_fingerprint.h"
#include "engine/policy_text.h"
#include "engine/sha256.h"
#include "tools/commands.h"
#include "tools/output.h"
#include "tools/text_escape.h"
#include "tools/policy_source.h"

namespace {

// The policy files read, one a line, in the order the load opened them.
int show_sources(const PolicySource &source) {
    PolicyParams params;
    LoadSources sources;
    const bool loaded = load_policy(source, params, &sources);
    // Only the list of files is wanted here. It is a record of its own, so the policy can go
    // before the paths are printed.
    free_params(&params);
    // Testing loaded in the condition keeps a failed load from printing the files it had opened up
    // to then.
    for (std::size_t i = 0; loaded && i < sources.count; ++i)
        if (!print_output("%s\n", sources.files[i].path))
            break;  // main says why
    free_load_sources(&sources);
    return loaded ? exit_ok : exit_usage;
}

// A null pointer becomes the bare word null and an empty string becomes a pair of quotes, so a
// reader of the JSON can tell an unset value from an empty one.
std::string json_text_or_null(const char *text) {
    return text != nullptr ? "\"" + json_escape(text, std::strlen(text)) + "\"" : "null";
}

// The policy as one JSON object: its values, its text as a policy file, the fingerprint, the
// files read and those it names that cannot be used.
void print_json(const PolicyParams &params, const char *text, const char *hex,
                const LoadSources &sources, const std::vector<PolicyFileProblem> &unusable) {
    const QualityParams &q = params.quality;
    std::string out = "{\"policy\": {\"min\": [";
    // A disabled minimum is written as a quoted word, the others as numbers: with the first one
    // disabled and the rest 24, 11, 8 and 7, the array reads ["disabled", 24, 11, 8, 7]. Readers
    // must accept both kinds of element.
    for (int i = 0; i < 5; ++i)
        out += (i > 0 ? ", " : "") + (q.min[i] == disabled_length ? std::string("\"disabled\"")
                                                                   : std::to_string(q.min[i]));
    out += "], \"max\": " + std::to_string(q.max) +
           ", \"passphrase\": " + std::to_string(q.passphrase_words) +
           ", \"match\": " + std::to_string(q.match_length) +
           ", \"similar\": \"" + (q.similar_deny != 0 ? "deny" : "permit") +
           "\", \"random\": " + std::to_string(q.random_bits) +
           ", \"wordlist\": " + json_text_or_null(q.wordlist) +
           ", \"denylist\": " + json_text_or_null(q.denylist) +
           ", \"filter\": " + json_text_or_null(q.filter) +
           ", \"predictable\": " + std::to_string(q.predictable_bits) + ", \"mode\": \"" +
           ((params.conversation.flags & conversation_flag::pilot) != 0 ? "pilot" : "enforce") +
           "\", \"retry\": " + std::to_string(params.conversation.retry) + "},\n";
    // The whole policy file goes in as one escaped JSON string. The fingerprint is hexadecimal
    // digits and needs no escaping.
    out += "\"text\": " + json_text_or_null(text) + ",\n\"fingerprint\": \"" + hex +
           "\",\n\"sources\": [";
    for (std::size_t i = 0; i < sources.count; ++i)
        out += (i > 0 ? ", " : "") + json_text_or_null(sources.files[i].path);
    out += "],\n\"unusable_files\": [";
    // The std::string around the separator is needed: what follows it is a plain literal, and two
    // character pointers cannot be added.
    for (std::size_t i = 0; i < unusable.size(); ++i)
        out += std::string(i > 0 ? ", " : "") + "{\"option\": \"" + unusable[i].option +
               "\", \"path\": " + json_text_or_null(unusable[i].path.c_str()) +
               ", \"reason\": " + json_text_or_null(unusable[i].detail.c_str()) + "}";
    out += "]}\n";
    // The object is built completely in memory and handed over in one write, so nothing is printed
    // while values are still being gathered.
    write_output(out.c_str());  // a failure is told by main
}

// Loads the policy, derives from it everything the chosen output needs, frees it, and only then
// decides on messages and exit status. The parser lets at most one of the three flags be true, so
// the branches need no ranking among them.
int show_policy(const PolicySource &source, bool sources_only, bool fingerprint, bool json) {
    if (sources_only)
        return show_sources(source);
    PolicyParams params;
    LoadSources sources;
    // Owned before the load is tried, so the list is released on the failure return as well as
    // after print_json has used it.
    std::unique_ptr<LoadSources, void (*)(LoadSources *)> sources_owner(&sources,
                                                                        free_load_sources);
    if (!load_policy(source, params, &sources))
        return exit_usage;
    char *problem = nullptr;
    // The text is released with std::free, not delete. A null text means the policy could not be
    // written as a file; problem then holds the reason, or stays null when memory ran out.
    std::unique_ptr<char, void (*)(void *)> text(
        policy_text(&params, PolicyTextForm::complete, &problem), std::free);
    // Told before a controller finds out: every password would be "check failed" there.
    const std::vector<PolicyFileProblem> unusable = policy_file_problems(params.quality);
    // The text's and the named lists' content: what the filter package logs.
    char hex[Sha256::hex_size] = {};
    // Worked out only when it will be shown, since it covers the content of the named lists as
    // well as the text. Otherwise hex stays an empty string.
    if ((fingerprint || json) && text)
        policy_fingerprint_with_lists(&params, hex, nullptr);
    // Copied out now because the notice that depends on it comes after params has been freed.
    const bool pilot = (params.conversation.flags & conversation_flag::pilot) != 0;
    // Must come before free_params: the word list, deny list and filter names are read through
    // pointers in params.
    if (json && text)
        print_json(params, text.get(), hex, sources, unusable);
    // Nothing below may touch params. The rest works from text, hex, pilot and unusable, which
    // were taken from it above.
    free_params(&params);
    if (!text) {
        // Printing anyway would give a file that loads as another policy.
        std::fprintf(stderr,
                     "tolvanic: the policy cannot be printed as a policy file: %s; nothing was "
                     "printed\n",
                     problem != nullptr ? problem : "out of memory");
        // Freed only after the message that prints it; std::free accepts the null of the out of
        // memory case.
        std::free(problem);
        return exit_usage;
    }
    if (json) {
        // printed above, while the record was still there
    } else if (fingerprint) {
        print_output("%s\n", hex);  // a failure is told by main
    } else {
        write_output(text.get());  // a failure is told by main
    }
    // The mode is told in words too: a pilot refuses nothing on the controllers.
    if (pilot) {
        // Pushes the policy out before the notice, so that the two keep their order when both
        // streams go to the same terminal or log.
        flush_output();
        std::fprintf(stderr, "tolvanic policy: mode=pilot: the filter package judges every "
                             "password by this policy and logs what it would refuse, but "
                             "refuses none\n");
    }
    // The policy has been printed by now. Unusable files change only the exit status and add
    // messages, so a script gets the output and still learns that checks would fail.
    if (unusable.empty())
        return exit_ok;
    flush_output();
    report_policy_file_problems("tolvanic policy", unusable);
    return exit_unchecked;
}

}  // namespace

void add_policy_command(CLI::App &app, CommandRun &run) {
    // The parser writes into this record after this function has returned, so it is held by a
    // shared pointer that the callback keeps alive. The three flag values below are held the same
    // way.
    auto source = std::make_shared<PolicySource>();
    CLI::App *command = app.add_subcommand(
        "policy", "Print the effective policy as option words, one per line");
    add_policy_options(*command, *source);
    auto sources_only = std::make_shared<bool>(false);
    // The pointer to this flag is kept because the two flags added later name it in their
    // excludes.
    auto *sources_flag = command->add_flag("--sources", *sources_only,
                                           "List the policy files the policy was read from "
                                           "instead, one per line, the outermost first, in the "
                                           "order read");
    auto fingerprint = std::make_shared<bool>(false);
    auto *fingerprint_flag =
        command
            ->add_flag("--fingerprint", *fingerprint,
                       "Print the policy's fingerprint instead: the SHA-256 of its text and of "
                       "the content of the word and deny lists it names, as the filter package "
                       "logs it when it loads the policy")
            ->excludes(sources_flag);
    auto json = std::make_shared<bool>(false);
    // With both exclusions here and the one on --fingerprint, each pair of the three flags is
    // refused while parsing, so show_policy never sees two of them set.
    command
        ->add_flag("--json", *json,
                   "Print one JSON object instead: \"policy\" (the values), \"text\" (the "
                   "policy file), \"fingerprint\", \"sources\" (the files read) and "
                   "\"unusable_files\" (those it names that cannot be used)")
        ->excludes(sources_flag)
        ->excludes(fingerprint_flag);
    command->footer(
        "Every option word of the effective policy is printed, conversation options included, "
        "so that the output, loaded as a policy file over the built-in defaults, gives the same "
        "policy. Without --policy, --defaults or --recommended the system's policy file is "
        "loaded (" +
        system_policy_path() +
        "). Values outside the ranges the filter package and the programs enforce are printed "
        "as they enforce them, and each is named on standard error. The filter package's mode "
        "is the line mode=pilot when it is set (named on standard error too) and no line when "
        "it enforces. With --sources, the paths "
        "of the policy files read are printed instead, as the load was given them, a file read "
        "twice listed twice.\n"
        "Exit codes: 0 printed; 2 a usage error, a policy that cannot be loaded (the reason is "
        "on standard error), or one that no policy file can give back; 3 printed, but a file "
        "the policy names (word list, deny list, filter) cannot be used: each is named on "
        "standard error, since every check would answer \"check failed\".");
    // Runs once this subcommand has been parsed and only stores the work. The stored closure
    // copies the shared pointers and reads the values when called; run itself is captured by
    // reference, so it must outlive the parse.
    command->callback([&run, source, sources_only, fingerprint, json] {
        run = [source, sources_only, fingerprint, json] {
            return show_policy(*source, *sources_only, *fingerprint, *json);
        };
    });
}
