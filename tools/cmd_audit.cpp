// tolvanic audit: the passwords accounts already have, judged from an export of their hashes:
// which are in a filter of known passwords, which are empty, which accounts share one, and
// which still store an LM hash. Hashes are never shown unless asked for.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "builder/line_reader.h"
#include "builder/parallel.h"
#include "engine/ascii_case.h"
#include "engine/filter_format.h"
#include "engine/filter_reader.h"
#include "engine/line_rule.h"
#include "engine/sha256.h"
#include "engine/wipe.h"
#include "tools/account_export.h"
#include "tools/account_hashes.h"
#include "tools/commands.h"
#include "tools/console.h"
#include "tools/growing_array.h"
#include "tools/lookup_windows.h"
#include "tools/input_source.h"
#include "tools/ldif_accounts.h"
#include "tools/output.h"
#include "tools/text_escape.h"

namespace {

struct AuditOptions {
    std::string export_path;  // empty or "-": standard input
    std::string filter_path;
    bool json = false;
    bool show_hashes = false;
};

struct Counts {
    std::uint64_t lines = 0, accounts = 0, bad = 0, in_filter = 0, empty = 0, lm = 0,
                  without_nt = 0, sharing = 0, groups = 0;
    // Known from an LDIF export alone.
    std::uint64_t disabled = 0, computers = 0, trusts = 0;
};

// What an account is, where the export tells it (an LDIF export's userAccountControl).
struct AccountKind {
    bool known = false, disabled = false, computer = false, trust = false;

    static AccountKind of(const LdifAccount &record) {
        if (!record.has_flags)
            return AccountKind{};
        return AccountKind{true, record.disabled(), record.computer(), record.trust()};
    }
    std::uint8_t bits() const {
        return std::uint8_t(known | disabled << 1 | computer << 2 | trust << 3);
    }
    static AccountKind from_bits(std::uint8_t bits) {
        return AccountKind{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
    }
    // " (disabled computer account)" and the like; empty for an enabled user or when unknown.
    std::string note() const {
        const char *type = computer ? "computer account" : trust ? "trust account" : nullptr;
        if (!known || (!disabled && type == nullptr))
            return std::string();
        return std::string(" (") + (disabled ? "disabled" : "") +
               (disabled && type != nullptr ? " " : "") + (type != nullptr ? type : "") + ")";
    }
    // The JSON fields, with their leading comma; empty when unknown.
    std::string json() const {
        if (!known)
            return std::string();
        return std::string(", \"disabled\": ") + (disabled ? "true" : "false") +
               ", \"type\": \"" + (computer ? "computer" : trust ? "trust" : "user") + "\"";
    }
};

std::string hex_of(const unsigned char hash[16]) {
    char text[33];
    hex_digits(hash, 16, text);
    return text;
}

class Report {
public:
    Report(const AuditOptions &options) : json_(options.json), hashes_(options.show_hashes) {}

