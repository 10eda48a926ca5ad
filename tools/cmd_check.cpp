// tolvanic check: judges passwords read from standard input, one per line, and writes one
// answer per line: "OK" or the reason text. The password itself is never written anywhere.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/check.h"
#include "engine/list_index_cache.h"
#include "engine/wipe.h"
#include "tools/commands.h"
#include "tools/console.h"
#include "tools/input_source.h"
#include "tools/output.h"
#include "tools/policy_source.h"

namespace {

// The check refuses anything over 10000 bytes, so a line is kept up to one byte beyond that;
// of a longer line only its length matters (see judge).
constexpr std::size_t kept_bytes = 10001;

// One line of input, held in a buffer that is wiped when it goes.
struct Line {
    WipedBuffer<unsigned char, kept_bytes + 1> bytes;
    std::size_t length = 0;  // the whole line's length, however much of it was kept
    bool has_nul = false;
    unsigned char last = 0;

    void clear() {
        length = 0;
        has_nul = false;
        last = 0;
    }
    void append(const unsigned char *data, std::size_t count) {
        if (count == 0)
            return;
        if (length < kept_bytes) {
            const std::size_t room = kept_bytes - length;
            std::memcpy(bytes.data() + length, data, count < room ? count : room);
        }
        has_nul = has_nul || std::memchr(data, 0, count) != nullptr;
        length += count;
        last = data[count - 1];
    }
    // Drops a carriage return before the line feed and closes the text.
    void finish() {
        if (length > 0 && last == '\r')
            --length;
        bytes[length < kept_bytes ? length : kept_bytes] = 0;
    }
    bool overlong() const { return length > kept_bytes; }
    const char *text() const { return bytes.text(); }
};

// Standard input in fixed chunks; nothing of it is held by the C library's own buffer.
class Input {
public:
    // Our own CRLF handling, no stop at Ctrl-Z (the source reads byte for byte).
    explicit Input(std::FILE *stream) : stream_(stream) { std::setvbuf(stream_, nullptr, _IONBF, 0); }
    // The next line, or false at the end of the input.
    bool next(Line &line) {
        line.clear();
        bool any = false;
        for (;;) {
            if (position_ == end_ && !fill())
                break;
            any = true;
            const unsigned char *start = chunk_.data() + position_;
            const auto *feed =
                static_cast<const unsigned char *>(std::memchr(start, '\n', end_ - position_));
            const std::size_t count =
                feed != nullptr ? static_cast<std::size_t>(feed - start) : end_ - position_;
            line.append(start, count);
            position_ += count;
            if (feed != nullptr) {
                ++position_;
                break;
            }
        }
        line.finish();
        return any;
    }
    bool failed() const { return failed_; }

private:
    bool fill() {
        position_ = end_ = 0;
        if (ended_)
            return false;
        end_ = std::fread(chunk_.data(), 1, chunk_.size(), stream_);
        if (end_ == 0) {
            ended_ = true;
            failed_ = std::ferror(stream_) != 0;
            return false;
        }
        return true;
    }

    std::FILE *stream_;
    WipedBuffer<unsigned char, 65536> chunk_;
    std::size_t position_ = 0, end_ = 0;
    bool ended_ = false, failed_ = false;
};

// Asks for one password on the terminal, without echo.
bool prompt(const char *question, Line &line) {
    line.clear();
    const bool any =
        read_hidden_line(question, [&line](unsigned char byte) { line.append(&byte, 1); });
    line.finish();
    return any;
}

struct CheckOptions {
    PolicySource source;
    std::string from;  // empty or "-": standard input
    bool json = false;
    std::string user;
    std::vector<std::string> personal;
    bool with_old = false;
    bool user_given = false;
};

// Why a password got "check failed" when the cause lies in its input line.
enum class InputFault { none, nul_byte, old_too_long };

// The answer for one line, or one pair of lines.
const char *judge(ListIndexCache &lists, const QualityParams &params, const Line &password,
                  const Line *old, const AccountInfo *account, InputFault &fault) {
    fault = InputFault::none;
    // A NUL byte cannot be part of a password: judging the text before it would judge
    // something else than was given.
    if (password.has_nul || (old != nullptr && old->has_nul)) {
        fault = InputFault::nul_byte;
        return check_failed_reason;
    }
    // A line too long to keep is longer than any password the check accepts; its answer
    // depends on its length alone (the four-class minimum first, then the 10000-byte limit).
    if (password.overlong())
        return static_cast<std::uint64_t>(password.length) <
                       static_cast<std::uint64_t>(params.min[4] < 0 ? 0 : params.min[4])
                   ? "too short"
                   : "too long";
    // A cut old password could hide a similarity: refuse rather than judge on part of it.
    if (old != nullptr && old->overlong()) {
        fault = InputFault::old_too_long;
        return check_failed_reason;
    }
    return lists.check_quality(&params, password.text(), old != nullptr ? old->text() : nullptr,
                               account);
}

// Says once per cause on standard error why answers were "check failed": the exit code alone
// cannot tell a missing list from a bad line.
class FailureReport {
public:
    explicit FailureReport(const QualityParams &params) : params_(params) {}

