// tolvanic generate: random passphrases under the policy's random_bits and max.
#include <cstdio>
#include <memory>

#include "engine/passphrase.h"
#include "engine/wipe.h"
#include "tools/commands.h"
#include "tools/output.h"
#include "tools/policy_source.h"

namespace {

// Turns the command line into a policy and prints the requested number of passphrases, one a line.
// Parsing fills a shared options record and only stores a closure in run, so nothing is generated
// until that closure is called. run_generate then loads the policy, lets a --bits value replace
// its random_bits, and makes, writes and wipes the passphrases one at a time. When generation
// gives null, explain_refusal works out the cause from the same quality values.
struct GenerateOptions {
    PolicySource source;
    unsigned count = 1;
    int bits = 0;  // 0: the policy's random_bits
};

// Says on standard error why no passphrase could be made under these settings.
void explain_refusal(const QualityParams &quality, bool bits_from_policy) {
    const int bits = quality.random_bits;
    const int longest = passphrase_longest(bits);
    // Zero from the policy means passphrases are switched off, so it is told apart before the
    // range and length tests.
    if (bits == 0 && bits_from_policy) {
        std::fprintf(stderr, "tolvanic: the policy makes no passphrases (random=0); ask for some "
                             "with --bits N (24 to 136)\n");
    } else if (longest < 0) {
        std::fprintf(stderr, "tolvanic: random_bits %d is outside 24 to 136\n", bits);
    } else if (longest > quality.max) {
        std::fprintf(stderr,
                     "tolvanic: a passphrase of %d bits can be %d characters long, more than the "
                     "policy's max of %d; raise max or lower the bits\n",
                     bits, longest, quality.max);
    } else {
        // Reached by elimination: the bits are in range and the longest passphrase fits max.
        std::fprintf(stderr, "tolvanic: no passphrase could be made: the random source or the "
                             "memory failed\n");
    }
}

int run_generate(const GenerateOptions &options) {
    PolicyParams params;
    if (!load_policy(options.source, params))
        return exit_usage;
    // The record is on the stack: the deleter releases only what the load put in it, on every
    // return below.
    std::unique_ptr<PolicyParams, void (*)(PolicyParams *)> owned(&params, free_params);
    // The option accepts only 24 to 136, so 0 can only mean that --bits was not given.
    if (options.bits != 0)
        params.quality.random_bits = options.bits;
    for (unsigned i = 0; i < options.count; ++i) {
        char *passphrase = generate_passphrase(&params.quality);
        if (passphrase == nullptr) {
            explain_refusal(params.quality, options.bits == 0);
            return exit_usage;
        }
        // Flushing each passphrase makes a write failure show at once, so a large --count stops at
        // the first one that cannot be written.
        const bool written =
            write_output(passphrase) && write_output("\n", 1) && flush_output();
        wipe_and_free(passphrase);
        if (!written)
            break;  // main says why
    }
    return exit_ok;
}

}  // namespace

void add_generate_command(CLI::App &app, CommandRun &run) {
    auto options = std::make_shared<GenerateOptions>();
    CLI::App *command = app.add_subcommand(
        "generate", "Print random passphrases made from the built-in word list, of the policy's "
                    "random_bits bits, within its max length");
    add_policy_options(*command, options->source);
    command->add_option("-n,--count", options->count, "How many passphrases (default 1)")
        ->transform(decimal_digits())
        ->check(CLI::Range(1u, 1000000u));
    command->add_option("--bits", options->bits,
                        "Bits of randomness instead of the policy's random_bits")
        ->transform(decimal_digits())
        ->check(CLI::Range(24, 136));
    command->callback([&run, options] { run = [options] { return run_generate(*options); }; });
}