    void begin() {
        if (json_)
            write_output("{\"findings\": [");
    }
    void finding(std::uint64_t line, const char *name, std::size_t length, const char *kind,
                 const char *text, const unsigned char *nt, AccountKind account) {
        if (json_) {
            print_output("%s\n  {\"line\": %" PRIu64 ", \"account\": \"%s\"%s, \"finding\": \"%s\"%s%s%s}",
                         first_ ? "" : ",", line, json_escape(name, length).c_str(),
                         account.json().c_str(), kind,
                         hashes_ && nt ? ", \"nt\": \"" : "", hashes_ && nt ? hex_of(nt).c_str() : "",
                         hashes_ && nt ? "\"" : "");
            first_ = false;
        } else {
            print_output("line %" PRIu64 ": %s%s: %s%s%s\n", line, escape_controls(name, length).c_str(),
                         account.note().c_str(), text, hashes_ && nt ? " (NT " : "",
                         hashes_ && nt ? (hex_of(nt) + ")").c_str() : "");
        }
    }
    // `record`: an LDIF record, which starts at `line`, rather than one line.
    void bad_line(std::uint64_t line, const std::string &why, bool record = false) {
        if (json_) {
            print_output("%s\n  {\"line\": %" PRIu64 ", \"finding\": \"%s\", \"reason\": \"%s\"}",
                         first_ ? "" : ",", line, record ? "bad_record" : "bad_line",
                         json_escape(why.data(), why.size()).c_str());
            first_ = false;
        } else {
            print_output("line %" PRIu64 ": not an account %s: %s\n", line, record ? "record" : "line",
                         why.c_str());
        }
    }
    void begin_groups() { write_output(json_ ? "\n],\n\"sharing_groups\": [" : ""); }
    struct Member {
        std::uint64_t line;
        std::string_view name;
        AccountKind kind;
    };
    // `member(i)` gives the group's i-th account. Written a member at a time: a group of
    // millions needs no text of its size.
    template <typename Members>
    void group(std::uint64_t number, std::size_t count, Members member, const unsigned char nt[16]) {
        std::string text;
        auto put = [&text]() {
            write_output(text.data(), text.size());
            secure_wipe(&text[0], text.size());
            text.clear();
        };
        if (json_) {
            text = std::string(number == 1 ? "" : ",") + "\n  {\"accounts\": [";
            for (std::size_t i = 0; i < count; ++i) {
                const Member m = member(i);
                text += std::string(i == 0 ? "" : ", ") + "{\"line\": " + std::to_string(m.line) +
                        ", \"account\": \"" + json_escape(m.name.data(), m.name.size()) + "\"" +
                        m.kind.json() + "}";
                if (text.size() >= 4096)
                    put();
            }
            text += "]";
            if (hashes_)
                text += ", \"nt\": \"" + hex_of(nt) + "\"";
            text += "}";
        } else {
            text = "group " + std::to_string(number) + ": " + std::to_string(count) +
                   " accounts share one password" + (hashes_ ? " (NT " + hex_of(nt) + ")" : "") + ":";
            for (std::size_t i = 0; i < count; ++i) {
                const Member m = member(i);
                text += std::string(i == 0 ? " " : ", ") + escape_controls(m.name.data(), m.name.size()) +
                        m.kind.note() + " (line " + std::to_string(m.line) + ")";
                if (text.size() >= 4096)
                    put();
            }
            text += "\n";
        }
        put();
    }
    // `kinds`: the export told disabled, computer and trust accounts apart (LDIF).
    void summary(const Counts &c, const std::string &filter, bool kinds) {
        if (json_) {
            const std::string kind_counts =
                kinds ? ", \"disabled_accounts\": " + std::to_string(c.disabled) +
                            ", \"computer_accounts\": " + std::to_string(c.computers) +
                            ", \"trust_accounts\": " + std::to_string(c.trusts)
                      : std::string();
            print_output("\n],\n\"summary\": {\"lines\": %" PRIu64 ", \"accounts\": %" PRIu64
                         ", \"bad_lines\": %" PRIu64 ", \"filter\": %s, \"in_filter\": %" PRIu64
                         ", \"empty_password\": %" PRIu64 ", \"sharing_accounts\": %" PRIu64
                         ", \"sharing_groups\": %" PRIu64 ", \"lm_hash\": %" PRIu64
                         ", \"without_nt_hash\": %" PRIu64 "%s}}\n",
                         c.lines, c.accounts, c.bad,
                         filter.empty() ? "null" : ("\"" + json_escape(filter.data(), filter.size()) + "\"").c_str(),
                         c.in_filter, c.empty, c.sharing, c.groups, c.lm, c.without_nt,
                         kind_counts.c_str());
            return;
        }
        print_output("accounts: %" PRIu64 " in %" PRIu64 " lines (%" PRIu64 " not account %s)\n",
                     c.accounts, c.lines, c.bad, kinds ? "records" : "lines");
        if (kinds)
            print_output("of them disabled: %" PRIu64 "; computer accounts: %" PRIu64
                         "; trust accounts: %" PRIu64 "\n",
                         c.disabled, c.computers, c.trusts);
        if (filter.empty())
            print_output("in the filter: not checked (no --filter)\n");
        else
            print_output("in the filter: %" PRIu64 " (%s)\n", c.in_filter, escape_controls(filter).c_str());
        print_output("empty password: %" PRIu64 "\n", c.empty);
        print_output("sharing a password: %" PRIu64 " accounts in %" PRIu64 " group%s\n", c.sharing,
                     c.groups, c.groups == 1 ? "" : "s");
        print_output("storing an LM hash: %" PRIu64 "\n", c.lm);
        print_output("without an NT hash: %" PRIu64 "\n", c.without_nt);
    }

private:
    bool json_, hashes_;
    bool first_ = true;
};


int run_audit(const AuditOptions &options) {
    // The filter as it was when the audit began, held for all of it.
    FilterReader filter;
    bool have_filter = false;
    if (!options.filter_path.empty()) {
        FilterHeader header{};
        const FilterFault fault = filter.open(options.filter_path.c_str(), &header);
        if (fault != FilterFault::none) {
            std::fprintf(stderr, "tolvanic: the filter %s cannot be used: %s\n",
                         escape_controls(options.filter_path).c_str(), filter_fault_text(fault));
            return exit_usage;
        }
        if (header.hash_type != 2) {
            std::fprintf(stderr,
                         "tolvanic: the filter %s holds hash type %u fingerprints; NT hashes need "
                         "a filter of hash type 2 (tolvanic filter build --hash-type 2)\n",
                         escape_controls(options.filter_path).c_str(), header.hash_type);
            return exit_usage;
        }
        have_filter = true;
    }
    InputSource source;
    if (!source.open(options.export_path))
        return exit_usage;
    std::FILE *input = source.stream();
    static char output_buffer[1 << 16];
    std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);

