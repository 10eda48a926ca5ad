// tolvanic filter build | lookup | info: making and inspecting binary filter files.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "engine/filter.h"
#include "engine/filter_format.h"
#include "engine/filter_reader.h"
#include "engine/line_rule.h"
#include "engine/wipe.h"
#include "fileio/cleanup.h"
#include "tools/commands.h"
#include "tools/console.h"
#include "tools/fatal_signal.h"
#include "builder/filter_builder.h"
#include "builder/hex_digest.h"
#include "builder/line_reader.h"
#include "tools/input_source.h"
#include "tools/output.h"
#include "tools/text_escape.h"

namespace {

// Puts the three filter subcommands behind the command line: one builds a filter file, one looks
// lines up in it, one reports on its header and validity. Parsing only fills static option values
// and stores the chosen action in the caller's run; the work starts when that is called, with the
// options complete. Building passes the input through a FilterBuilder in the order create, read,
// finish. Lookup and info share the exit codes, where 1 means a hit for the one and an invalid
// file for the other. Both digest-reading commands take nt as hash type 2 and md4 as hash type 1,
// and the names below map to those inputs.
const std::map<std::string, FilterInput> input_names = {
    {"plain", FilterInput::plain}, {"nt", FilterInput::nt}, {"md4", FilterInput::md4}};

// --input takes a name, case ignored; the help shows the names alone.
void add_input_option(CLI::App &command, FilterInput &input, const std::string &description) {
    // The transform replaces what was typed with the listed spelling before the function runs, so
    // "NT" arrives as "nt" and at() finds it. The input is held by reference and must outlive the
    // parsing.
    command.add_option_function<std::string>(
               "--input", [&input](const std::string &name) { input = input_names.at(name); },
               description)
        ->transform(CLI::IsMember({"plain", "nt", "md4"}, CLI::ignore_case).description(""))
        ->type_name("plain|nt|md4");
}

// A size in bytes: digits with an optional K, M, G or T (powers of 1024), as in 512M.
bool parse_size(const std::string &text, std::uint64_t &bytes) {
    // Works in three steps: leading digits, unit, then the shift. For 512M the value is 512 and
    // the shift 20, giving 536870912 bytes. The result is written only on success.
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    // Fifteen digits stay far below the 64-bit limit, so stoull cannot throw for range; no digits
    // at all would make it throw as well.
    if (digits == 0 || digits > 15)
        return false;
    std::uint64_t value = std::stoull(text.substr(0, digits));
    std::string unit = text.substr(digits);
    for (char &c : unit)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    // A plain B means bytes, so 512B equals 512.
    if (unit == "B")
        unit.clear();
    // The unit is in capitals by now: MiB has become MIB and is cut to M. MB has two letters, is
    // not cut and is refused below.
    if (unit.size() == 3 && unit.compare(1, 2, "IB") == 0)
        unit.resize(1);
    static const char units[] = "KMGT";
    int shift = 0;
    if (!unit.empty()) {
        const char *at = unit.size() == 1 ? std::strchr(units, unit[0]) : nullptr;
        // strchr also finds the terminator of the list, so a unit consisting of a NUL byte would
        // match without the second test.
        if (at == nullptr || *at == '\0')
            return false;
        // The place in the list gives the power: K is at 0 and shifts by 10, M by 20, G by 30 and
        // T by 40.
        shift = 10 * int(at - units + 1);
    }
    // Refuses a value whose upper bits the shift would push out. For T the largest accepted is
    // 16777215.
    if (value > (UINT64_MAX >> shift))
        return false;
    bytes = value << shift;
    return true;
}

// A one-line progress bar on standard error, redrawn when the shown figure changes.
class ProgressBar {
public:
    explicit ProgressBar(bool enabled) : enabled_(enabled) {}
    // Whichever way the command returns, the unfinished line is closed, so the next text on the
    // terminal starts on its own line.
    ~ProgressBar() { end_line(); }

