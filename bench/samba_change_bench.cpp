// What tolvanic samba-check costs a Samba domain controller per password change: a user's own
// change through Kerberos (kpasswd) with the script under the recommended policy against the
// same change with Samba's own complexity rule, in rounds of each on one controller, as a
// ratio (and a script that does nothing, for what starting a program costs the controller);
// and the script's own time from a cold process, with the recommended policy and with
// a word list of 1,000,000 lines.
//
// Runs as root (the controller gets namespaces of its own, see tests/samba/controller.h):
//   build/bench/bench/samba_change_bench [CHANGES_PER_ROUND [ROUNDS]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/samba/controller.h"

namespace {

const std::string tool = TOLVANIC_BINARY_DIR "/tools/tolvanic";

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double milliseconds_of(const std::function<bool()> &work, bool &ok) {
    const auto start = std::chrono::steady_clock::now();
    ok = work() && ok;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A word list of `lines` lines of lower-case letters, 6 to 14 each, the same on every run.
void write_word_list(const std::string &path, std::size_t lines) {
    std::string text;
    std::uint64_t state = 88172645463325252ull;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (std::size_t i = 0; i < lines; ++i) {
        const std::size_t length = 6 + next() % 9;
        for (std::size_t k = 0; k < length; ++k)
            text += char('a' + next() % 26);
        text += '\n';
    }
    write_file(path, text);
}

}  // namespace

int main(int argc, char **argv) {
    const int changes = argc > 1 ? std::atoi(argv[1]) : 20;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    ScratchFolder files("samba-bench");

    // The policies: the recommended one, and the same with a word list of 1,000,000 lines.
    const std::string recommended = files.path("recommended.conf");
    const controller::Result printed = controller::run({tool, "policy", "--recommended"}, "");
    if (printed.status != 0) {
        std::fprintf(stderr, "tolvanic policy --recommended failed:\n%s\n", printed.output.c_str());
        return 1;
    }
    write_file(recommended, printed.output);
    const std::string million = files.path("million.txt");
    write_word_list(million, 1000000);
    std::string large = printed.output;
    const std::size_t at = large.find("\nwordlist=");
    const std::size_t end = large.find('\n', at + 1);
    large.replace(at + 1, end - at - 1, "wordlist=" + million);
    const std::string large_policy = files.path("million.conf");
    write_file(large_policy, large);

    // The script's own time, each run a new process, as the controller starts it.
    // The lists' indexes, kept between processes, in the benchmark's folder.
    const std::map<std::string, std::string> account{{"SAMBA_CPS_ACCOUNT_NAME", "alice"},
                                                     {"SAMBA_CPS_FULL_NAME", "Alice Wonder"},
                                                     {"TOLVANIC_CACHE_DIR", files.path("cache")}};
    auto script_ms = [&](const std::string &policy, int runs, double *first) {
        std::vector<double> times;
        bool ok = true;
        for (int i = 0; i < runs; ++i) {
            const double ms = milliseconds_of(
                [&] {
                    return controller::run({tool, "samba-check", "--policy", policy},
                                           "Velvet-Canyon-Road-63", account)
                               .status == 0;
                },
                ok);
            if (i == 0 && first != nullptr)
                *first = ms;
            else
                times.push_back(ms);
        }
        if (!ok)
            std::fprintf(stderr, "a run of samba-check did not accept the password\n");
        return median(times);
    };
    double large_first = 0;
    const double own_recommended = script_ms(recommended, 31, nullptr);
    const double own_large = script_ms(large_policy, 11, &large_first);
    std::printf("samba-check alone, a new process each (median):\n");
    std::printf("  recommended policy:              %8.2f ms\n", own_recommended);
    std::printf("  1,000,000-line word list:        %8.2f ms (the first run, which indexes it and "
                "keeps the index: %.2f ms)\n",
                own_large, large_first);

    // Changes through the controller.
    const std::string script = tool + " samba-check --policy " + recommended;
    controller::Controller dc("samba-bench-dc", script);
    if (!dc.failure().empty()) {
        std::fprintf(stderr, "%s\n", dc.failure().c_str());
        return 1;
    }
    std::string password = "Velvet-Canyon-Road-1000";
    if (dc.tool({"user", "add", "bench", password}).status != 0) {
        std::fprintf(stderr, "user add failed\n");
        return 1;
    }
    dc.take_log();  // the account's making is not a change measured
    int serial = 1001;
    auto change_ms = [&](int count) {
        std::vector<double> times;
        bool ok = true;
        for (int i = 0; i < count; ++i) {
            const std::string next = "Velvet-Canyon-Road-" + std::to_string(serial++);
            times.push_back(milliseconds_of(
                [&] {
                    return controller::run({"kpasswd", "bench"},
                                           password + "\n" + next + "\n" + next + "\n")
                               .status == 0;
                },
                ok));
            if (ok)
                password = next;
        }
        if (!ok)
            std::fprintf(stderr, "a change through kpasswd failed\n");
        return times;
    };
    // A script that does nothing tells what starting any program costs the controller.
    const std::string nothing = "/bin/true";
    std::vector<double> with_script, with_nothing, without;
    for (int round = 0; round < rounds; ++round) {
        for (int arm = 0; arm < 3; ++arm) {
            if (!dc.restart(arm == 0 ? script : arm == 1 ? nothing : std::string())) {
                std::fprintf(stderr, "%s\n", dc.failure().c_str());
                return 1;
            }
            change_ms(2);  // a warm controller: its first requests start its workers
            const std::vector<double> times = change_ms(changes);
            std::vector<double> &into = arm == 0 ? with_script : arm == 1 ? with_nothing : without;
            into.insert(into.end(), times.begin(), times.end());
        }
    }
    // The script did judge the changes of the scripted rounds (and only those).
    std::size_t judged = 0;
    for (const std::string &line : dc.take_log())
        judged += line.find("account \"bench\": password accepted") != std::string::npos;
    const double a = median(with_script), b = median(without), c = median(with_nothing);
    std::printf("kpasswd change through the controller (median of %zu each, %d rounds):\n",
                with_script.size(), rounds);
    std::printf("  with samba-check (recommended):  %8.2f ms\n", a);
    std::printf("  with /bin/true as the script:    %8.2f ms\n", c);
    std::printf("  with Samba's own complexity:     %8.2f ms\n", b);
    std::printf("  ratio %.3f, added %.2f ms (changes the script judged: %zu of %d)\n",
                b > 0 ? a / b : 0.0, a - b, judged, rounds * (changes + 2));
    return 0;
}