    Report report(options);
    Counts counts;
    // Every account with a (non-empty) NT hash, kept to find the ones that share it, and its
    // line, name and kind. Reserved from the export's size where it is known (an account line
    // with a hash has at least 34 bytes), so that none of the tables is ever copied.
    GrowingArray<HashHolder> holders;
    GrowingArray<char> names;  // every holder's account name, one after the other
    GrowingArray<std::uint64_t> name_starts, lines;
    GrowingArray<std::uint8_t> kinds;  // every holder's AccountKind
    std::uint64_t export_size = 0;
    if (!options.export_path.empty() && options.export_path != "-") {
        std::error_code unknown;
        const std::uintmax_t size = std::filesystem::file_size(options.export_path, unknown);
        if (!unknown)
            export_size = std::uint64_t(size);
    }
    {
        const std::size_t expected =
            export_size > 0 && export_size / 34 < std::uint64_t(1) << 32 ? std::size_t(export_size / 34 + 1)
                                                                    : std::size_t(1) << 20;
        const std::size_t name_bytes =
            export_size > 0 && export_size < std::uint64_t(1) << 40 ? std::size_t(export_size) : expected * 16;
        if (!holders.reserve(expected) || !names.reserve(name_bytes) || !name_starts.reserve(expected) ||
            !lines.reserve(expected) || !kinds.reserve(expected)) {
            std::fputs("tolvanic: out of memory for the accounts\n", stderr);
            return exit_usage;
        }
    }
    const unsigned threads = default_thread_count();
    LineReader reader(input, std::size_t(1) << 16, true);
    char *line;
    std::size_t length;
    ExportAccount account;
    std::string why;
    bool lookup_failed = false;
    // An LDIF export (a Samba controller's own database) is known by its first line.
    bool decided = false, ldif = false;
    LdifAccounts records;