    void failed(unsigned long long answer, InputFault fault) {
        flush_output();  // the answers so far stand before the reason
        if (fault == InputFault::nul_byte) {
            if (!told_nul_)
                std::fprintf(stderr,
                             "tolvanic check: could not check password %llu: its line holds a "
                             "NUL byte%s\n",
                             answer, answer_note());
            told_nul_ = true;
            return;
        }
        if (fault == InputFault::old_too_long) {
            if (!told_old_)
                std::fprintf(stderr,
                             "tolvanic check: could not check password %llu: its old password "
                             "is longer than any the check reads%s\n",
                             answer, answer_note());
            told_old_ = true;
            return;
        }
        if (told_files_)
            return;
        told_files_ = true;
        const std::vector<PolicyFileProblem> problems = policy_file_problems(params_);
        if (problems.empty())
            std::fprintf(stderr,
                         "tolvanic check: could not check password %llu (out of memory, or a "
                         "file the policy names failed while it was read)%s\n",
                         answer, answer_note());
        else
            report_policy_file_problems("tolvanic check", problems);
    }

private:
    const char *answer_note() const { return "; later ones alike are not told again"; }

    const QualityParams &params_;
    bool told_nul_ = false, told_old_ = false, told_files_ = false;
};

int execute(const CheckOptions &options) {
    if (options.personal.size() > 2) {
        std::fputs("tolvanic check: --personal may be given at most twice\n", stderr);
        return exit_usage;
    }
    InputSource source;
    if (!source.open(options.from))
        return exit_usage;
    PolicyParams params;
    // A script may run one check per password, as a controller runs samba-check: a policy file
    // being rewritten in place is read once it holds still.
    if (!load_settled_policy(options.source, params))
        return exit_usage;

    const bool account_given = options.user_given || !options.personal.empty();
    const AccountInfo account{options.user.c_str(),
                              options.personal.size() > 0 ? options.personal[0].c_str() : "",
                              options.personal.size() > 1 ? options.personal[1].c_str() : ""};
    const AccountInfo *account_info = account_given ? &account : nullptr;

    // The word list and deny list are indexed when a check first needs them and again when
    // they change; the indexes are kept between processes, for scripts that start one a
    // password.
    ListIndexCache lists;
    lists.keep_between_processes();
    auto old = std::make_unique<Line>();
    auto password = std::make_unique<Line>();
    FailureReport failures(params.quality);
    unsigned long long answers = 0, refused = 0, unchecked = 0;
    if (options.json && !write_output("{\"answers\": ["))
        return exit_usage;  // main says why
    // False once an answer could not be written: the rest would be lost too.
    auto answer = [&](const Line *old_line) {
        InputFault fault = InputFault::none;
        const char *reason = judge(lists, params.quality, *password, old_line, account_info, fault);
        ++answers;
        const bool failed = reason != nullptr && std::strcmp(reason, check_failed_reason) == 0;
        bool written;
        if (options.json)
            written = print_output("%s\n  {\"answer\": %llu, \"ok\": %s%s%s%s}",
                                   answers == 1 ? "" : ",", answers,
                                   reason == nullptr ? "true" : "false",
                                   reason != nullptr ? ", \"reason\": \"" : "",
                                   reason != nullptr ? reason : "",
                                   reason == nullptr ? "" : failed ? "\", \"checked\": false" : "\"");
        else
            written = write_output(reason != nullptr ? reason : "OK") && write_output("\n", 1);
        if (failed) {
            ++unchecked;
            failures.failed(answers, fault);
        } else if (reason != nullptr) {
            ++refused;
        }
        return written;
    };
    // The closing part of the JSON object: the counts.
    auto finish_json = [&] {
        if (options.json)
            print_output("%s],\n\"summary\": {\"answers\": %llu, \"accepted\": %llu, "
                         "\"refused\": %llu, \"not_checked\": %llu}}\n",
                         answers == 0 ? "" : "\n", answers, answers - refused - unchecked, refused,
                         unchecked);
    };
    // Not judged outweighs refused: a script must never read a failure as a verdict.
    auto status = [&] {
        return unchecked > 0 ? exit_unchecked : refused > 0 ? exit_refused : exit_ok;
    };

    if (source.is_stdin() && stdin_is_terminal()) {
        if (options.with_old && !prompt("Old password: ", *old)) {
            free_params(&params);
            return exit_usage;
        }
        if (!prompt(options.with_old ? "New password: " : "Password: ", *password)) {
            free_params(&params);
            return exit_usage;
        }
        answer(options.with_old ? old.get() : nullptr);
        finish_json();
        free_params(&params);
        return status();
    }

    static char output_buffer[1 << 16];
    std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
    auto input = std::make_unique<Input>(source.stream());
    for (;;) {
        if (options.with_old && !input->next(*old))
            break;
        if (!input->next(*password)) {
            if (options.with_old && !input->failed()) {
                flush_output();
                std::fputs("tolvanic check: the input ended after an old password without its "
                           "new one; --with-old reads pairs of lines, the old password first\n",
                           stderr);
                free_params(&params);
                return exit_usage;
            }
            break;
        }
        if (!answer(options.with_old ? old.get() : nullptr))
            break;
    }
    if (!output_failed())
        finish_json();
    flush_output();
    free_params(&params);
    if (input->failed()) {
        std::fputs(source.is_stdin() ? "tolvanic check: reading standard input failed\n"
                                     : "tolvanic check: reading the input file failed\n",
                   stderr);
        return exit_usage;
    }
    return status();
}

}  // namespace