    void show(const char *phase, std::uint64_t done, std::uint64_t total) {
        if (!enabled_)
            return;
        // A new phase keeps the last bar of the old one on screen and forgets its percentage, so
        // that the new phase is drawn even if it starts at the same figure.
        if (phase_ != phase) {
            end_line();
            phase_ = phase;
            shown_ = -1;
        }
        // With no known total there is no percentage, only a running count, redrawn on each call.
        if (total == 0) {
            std::fprintf(stderr, "\r%-8s %" PRIu64 " entries", phase, done);
        } else {
            // Integer division rounds down: 3 of 7 gives 42 percent, and 42 * 40 / 100 fills 16 of
            // the 40 places. A full bar therefore appears only once done reaches total.
            int percent = int(done * 100 / total);
            if (percent == shown_)
                return;
            shown_ = percent;
            char bar[41];
            int filled = percent * 40 / 100;
            for (int i = 0; i < 40; ++i)
                bar[i] = i < filled ? '#' : '.';
            bar[40] = '\0';
            std::fprintf(stderr, "\r%-8s [%s] %3d%%", phase, bar, percent);
        }
        drawn_ = true;
        std::fflush(stderr);
    }

    void end_line() {
        // Writes a newline only if something was drawn since the last one, so calling it again, as
        // the destructor does, adds no blank line.
        if (drawn_)
            std::fputc('\n', stderr);
        drawn_ = false;
    }

private:
    bool enabled_;
    bool drawn_ = false;
    std::string phase_;
    // -1 equals no percentage, so the first figure of a phase, 0 included, is drawn.
    int shown_ = -1;
};

// The build options as parsed. Several defaults lie outside what the options accept, which lets
// run_build and the builder tell "not given" from a chosen value.
struct BuildArgs {
    std::string out;
    std::string from;  // empty or "-": standard input
    FilterInput input = FilterInput::plain;
    // 0 means not given: run_build then takes 2 for plain input, or the type that the digest input
    // implies.
    unsigned hash_type = 0;
    unsigned bucket_capacity = 4;
    // -1 means not given and is handed to the builder as it is; 0 is a valid choice and could not
    // serve for this.
    int threshold = -1;
    bool progress = false;
    // Kept as text until run_build parses it. Empty leaves the builder's memory option at 0.
    std::string memory;
    // 0 means not given, since the option itself accepts only 1 to 1024.
    unsigned threads = 0;
    std::uint64_t min_count = 0;
};

// 16777216 bytes: 16M and 16384K just pass, 16383K is refused.
constexpr std::uint64_t least_memory = std::uint64_t(16) << 20;

// Conflicting options are refused first, before a signal handler is set, the input is opened or
// the output is created. After that each step of the builder can fail with its own error text,
// which ends the build through fail.
int run_build(const BuildArgs &args) {
    unsigned hash_type = args.hash_type;
    if (args.input != FilterInput::plain) {
        // The digests are already hashed, so their type is fixed by the input: nt with --hash-type
        // 1 is refused, nt with --hash-type 2 is merely redundant and passes.
        unsigned implied = args.input == FilterInput::nt ? 2 : 1;
        if (hash_type != 0 && hash_type != implied) {
            std::fprintf(stderr, "tolvanic: --input %s digests are hash type %u; drop --hash-type\n",
                         args.input == FilterInput::nt ? "nt" : "md4", implied);
            return exit_usage;
        }
        hash_type = implied;
    } else if (hash_type == 0) {
        hash_type = 2;
    }
    if (args.min_count != 0 && args.input == FilterInput::plain) {
        std::fprintf(stderr, "tolvanic: --min-count needs --input nt or md4 (lines with counts)\n");
        return exit_usage;
    }
    // The cast keeps the comparison signed. Compared as unsigned, the default of -1 would become
    // the largest value and every build without --threshold would be refused.
    if (args.threshold > int(args.bucket_capacity)) {
        std::fprintf(stderr, "tolvanic: --threshold must not exceed --bucket-capacity (%u)\n",
                     args.bucket_capacity);
        return exit_usage;
    }

    std::uint64_t memory = 0;
    // The size is compared only after a successful parse. An omitted option skips both tests and
    // leaves memory at 0.
    if (!args.memory.empty() && (!parse_size(args.memory, memory) || memory < least_memory)) {
        std::fprintf(stderr, "tolvanic: --memory takes a size of at least 16M, such as 512M or "
                             "4G\n");
        return exit_usage;
    }

    // A signal (Ctrl-C, a closed session) must not leave a temporary file beside the output.
    on_fatal_signal(fileio::remove_temporaries);
    ProgressBar bar(args.progress || stderr_is_terminal());
    auto progress = [&bar](const char *phase, std::uint64_t done, std::uint64_t total) {
        bar.show(phase, done, total);
    };
    // Closes the bar's line first, as the message would otherwise continue it, and yields the exit
    // code, so a failed step can return it directly.
    auto fail = [&bar](const std::string &error) {
        bar.end_line();
        std::fprintf(stderr, "tolvanic: %s; nothing written\n", error.c_str());
        return exit_usage;
    };
    FilterBuildOptions options;
    options.hash_type = hash_type;
    options.bucket_capacity = args.bucket_capacity;
    options.full_threshold = args.threshold;
    options.memory = memory;
    options.threads = args.threads;
    options.min_count = args.min_count;
    FilterBuilder builder(options);
    std::string error;
    InputSource source;
    // The input is opened before the builder creates anything, so an input that cannot be opened
    // ends the command with the output untouched.
    if (!source.open(args.from))
        return exit_usage;
    // Creating comes before reading so that an unusable OUT is refused without consuming the
    // input, which may be a pipe that cannot be read twice.
    if (!builder.create(args.out, error))
        return fail(error);
    if (!builder.read(source.stream(), args.input, error, progress))
        return fail(error);
    FilterBuildReport report;
    if (!builder.finish(report, error, progress))
        return fail(error);
    bar.end_line();
    // An empty input is only warned about: the filter has been written and the exit code still
    // reports success.
    if (report.entries == 0)
        std::fprintf(stderr, "tolvanic: warning: the input held no entries; the filter is empty "
                             "and finds nothing\n");
    print_output("entries stored: %" PRIu64 " (%" PRIu64 " repeated entries stored once)\n",
                 report.entries, report.duplicates);
    if (args.min_count != 0)
        print_output("lines left out for a count below %" PRIu64 ": %" PRIu64 "\n", args.min_count,
                     report.below_min_count);
    print_output("buckets: %" PRIu64 " of capacity %u (header capacity %" PRIu64 ")\n",
                 report.buckets, args.bucket_capacity, report.capacity);
    print_output("fill: %.4f (entries / capacity)\n", report.fill);
    print_output("file size: %" PRIu64 " bytes\n", report.file_size);
    print_output("expected false-positive rate: %.3g\n", report.false_positive_rate);
    print_output("threads: %u; sorted runs spilled to temporary files: %" PRIu64 "\n",
                 report.threads, report.spilled_runs);
    return exit_ok;
}

// Answers line by line: 1 from the filter is a hit, 0 a miss and a negative number a failed check.
// The loop goes on after a failed check, so each such line gets its answer, and the cause is told
// once at the end.
int run_lookup(const std::string &path, FilterInput input, const std::string &from) {
    InputSource source;
    if (!source.open(from))
        return exit_usage;
    if (input != FilterInput::plain) {
        // A digest is only meaningful against a filter of the same hash type.
        unsigned wanted = input == FilterInput::nt ? 2 : 1;
        FilterFile filter;
        FilterHeader header{};
        // A filter that does not open is passed over here without a message. Its lines then get
        // "check failed", and the reason and exit_unchecked follow after the loop.
        if (open_filter(path.c_str(), &filter, &header) == FilterFault::none) {
            // Opened only to read the header, which was copied out and stays usable. The lookups
            // below go by the path.
            close_filter(&filter);
            if (header.hash_type != wanted) {
                std::fprintf(stderr,
                             "tolvanic: %s holds hash type %u fingerprints; --input %s "
                             "digests need hash type %u\n",
                             path.c_str(), header.hash_type, input == FilterInput::nt ? "nt" : "md4",
                             wanted);
                return exit_usage;
            }
        }
    }
    LineReader reader(source.stream());
    char *line;
    std::size_t length;
    bool any_found = false, any_failed = false;
    // Static because stdout keeps using the buffer after this function returns, up to the flush at
    // program end.
    static char output_buffer[1 << 16];
    std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
    // The file is held open; a file put in its place is opened within a second.
    HeldFilter filter;
    const unsigned digest_type = input == FilterInput::nt ? 2 : 1;
    while (reader.next(line, length)) {
        // Looked up cut at a NUL byte or a lone CR, a line would answer for another password.
        const LineFault fault = text_line_fault(line, length, reader.line_number() == 1);
        if (fault != LineFault::none) {
            // The faulty line may still be a password, so it is wiped before leaving; the message
            // names only its number.
            secure_wipe(line, length);
            // Brings out the buffered answers to the earlier lines before the error that ends the
            // run.
            std::fflush(stdout);
            std::fprintf(stderr, "tolvanic: line %" PRIu64 ": %s\n", reader.line_number(),
                         line_fault_text(fault));
            return exit_usage;
        }
        int result;
        if (input == FilterInput::plain) {
            result = filter.check(path.c_str(), line);
        } else {
            unsigned char digest[16];
            std::string why;
            if (!parse_digest_line(line, length, digest, why)) {
                std::fprintf(stderr, "tolvanic: line %" PRIu64 ": %s\n", reader.line_number(),
                             why.c_str());
                return exit_usage;
            }
            result = filter.check_digest(path.c_str(), digest, digest_type);
            secure_wipe(digest, sizeof digest);
        }
        // Wiped as soon as the filter has answered, in the reader's own buffer, so the password
        // does not stay there while output is written.
        secure_wipe(line, length);
        if (!write_output(result == 1 ? "found\n" : result == 0 ? "not found\n" : "check failed\n"))
            break;  // main says why
        any_found |= result == 1;
        any_failed |= result < 0;
    }
    flush_output();
    // next returns false for an overlong or unreadable line as well as at the end of the input, so
    // the reader is asked which it was. Without this, a cut-off run would look complete.
    if (reader.too_long() || reader.failed()) {
        std::fprintf(stderr, "tolvanic: line %" PRIu64 ": %s\n", reader.line_number(),
                     reader.too_long() ? "longer than 1 MiB" : "cannot be read");
        return exit_usage;
    }
    if (any_failed) {
        // The checks returned only a number, so the file is opened once more to learn the reason.
        // If it opens without a fault, the trouble lay in a bucket or in the hashing, and the
        // general text is used.
        FilterFile opened;
        const FilterFault fault = open_filter(path.c_str(), &opened);
        const char *why = fault != FilterFault::none ? filter_fault_text(fault)
                                                     : "a bucket cannot be read, or the "
                                                       "known-answer test fails";
        if (fault == FilterFault::none)
            close_filter(&opened);
        std::fprintf(stderr, "tolvanic: could not check: the filter %s cannot be used: %s\n",
                     escape_controls(path).c_str(), why);
        // A failed check outweighs a hit: with one line found and another unchecked, the exit code
        // is still exit_unchecked, as the answers are incomplete.
        return exit_unchecked;
    }
    return any_found ? exit_refused : exit_ok;
}

// Reads every bucket in order; returns false when one is malformed or unreadable.
bool scan_buckets(const std::string &path, const FilterHeader &header, std::uint64_t &entries,
                  std::string &why) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        why = "the file cannot be opened";
        return false;
    }
    // The buckets are read one after another in small pieces; a buffer of 1 MiB keeps that from
    // becoming a system call for every few buckets.
    std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
    bool ok = seek_to(file, filter_format::header_size, SEEK_SET);
    entries = 0;
    // The header's capacity counts four places a bucket, even when bucket_capacity allows only 2
    // or 3 of them to be used. A capacity of 400 means 100 buckets.
    const std::uint64_t buckets = header.capacity / 4;
    for (std::uint64_t b = 0; ok && b < buckets; ++b) {
        unsigned char bytes[filter_format::bucket_size];
        std::uint64_t values[4];
        if (!read_exact(file, bytes, sizeof bytes)) {
            why = "bucket " + std::to_string(b) + " cannot be read";
            ok = false;
            break;
        }
        int k = unpack_bucket(bytes, values);
        // The sign is tested first, so the cast sees only a real count. A bucket with 4 entries is
        // well formed, yet wrong in a filter whose bucket_capacity is 3.
        if (k < 0 || unsigned(k) > header.bucket_capacity) {
            why = "bucket " + std::to_string(b) +
                  (k < 0 ? " is malformed" : " holds more entries than bucket_capacity");
            ok = false;
            break;
        }
        entries += unsigned(k);
    }
    std::fclose(file);
    return ok;
}