    // Accounts waiting for their lookup, a window of them looked up on a thread of its own
    // while the export is read on. Any other finding first reports those before it, so the
    // order stays the export's; each batch of a window is reported in turn, up to one whose
    // lookup failed.
    // An export of many accounts looks at most of the filter: it is read in whole before the
    // first lookup, while the export is read on.
    LookupWindows waiting(filter, export_size / 128);  // lines are longer
    if (have_filter && !waiting.allocate()) {
        std::fputs("tolvanic: out of memory for the accounts\n", stderr);
        return exit_usage;
    }
    auto name_at = [&](std::uint32_t a) {
        const std::uint64_t end = a + 1 < name_starts.size() ? name_starts[a + 1] : names.size();
        return std::string_view(names.data() + name_starts[a], std::size_t(end - name_starts[a]));
    };
    auto report_window = [&](const LookupWindows::Waiting *accounts, const int *results,
                             std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            if (i % LookupWindows::batch == 0 && i > 0 && output_failed())
                return false;
            if (results[i] < 0) {
                lookup_failed = true;
                return false;
            }
            const HashHolder &holder = holders[accounts[i].holder];
            const std::uint32_t a = holder.account;
            const std::string_view name = name_at(a);
            const AccountKind kind = AccountKind::from_bits(kinds[a]);
            if (results[i] == 1) {
                ++counts.in_filter;
                report.finding(lines[a], name.data(), name.size(), "in_filter",
                               "password in the filter", holder.nt, kind);
            }
            if (accounts[i].stores_lm)
                report.finding(lines[a], name.data(), name.size(), "lm_hash", "stores an LM hash",
                               nullptr, kind);
        }
        return !output_failed();
    };
    // `all`: every account added so far, as before a finding of another kind; otherwise the
    // windows looked up by now.
    auto report_waiting = [&](bool all = true) {
        return waiting.empty() || waiting.report(all, report_window);
    };
    report.begin();

    // One account's findings; false when the audit cannot go on.
    auto take = [&](std::uint64_t number, const ExportAccount &found, AccountKind kind) {
        ++counts.accounts;
        if (kind.known) {
            counts.disabled += kind.disabled;
            counts.computers += kind.computer;
            counts.trusts += kind.trust;
        }
        const unsigned char *nt = found.has_nt ? found.nt : nullptr;
        const bool empty_hash = found.has_nt && std::memcmp(found.nt, empty_nt_hash, 16) == 0;
        const bool looked_up = have_filter && found.has_nt && !empty_hash;
        if (!looked_up && (!found.has_nt || empty_hash || found.stores_lm) && !report_waiting())
            return false;
        if (!found.has_nt) {
            ++counts.without_nt;
            report.finding(number, found.name, found.name_length, "no_nt_hash",
                           "no NT hash in the export", nullptr, kind);
        } else if (std::memcmp(found.nt, empty_nt_hash, 16) == 0) {
            ++counts.empty;
            report.finding(number, found.name, found.name_length, "empty_password",
                           "empty password", nt, kind);
        } else {
            // Accounts are numbered in 32 bits.
            const bool numbered = name_starts.size() < std::size_t(std::uint32_t(-1));
            HashHolder holder;
            std::memcpy(holder.nt, found.nt, 16);
            holder.account = std::uint32_t(name_starts.size());
            const std::uint64_t name_start = names.size();
            const bool held = numbered && holders.push_back(holder) &&
                              name_starts.push_back(name_start) &&
                              names.append(found.name, found.name_length) && lines.push_back(number) &&
                              kinds.push_back(kind.bits());
            secure_wipe(&holder, sizeof holder);
            if (!held) {
                std::fputs("tolvanic: out of memory for the accounts\n", stderr);
                return false;
            }
        }
        if (found.stores_lm)
            ++counts.lm;
        if (looked_up) {
            if (waiting.add(found.nt, {holders.size() - 1, found.stores_lm}) && !report_waiting(false))
                return false;
        } else if (found.stores_lm) {
            report.finding(number, found.name, found.name_length, "lm_hash",
                           "stores an LM hash", nullptr, kind);
        }
        // Output fails only in a write: looked at after this account's own (once a thread
        // runs, each look at the stream takes its lock).
        const bool wrote = !found.has_nt || empty_hash || (!looked_up && found.stores_lm);
        return !(wrote && output_failed());
    };
    // A record of the LDIF export that ended.
    auto take_record = [&](LdifAccounts::Step step) {
        if (step == LdifAccounts::Step::bad) {
            if (!report_waiting())
                return false;
            ++counts.bad;
            report.bad_line(records.first_line(), records.why(), true);
        } else if (step == LdifAccounts::Step::account) {
            const LdifAccount &record = records.record();
            return take(records.first_line(), record.account, AccountKind::of(record));
        }
        return !output_failed();
    };