void add_check_command(CLI::App &app, CommandRun &run) {
    auto options = std::make_shared<CheckOptions>();
    CLI::App *command = app.add_subcommand(
        "check",
        "Check passwords read from standard input (or --from FILE), one per line (LF or CRLF), "
        "and write one "
        "line per password: OK or the reason it is refused. On a terminal, asks for the "
        "password without echo. Passwords are never taken from the command line.\n"
        "Exit codes: 0 every password accepted; 1 any refused; 2 a usage or policy error; 3 any "
        "could not be checked (answered \"check failed\": a file the policy names cannot be "
        "used, or a line holds a NUL byte; the reason is on standard error).");
    add_policy_options(*command, options->source);
    command->add_option("--from", options->from,
                        "Read the passwords from FILE instead of standard input (- is standard "
                        "input)")
        ->type_name("FILE");
    command->add_flag("--json", options->json,
                      "Write one JSON object instead: \"answers\" (each with its number, "
                      "\"ok\" and the \"reason\"; \"checked\": false for one that could not be "
                      "checked) and a \"summary\" of the counts");
    command->add_option("--user", options->user, "The account's user name, searched in the password")
        ->type_name("TEXT")
        ->each([options](const std::string &) { options->user_given = true; });
    command
        ->add_option("--personal", options->personal,
                     "A personal text of the account (full name, ...); at most twice")
        ->type_name("TEXT")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command->add_flag("--with-old", options->with_old,
                      "Lines come in pairs: the old password, then the new one");
    command->callback([&run, options] { run = [options] { return execute(*options); }; });
}