// Prints whatever can be learnt even of an invalid file, then one verdict. The tests go from cheap
// to costly: opening, the known-answer test, then the optional scan, and the first failure
// supplies the reason.
int run_info(const std::string &path, bool scan) {
    FilterFile filter;
    FilterHeader header{};
    bool have_header = false;
    FilterFault fault = open_filter(path.c_str(), &filter, &header);
    // After any other fault the header was read, so its fields are shown although the file is not
    // valid.
    have_header = fault != FilterFault::cannot_open && fault != FilterFault::cannot_read_header;
    std::int64_t length = -1;
    if (fault == FilterFault::none) {
        seek_to(filter.file, 0, SEEK_END);
        length = tell_position(filter.file);
    }
    print_output("file: %s\n", path.c_str());
    if (have_header) {
        char magic[17];
        int at = 0;
        for (unsigned char c : header.magic)
            at += std::snprintf(magic + at, sizeof magic - std::size_t(at),
                                c >= 0x20 && c < 0x7F ? "%c" : "\\x%02x", c);
        // Entries are those added less those removed: with 1000 added and 10 removed, 990 are
        // stored.
        std::uint64_t stored = header.second_counter - header.first_counter;
        print_output("magic: %s\n", magic);
        print_output("full_threshold: %u\n", header.full_threshold);
        print_output("bucket_capacity: %u\n", header.bucket_capacity);
        print_output("hash_type: %u%s\n", header.hash_type,
                    header.hash_type == 1   ? " (MD4 of the password's bytes)"
                    : header.hash_type == 2 ? " (NT hash: MD4 of the password as UTF-16LE)"
                                            : "");
        print_output("byte-order mark: 0x%016" PRIx64 "\n", header.byte_order_mark);
        print_output("capacity: %" PRIu64 " (%" PRIu64 " buckets)\n", header.capacity,
                    header.capacity / 4);
        print_output("counters: %" PRIu64 " removed, %" PRIu64 " added\n", header.first_counter,
                    header.second_counter);
        print_output("entries: %" PRIu64 "\n", stored);
        // An invalid header may give a capacity of 0, which has no meaningful fill.
        if (header.capacity != 0)
            print_output("fill: %.4f\n", double(stored) / double(header.capacity));
    }
    if (fault == FilterFault::length) {
        std::error_code ignored;
        // With a length fault the size is taken from the path instead of an opened filter. If that
        // fails, file_size returns the largest value, which becomes -1 here, and the length line
        // is left out.
        length = std::int64_t(std::filesystem::file_size(path, ignored));
    }
    if (length >= 0)
        print_output("length: %" PRId64 " bytes%s\n", length,
                    fault == FilterFault::length ? " (not 64 + 4 x capacity)" : "");
    std::string why = filter_fault_text(fault);
    bool valid = fault == FilterFault::none;
    if (valid) {
        // The known-answer test vouches for this build's hashing.
        if (filter_lookup(filter, "") < 0) {
            valid = false;
            why = "the known-answer test fails";
        }
        // Closed only on this path, as only a fault of none leaves a filter open.
        close_filter(&filter);
    }
    // Only a filter that passed the earlier tests is scanned, because the scan relies on the
    // header's capacity to know how many buckets to read.
    if (valid && scan) {
        std::uint64_t entries = 0;
        valid = scan_buckets(path, header, entries, why);
        if (valid) {
            print_output("entries counted: %" PRIu64 "\n", entries);
            const std::uint64_t said = header.second_counter - header.first_counter;
            // Each bucket can be well formed and the file still be wrong, when their sum differs
            // from the header's counters.
            if (entries != said) {
                valid = false;
                why = "the buckets hold " + std::to_string(entries) + " entries, the header says " +
                      std::to_string(said);
            }
        }
    }
    print_output("valid: %s%s%s\n", valid ? "yes" : "no", valid ? "" : ": ", valid ? "" : why.c_str());
    return valid ? exit_ok : exit_refused;
}

}  // namespace