    bool stopped = false;
    while (reader.next(line, length)) {
        const std::uint64_t number = reader.line_number();
        counts.lines = number;
        if (number == 1 && !reader.long_line() &&
            skip_byte_order_mark(line, length) == TextStart::utf16_bom) {
            flush_output();
            std::fputs("tolvanic: the export is UTF-16 text (as Windows PowerShell 5.1's \">\" "
                       "writes it); nothing was audited. Write it as UTF-8 (Out-File "
                       "-Encoding utf8, or iconv -f UTF-16 -t UTF-8) and audit that\n",
                       stderr);
            return exit_usage;
        }
        if (!decided && (reader.long_line() || (length > 0 && !(length == 1 && line[0] == '\r')))) {
            decided = true;
            ldif = !reader.long_line() && looks_like_ldif(line, length);
        }
        if (ldif) {
            if (reader.long_line()) {
                records.unreadable_line(number, "longer than 64 KiB");
                continue;
            }
            // A NUL byte or a lone CR would end a value unseen.
            const LineFault fault = line_fault(line, length);
            if (fault != LineFault::none) {
                records.unreadable_line(number, line_fault_text(fault));
                secure_wipe(line, length);
                continue;
            }
            const bool going_on = take_record(records.line(line, length, number));
            secure_wipe(line, length);
            if (!going_on) {
                stopped = true;
                break;
            }
            continue;
        }
        if (reader.long_line()) {
            if (!report_waiting()) {
                stopped = true;
                break;
            }
            ++counts.bad;
            report.bad_line(number, "longer than 64 KiB");
            continue;
        }
        // A NUL byte or a lone CR would end the account's fields unseen.
        const LineFault fault = line_fault(line, length);
        if (fault != LineFault::none) {
            if (!report_waiting()) {
                stopped = true;
                break;
            }
            ++counts.bad;
            report.bad_line(number, line_fault_text(fault));
            secure_wipe(line, length);
            continue;
        }
        length = line_text_length(line, length);
        const ExportLine kind = parse_export_line(line, length, account, why);
        if (kind == ExportLine::blank)
            continue;
        if (kind == ExportLine::bad) {
            if (!report_waiting()) {
                stopped = true;
                break;
            }
            ++counts.bad;
            report.bad_line(number, why);
            secure_wipe(line, length);
            continue;
        }
        // The line's text is wiped with the reader's block (before it is refilled), and the
        // hash is held anyway.
        const bool going_on = take(number, account, AccountKind{});
        secure_wipe(account.nt, sizeof account.nt);
        if (!going_on) {
            stopped = true;
            break;
        }
    }
    if (ldif && !stopped && !reader.failed())
        stopped = !take_record(records.finish());
    if (!stopped && !reader.failed())
        stopped = !report_waiting();
    if (stopped && !lookup_failed) {
        secure_wipe(&account, sizeof account);
        return exit_usage;  // out of memory or output failed: said already, or main says why
    }
    secure_wipe(&account, sizeof account);
    if (lookup_failed) {
        flush_output();
        std::fprintf(stderr, "tolvanic: a lookup in %s failed (a damaged file?); the audit stopped\n",
                     escape_controls(options.filter_path).c_str());
        return exit_usage;
    }
    if (reader.failed()) {
        flush_output();
        std::fputs("tolvanic: reading the export failed\n", stderr);
        return exit_usage;
    }

