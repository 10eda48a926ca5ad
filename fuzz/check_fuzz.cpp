// check_quality on fuzzed policy words, new and old passwords and account texts. The answer
// must be one of the fixed reasons, an accepted password must meet the length, cut and
// old-password rules, and the fast substring search must agree with the literal one.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/check.h"
#include "engine/filter_format.h"
#include "engine/normalize.h"
#include "engine/params.h"
#include "engine/substring_search.h"
#include "fuzz/fuzz_support.h"
#include "tests/engine/reference_based_on.h"
#include "builder/filter_builder.h"

namespace {

std::string normalized(const std::string &text) {
    std::string out = text;
    normalize_text(out.data(), out.c_str());
    return out;
}

// Applies the fuzzed words; list and filter paths can only name files of the scratch
// directory, and "config=" is the loader target's business.
void apply_words(PolicyParams &params, const std::string &words) {
    std::size_t start = 0;
    while (start <= words.size()) {
        std::size_t end = words.find('\n', start);
        if (end == std::string::npos)
            end = words.size();
        std::string word = words.substr(start, end - start);
        start = end + 1;
        if (word.rfind("config=", 0) == 0)
            continue;
        for (char &c : word)
            if (c == '/')
                c = '_';
        char *reason = nullptr;
        parse_params(&params, &reason, word.c_str());
        std::free(reason);
    }
}

void compare_searches(const QualityParams &q, const std::string &text, const std::string &w,
                      const std::string &r, const std::string &password) {
    if (w.size() > 48 || text.size() > 96)
        return;  // the literal search is cubic
    for (SearchMode mode : {SearchMode::remove_and_judge, SearchMode::word, SearchMode::sequence}) {
        for (bool reversed : {false, true}) {
            const std::string &searched = reversed ? r : w;
            const int fast = is_based_on(&q, text.c_str(), searched.c_str(), password.c_str(), mode, reversed);
            const int literal = reference_based_on(&q, text.c_str(), searched.c_str(), password.c_str(), mode, reversed);
            if (fast != literal)
                fuzz::fail("is_based_on %d, literal %d (mode %d, reversed %d, match %d)", fast,
                           literal, static_cast<int>(mode), reversed, q.match_length);
        }
    }
}

}  // namespace

void fuzz::prepare_scratch_directory() {
    fuzz::write_file("words", "dragon\nSunshine\r\nqwerty12\n\nletmein\n");
    fuzz::write_file("deny", "Password1!\nWinter2024?\n");
    fuzz::write_file("broken", "TVK0 not a filter");
    // A filter of a few known passwords, made by the tool's builder.
    const char *const members[] = {"Password1!", "Tr0ub4dor&3", "correct horse battery staple"};
    unsigned char digests[3][16];
    for (int i = 0; i < 3; ++i)
        password_digest(2, members[i], digests[i]);
    FilterBuildOptions options;
    FilterBuildReport report;
    std::string error;
    if (!build_filter("filter", digests, 3, options, report, error))
        fuzz::fail("cannot build the filter: %s", error.c_str());
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    const unsigned char setup = data[0];
    const auto fields = fuzz::split_fields(data + 1, size - 1, 6);
    // Texts are kept short: the remove-and-judge search judges every match, so its cost grows
    // with the fourth power of the lengths, and long texts would only slow the run down.
    auto field = [&](std::size_t i) {
        return i < fields.size() ? fuzz::c_text(fields[i]).substr(0, 200) : std::string();
    };

    PolicyParams params;
    reset_params(&params);
    apply_words(params, fields[0]);
    const QualityParams &q = params.quality;
    const QualityParams before = q;

    std::string newpass = field(1);
    if ((setup & 4) != 0 && !newpass.empty())  // over the longest password there is
        while (newpass.size() <= 10000)
            newpass += newpass;
    const std::optional<std::string> oldpass = (setup & 1) ? std::optional(field(2)) : std::nullopt;
    const bool with_account = (setup & 2) != 0;
    const std::string user = field(3), p1 = field(4), p2 = field(5);

    Exact exact_new(newpass), exact_old(oldpass.value_or("")), exact_user(user),
        exact_p1(p1), exact_p2(p2);
    const AccountInfo account{exact_user.get(), exact_p1.get(), exact_p2.get()};
    const char *reason = check_quality(&q, exact_new.get(), oldpass ? exact_old.get() : nullptr,
                                       with_account ? &account : nullptr);

    if (std::memcmp(&before, &q, sizeof q) != 0)
        fuzz::fail("the check changed its policy");
    if (reason != nullptr && !fuzz::is_check_reason(reason))
        fuzz::fail("unknown reason \"%s\"", reason);
    if (reason == nullptr) {
        const auto n = static_cast<long long>(newpass.size());
        if (n < q.min[4])
            fuzz::fail("accepted %lld bytes below min[4] %d", n, q.min[4]);
        if (n > 10000 || (n > q.max && q.max != 8))
            fuzz::fail("accepted %lld bytes over max %d", n, q.max);
        const std::string judged = n > q.max ? newpass.substr(0, 8) : newpass;
        if (oldpass && (judged == *oldpass || (n > q.max && oldpass->compare(0, 8, judged) == 0)))
            fuzz::fail("accepted the old password");
        if (is_simple(&q, judged.c_str(), 0, 0) != 0)
            fuzz::fail("accepted a password that is too simple");
    }

    // The fast search and the literal one, on what the check would search.
    const std::string cut = newpass.size() > 10000 ? std::string() :
                            (static_cast<long long>(newpass.size()) > q.max && q.max == 8)
                                ? newpass.substr(0, 8) : newpass;
    if (!cut.empty()) {
        const std::string w = normalized(cut);
        const std::string r(w.rbegin(), w.rend());
        std::vector<std::string> texts;
        if (oldpass)
            texts.push_back(*oldpass);
        if (with_account)
            texts.insert(texts.end(), {user, p1, p2});
        // One text a run, the one the setup byte's upper bits pick: the literal search of all
        // four was over half a run's time, and each text is searched alone, so a fault on any
        // text still shows in the runs that pick it (thousands a second).
        if (!texts.empty())
            compare_searches(q, normalized(texts[(setup >> 3) % texts.size()]), w, r, cut);
    }
    free_params(&params);
    return 0;
}