// Declares the subcommands and their options. Each callback only stores an action in run, which is
// held by reference and so must still exist when the command line is parsed.
void add_filter_command(CLI::App &app, CommandRun &run) {
    auto *filter = app.add_subcommand("filter", "Build, look up and inspect binary filter files");
    // The filter command does nothing by itself, so exactly one of its subcommands must be named.
    filter->require_subcommand(1);

    // Static because the stored action captures nothing and runs after this function has returned;
    // a local would be gone by then. The lookup and info values below are static for the same
    // reason.
    static BuildArgs build;
    auto *build_command = filter->add_subcommand(
        "build",
        "Build a filter file from standard input (or --from FILE), one entry per line (empty "
        "lines skipped). "
        "The new file takes OUT's place in one step at the end; on any error, or when the build "
        "is interrupted, OUT stays as it was and no temporary file is left. Exit codes: 0 "
        "built, 2 usage or input error");
    build_command->add_option("OUT", build.out,
                              "The filter file to write. An existing file keeps its permissions; "
                              "a symbolic link stays and the file it leads to is replaced (a link "
                              "to no file is refused); a directory, FIFO or device is refused "
                              "before any input is read")
        ->required();
    build_command->add_option("--from", build.from,
                              "Read the entries from FILE instead of standard input (- is "
                              "standard input)")
        ->type_name("FILE");
    add_input_option(*build_command, build.input,
                     "plain (the default): passwords; nt or md4: 32 hex digits of the digest, "
                     "optionally \":count\"");
    build_command->add_option("--hash-type", build.hash_type,
                              "1: MD4 of the bytes, 2: NT hash (default for plain input; nt "
                              "implies 2, md4 implies 1)")
        ->transform(decimal_digits())
        ->check(CLI::IsMember({1u, 2u}));
    build_command->add_option("--bucket-capacity", build.bucket_capacity,
                              "Entries per bucket: 2, 3 or 4")
        ->transform(decimal_digits())
        ->check(CLI::IsMember({2u, 3u, 4u}))
        ->default_str("4");
    // The range covers every bucket capacity. Whether the value exceeds the chosen capacity is
    // tested in run_build, once both options are known in whatever order they were given.
    build_command->add_option("--threshold", build.threshold,
                              "full_threshold: entries from which a bucket counts as full "
                              "(default: the bucket capacity)")
        ->transform(decimal_digits())
        ->check(CLI::Range(0, 4));
    build_command->add_option("--min-count", build.min_count,
                              "With --input nt or md4: keep only the lines whose count (after "
                              "\":\"; 1 where a line has none) is at least N, for a smaller "
                              "filter of the most common passwords")
        ->transform(decimal_digits());
    build_command->add_flag("--progress", build.progress,
                            "Show a progress bar on standard error (the default on a terminal)");
    build_command
        ->add_option("--memory", build.memory,
                     "Memory for the build beyond the table, such as 512M or 4G (at least 16M; "
                     "default: half of the machine's). More entries than fit are sorted in runs "
                     "spilled to temporary files beside OUT; the file is the same either way")
        ->type_name("SIZE");
    build_command
        ->add_option("--threads", build.threads,
                     "Threads to build with (default: every core); the file is the same on any "
                     "number")
        ->transform(decimal_digits())
        ->check(CLI::Range(1u, 1024u));
    build_command->callback([&run] { run = [] { return run_build(build); }; });

    static std::string lookup_path;
    static FilterInput lookup_input = FilterInput::plain;
    static std::string lookup_from;
    auto *lookup = filter->add_subcommand(
        "lookup",
        "Look up each line of standard input (or --from FILE) and print \"found\", \"not "
        "found\" or \"check failed\". Exit codes: 0 nothing found, 1 something found, 2 a usage error, 3 a line "
        "could not be checked (the filter cannot be used; the reason is on standard error)");
    lookup->add_option("FILE", lookup_path, "The filter file")->required();
    add_input_option(*lookup, lookup_input, "plain (the default): passwords; nt or md4: digests");
    lookup->add_option("--from", lookup_from,
                       "Read the lines from FILE instead of standard input (- is standard input)")
        ->type_name("FILE");
    lookup->callback([&run] { run = [] { return run_lookup(lookup_path, lookup_input, lookup_from); }; });

    static std::string info_path;
    static bool info_scan = false;
    auto *info = filter->add_subcommand(
        "info", "Show a filter file's header and fill and whether it is valid. Exit codes: 0 "
                "valid, 1 not valid, 2 usage");
    info->add_option("FILE", info_path, "The filter file")->required();
    info->add_flag("--scan", info_scan, "Also read every bucket and count the entries");
    info->callback([&run] { run = [] { return run_info(info_path, info_scan); }; });
}