    // Accounts sharing a hash: sorted by it, equal ones stand together.
    const std::size_t held = holders.size();
    HashHolder *first = holders.data();
    sort_by_hash(first, held, threads);
    // A group is the distinct accounts of one hash: an account listed twice (exports put one
    // after another) shares its password with no one. Names are compared as Windows compares
    // account names, without regard to (ASCII) case.
    struct Group {
        std::size_t begin;                   // its first holder
        std::vector<std::uint32_t> members;  // its accounts, in the order read
    };
    std::vector<Group> groups;
    std::vector<std::uint32_t> accounts;
    for (std::size_t i = 0; i < held;) {
        std::size_t j = i + 1;
        while (j < held && hash_order(first[i], first[j]) == 0)
            ++j;
        if (j - i > 1) {
            // Each name once, at its first line: sorted by name, then by the order read.
            accounts.clear();
            for (std::size_t k = i; k < j; ++k)
                accounts.push_back(first[k].account);
            std::sort(accounts.begin(), accounts.end(), [&](std::uint32_t a, std::uint32_t b) {
                const int order = ascii_compare_folded(name_at(a), name_at(b));
                return order != 0 ? order < 0 : a < b;
            });
            accounts.erase(std::unique(accounts.begin(), accounts.end(),
                                       [&](std::uint32_t a, std::uint32_t b) {
                                           return ascii_compare_folded(name_at(a), name_at(b)) == 0;
                                       }),
                           accounts.end());
            if (accounts.size() > 1) {
                std::sort(accounts.begin(), accounts.end());
                groups.push_back({i, accounts});
            }
        }
        i = j;
    }
    // Largest groups first, then in the order of their first account.
    std::sort(groups.begin(), groups.end(), [first](const Group &a, const Group &b) {
        return a.members.size() != b.members.size() ? a.members.size() > b.members.size()
                                                    : first[a.begin].account < first[b.begin].account;
    });
    report.begin_groups();
    std::uint64_t number = 0;
    for (const Group &group : groups) {
        report.group(
            ++number, group.members.size(),
            [&](std::size_t k) {
                const std::uint32_t a = group.members[k];
                return Report::Member{lines[a], name_at(a), AccountKind::from_bits(kinds[a])};
            },
            first[group.begin].nt);
        counts.sharing += group.members.size();
    }
    counts.groups = groups.size();
    report.summary(counts, have_filter ? options.filter_path : std::string(), ldif);
    const bool found = counts.bad + counts.in_filter + counts.empty + counts.sharing + counts.lm +
                       counts.without_nt != 0;
    return found ? exit_refused : exit_ok;
}

}  // namespace

void add_audit_command(CLI::App &app, CommandRun &run) {
    auto options = std::make_shared<AuditOptions>();
    CLI::App *command = app.add_subcommand(
        "audit",
        "Audit the passwords accounts already have, from an export of their hashes (lines "
        "user:rid:LM:NT::: or user:NT; domain\\user names too; or the LDIF that a Samba "
        "controller's ldbsearch prints of sAMAccountName, unicodePwd and userAccountControl, "
        "which tells disabled, computer and trust accounts apart): accounts whose password is in "
        "a filter, accounts with an empty password, groups of accounts sharing one password, "
        "accounts that still store an LM hash. Lines that are not account lines are reported "
        "by number and skipped. No hash is shown unless --show-hashes is given.\n"
        "Exit codes: 0 nothing found, 1 something found (or lines that are not account "
        "lines), 2 a usage error, an export or filter that cannot be read.");
    command->add_option("EXPORT", options->export_path,
                        "The export to read (default, or \"-\": standard input)")
        ->type_name("FILE");
    command->add_option("--filter", options->filter_path,
                        "A filter of known passwords (hash type 2, as tolvanic filter build "
                        "writes by default) to look every NT hash up in")
        ->type_name("FILE");
    command->add_flag("--json", options->json, "Write the report as JSON");
    command->add_flag("--show-hashes", options->show_hashes,
                      "Also show the NT hash of each finding and sharing group (they are secrets: "
                      "keep such a report as safe as the export)");
    command->callback([&run, options] { run = [options] { return run_audit(*options); }; });
}
