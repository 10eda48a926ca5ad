// The list index against the literal search of every line: the suffix sorting it rests on,
// list files with every kind of bad input, random lists and policies, files edited, replaced,
// truncated, deleted or turned into a directory or a FIFO between checks, lists too big for
// the memory limit, indexes that do not belong to the policy, and many threads on one index.
// TOLVANIC_LONG=1 also runs bigger random lists and a list of 100 million lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "engine/check.h"
#include "engine/dictionary.h"
#include "engine/list_index.h"
#include "engine/list_index_cache.h"
#include "engine/normalize.h"
#include "engine/params.h"
#include "engine/sha256.h"
#include "engine/suffix_array.h"
#include "tests/common/scratch_folder.h"
#include "tests/engine/password_generator.h"
#include "tests/engine/reference_dictionary.h"

namespace {

bool long_mode() {
    const char *value = std::getenv("TOLVANIC_LONG");
    return value != nullptr && *value != 0 && std::string(value) != "0";
}

std::string answer(const char *reason) { return reason != nullptr ? reason : "(accepted)"; }

// The password's normalised form and its reversal, as the check hands them over.
struct Forms {
    std::string password, normalized, reversed;
    explicit Forms(const std::string &p) : password(p), normalized(p) {
        normalize_text(normalized.data(), p.c_str());
        reversed.assign(normalized.rbegin(), normalized.rend());
    }
};

std::string indexed(const QualityParams &q, const ListIndexes &lists, const Forms &f) {
    return answer(check_dictionary_indexed(&q, &lists, f.normalized.c_str(), f.reversed.c_str(),
                                           f.password.c_str()));
}

// The line-by-line reading of the test's own (the whole file split into lines), and the
// engine's check_dictionary, which reads the files line by line.
std::string literal(const QualityParams &q, const Forms &f) {
    const std::string reference = answer(reference::check_dictionary(
        &q, f.normalized.c_str(), f.reversed.c_str(), f.password.c_str()));
    const std::string engine = answer(check_dictionary(&q, f.normalized.c_str(),
                                                       f.reversed.c_str(), f.password.c_str()));
    EXPECT_EQ(reference, engine) << "the two literal searches differ for \"" << f.password << "\"";
    return reference;
}

// The counted parts of a list's lines, as the line rule reads them.
std::vector<std::string> counted_lines(const std::string &bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t feed = bytes.find('\n', start);
        const std::size_t next = feed == std::string::npos ? bytes.size() : feed + 1;
        std::string line = bytes.substr(start, std::min<std::size_t>(next - start, 8193));
        lines.push_back(line.substr(0, std::min(line.find('\0'), line.find_first_of("\r\n"))));
        start = next;
    }
    return lines;
}

// Passwords that lines of the list refuse in every way, and some that they do not.
std::vector<std::string> passwords_for(const std::string &bytes, Generator &g, std::size_t extra) {
    std::vector<std::string> out = {"", "Xk#9vTq2Lm", "Summer2024!", "correct horse battery"};
    for (const std::string &line : counted_lines(bytes)) {
        if (line.empty() || line.size() > 200 || out.size() > 150)
            continue;
        std::string capital = line, shouting = line;
        if (!capital.empty())
            capital[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capital[0])));
        for (char &c : shouting)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        out.insert(out.end(), {line, capital + "9#q", "Zq7#" + line, shouting,
                               std::string(line.rbegin(), line.rend()), line.substr(1) + "!4T"});
    }
    for (std::size_t k = 0; k < extra; ++k)
        out.push_back(g.password());
    return out;
}

// `count` random passwords, one a line.
std::string random_lines(Generator &g, int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i)
        bytes += g.password() + "\n";
    return bytes;
}

QualityParams with_lists(QualityParams q, const std::string *words, const std::string *deny) {
    q.wordlist = words != nullptr ? const_cast<char *>(words->c_str()) : nullptr;
    q.denylist = deny != nullptr ? const_cast<char *>(deny->c_str()) : nullptr;
    return q;
}

QualityParams defaults(int match_length = 4) {
    PolicyParams p;
    reset_params(&p);
    p.quality.match_length = match_length;
    return p.quality;
}

// The suffixes in `order` are a permutation, the empty one first, sorted up to their NUL.
void expect_sorted(const std::string &text, const std::vector<std::int32_t> &order) {
    const std::size_t n = text.size();
    ASSERT_EQ(order.size(), n + 1);
    std::vector<bool> seen(n + 1);
    for (std::int32_t p : order) {
        ASSERT_TRUE(p >= 0 && static_cast<std::size_t>(p) <= n && !seen[static_cast<std::size_t>(p)]);
        seen[static_cast<std::size_t>(p)] = true;
    }
    EXPECT_EQ(order[0], static_cast<std::int32_t>(n));
    auto line = [&](std::int32_t p) {
        const std::string_view rest(text.data() + p, n - static_cast<std::size_t>(p));
        return rest.substr(0, rest.find('\0'));
    };
    for (std::size_t k = 2; k <= n; ++k)
        ASSERT_LE(line(order[k - 1]), line(order[k])) << "entries " << k - 1 << " and " << k;
}

TEST(SuffixArray, OrdersSuffixesUpToTheirLinesEnd) {
    std::vector<std::string> texts = {"", std::string(1, '\0'), "a", "aaaa", "ba", "abracadabra",
                                      std::string("ab\0ab\0ab\0", 9), std::string("\0\0x\0", 4),
                                      "\xff\x80\x01\xfe", std::string(3000, 'z')};
    // Lines that repeat long stretches: the string sort gives up and the linear way sorts.
    std::string repeats;
    for (int k = 0; k < 40; ++k) {
        for (int r = 0; r < 300; ++r)
            repeats += "ab";
        repeats += static_cast<char>('c' + k % 3);
        repeats += '\0';
    }
    texts.push_back(repeats);
    std::mt19937 random(17);
    for (int k = 0; k < 300; ++k) {
        const std::size_t length = random() % (k < 200 ? 64 : 4000);
        const char *alphabets[] = {"ab", "ab\n", "abc", "abcdefghij0123456789"};
        const std::string_view alphabet = alphabets[k % 4];
        std::string text;
        for (std::size_t i = 0; i < length; ++i)
            text += random() % 9 == 0 ? '\0' : alphabet[random() % alphabet.size()];
        texts.push_back(text);
    }
    // Short texts are string-sorted from their first byte, longer ones by two-byte buckets
    // first: lists of a few hundred to a few thousand lines meet both ways.
    for (int lines : {300, 3000}) {
        std::string text;
        for (int k = 0; k < lines; ++k) {
            for (std::size_t i = 0, length = 3 + random() % 10; i < length; ++i)
                text += static_cast<char>("abcdefgh19!"[random() % 11]);
            text += '\0';
        }
        texts.push_back(text);
    }
    for (const std::string &text : texts) {
        SCOPED_TRACE("text of " + std::to_string(text.size()) + " bytes");
        std::vector<std::int32_t> order(text.size() + 1);
        ASSERT_EQ(build_suffix_array(reinterpret_cast<const unsigned char *>(text.data()),
                                     text.size(), order.data(), SIZE_MAX, nullptr),
                  SuffixSorting::sorted);
        expect_sorted(text, order);
    }
}

// The sorting holds no more than its limit: over it, it says so, and never gives a wrong order.
TEST(SuffixArray, KeepsToItsScratchLimit) {
    std::string lines, repeats;
    for (int k = 0; k < 3000; ++k)
        lines += "line" + std::to_string(k * 7919) + '\0';
    for (int k = 0; k < 30; ++k)
        repeats += std::string(2000, 'q') + std::to_string(k) + '\0';
    for (const std::string &text : {lines, repeats}) {
        std::size_t unlimited = 0;
        std::vector<std::int32_t> order(text.size() + 1);
        const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
        ASSERT_EQ(build_suffix_array(bytes, text.size(), order.data(), SIZE_MAX, &unlimited),
                  SuffixSorting::sorted);
        for (std::size_t limit : {std::size_t{0}, std::size_t{1000}, unlimited / 2, unlimited - 1,
                                  unlimited}) {
            std::size_t used = 0;
            const SuffixSorting result =
                build_suffix_array(bytes, text.size(), order.data(), limit, &used);
            // Below what the string sort needs, the linear way may still fit.
            EXPECT_LE(used, limit);
            EXPECT_NE(result, SuffixSorting::lacking_memory);
            if (limit == 0) {
                EXPECT_EQ(result, SuffixSorting::over_limit);
            } else if (limit >= unlimited) {
                EXPECT_EQ(result, SuffixSorting::sorted);
            }
            if (result == SuffixSorting::sorted)
                expect_sorted(text, order);
        }
    }
}

class ListIndexTest : public ::testing::Test {
protected:
    ScratchFolder scratch{"list-index"};
    std::string words = scratch.path("words.txt"), deny = scratch.path("deny.txt");

    ListIndexHandle build(ListKind kind, const std::string &path, ListIndexOptions options = {}) {
        return ListIndexHandle(build_list_index(kind, path.c_str(), options));
    }

    void expect_every_answer() {
        for (const char *kind : {"(accepted)", "based on a word list entry", "is in deny list",
                                 "based on a dictionary word and not a passphrase"})
            EXPECT_GT(seen[kind], 0) << kind;
    }

    // Answers seen, so that a test can show that each kind of answer was compared.
    std::map<std::string, int> seen;

    // Every password against the file as word list, as deny list and as both, under several
    // policies (one in `share` of them, chosen at random): the index gives the literal answer.
    void compare_on(const std::string &bytes, Generator &g, std::size_t extra, int share) {
        write_file(words, bytes);
        write_file(deny, bytes);
        const ListIndexHandle word_index = build(ListKind::word_list, words);
        const ListIndexHandle deny_index = build(ListKind::deny_list, deny);
        // A file that breaks the line rule is no index; every answer is "check failed" then.
        const ListIndexState state =
            reference::each_line(words.c_str(), [](const std::string &) { return true; })
                ? ListIndexState::ready
                : ListIndexState::failed;
        ASSERT_EQ(list_index_figures(word_index.get()).state, state);
        ASSERT_EQ(list_index_figures(deny_index.get()).state, state);
        if (state == ListIndexState::failed) {
            EXPECT_NE(list_index_figures(word_index.get()).fault, LineFault::none);
        }
        const ListIndexes lists{word_index.get(), deny_index.get()};
        for (const std::string &password : passwords_for(bytes, g, extra)) {
            const Forms forms(password);
            const int lengths[] = {4, 3, 0, 1, 6, -1};
            for (int m : lengths) {
                for (int which = 0; which < 3; ++which) {
                    if (g.below(share) != 0)
                        continue;
                    const QualityParams q = with_lists(which == 2 ? g.policy() : defaults(m),
                                                       which != 1 ? &words : nullptr,
                                                       which != 0 ? &deny : nullptr);
                    const std::string expected = literal(q, forms);
                    ++seen[expected];
                    ASSERT_EQ(indexed(q, lists, forms), expected)
                        << "\"" << password << "\" match " << q.match_length
                        << (which == 0 ? " word list" : which == 1 ? " deny list" : " both");
                }
            }
        }
    }
};

TEST_F(ListIndexTest, BadInputsGiveTheLiteralAnswers) {
    const std::string long_a(8191, 'a');
    const struct {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"one empty line", "\n"},
        {"empty lines between", "dragon\n\n\nmonkey\n\n"},
        {"no final line end", "dragon\nqwerty12"},
        {"CRLF line ends", "dragon\r\nSunShine\r\n\r\nP@ssw0rd\r\n"},
        {"CR CR LF and a final CR", "dragon\r\r\nsunshine\nmonkey\r"},
        {"a UTF-8 byte-order mark", "\xEF\xBB\xBF" "dragon\nsunshine\n"},
        {"CR-only line ends", "dragon\rsunshine\rmonkey\r"},
        {"NUL bytes", std::string("abc\0defgh\nmon\0key\n\0\0\0\nwinter\0", 29)},
        {"a carriage return inside a line", "summer\r2024\nwin\rter\n"},
        {"UTF-16LE", std::string("\xFF\xFE" "d\0r\0a\0g\0o\0n\0\n\0", 16)},
        {"a line of 8191 bytes and its line feed", long_a + "\ndragon\n"},
        {"a line of 8192 bytes and its line feed", long_a + "b\nqwerty\n"},
        {"a line of 8193 bytes and its line feed", long_a + "bc\nmonkey\n"},
        {"a line of 8194 bytes", long_a + "bcd\nsunshine\n"},
        {"a word across the 8193rd byte", long_a + "dragon\nletmein\n"},
        {"a line of 20000 bytes, no line end", std::string(20000, 'q') + "werty"},
        {"capitals and look-alikes", "P@$$W0RD\nSuMmEr\n+iger|i\n"},
        {"bytes above 0x7F", "caf\xc3\xa9\n\xff\xfe\xfd\xfc\n\xc3\xa9t\xc3\xa9\n"},
        {"repeated lines", "dragon\ndragon\nDRAGON\ndr@gon\ndragon"},
    };
    Generator g(7);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        compare_on(c.bytes, g, 10, 5);
    }
    expect_every_answer();
}

TEST_F(ListIndexTest, RandomListsGiveTheLiteralAnswers) {
    Generator g(1234);
    const int lists = long_mode() ? 200 : 8;
    for (int k = 0; k < lists; ++k) {
        std::string bytes;
        const int lines = 1 + g.below(k % 3 == 0 ? 2000 : 200);
        const std::string ends[] = {"\n", "\n", "\n", "\r\n", "\r\r\n"};
        for (int i = 0; i < lines; ++i)
            bytes += g.password() + ends[g.below(5)];
        // One list in four has a line that the line rule refuses.
        if (k % 4 == 1)
            bytes.insert(bytes.size() / 2, g.below(2) == 0 ? std::string("x\0y") : std::string("x\ry"));
        if (g.below(3) == 0)
            bytes += g.password();  // no final line end
        SCOPED_TRACE("list " + std::to_string(k));
        compare_on(bytes, g, long_mode() ? 400 : 40, long_mode() ? 1 : 12);
    }
    expect_every_answer();
}

// The whole check, with an old password, an account and a cut password.
TEST_F(ListIndexTest, WholeChecksGiveTheLiteralAnswers) {
    Generator g(55);
    const std::string bytes = random_lines(g, 500);
    write_file(words, bytes);
    write_file(deny, bytes);
    ListIndexCache cache;
    const AccountInfo account{"srv\\alice", "Alice Smith", ""};
    for (const std::string &password : passwords_for(bytes, g, 100)) {
        for (int variant = 0; variant < 3; ++variant) {
            QualityParams q = with_lists(g.policy(), &words, &deny);
            if (variant == 2)
                q.max = 8;
            const char *old = variant == 1 ? "Old#Pass99" : nullptr;
            const AccountInfo *who = variant != 0 ? &account : nullptr;
            EXPECT_EQ(answer(cache.check_quality(&q, password.c_str(), old, who)),
                      answer(check_quality(&q, password.c_str(), old, who)))
                << "\"" << password << "\"";
        }
    }
}

// A policy naming a list the indexes were not built for fails closed; a list the policy does
// not name is not searched.
TEST_F(ListIndexTest, IndexesThatDoNotBelongToThePolicyFailClosed) {
    write_file(words, "dragon\n");
    write_file(deny, "Xk#9vTq2Lm\n");
    const ListIndexHandle word_index = build(ListKind::word_list, words);
    const ListIndexHandle deny_as_words = build(ListKind::word_list, deny);
    const Forms strong("Xk#9vTq2Lm");
    const QualityParams both = with_lists(defaults(), &words, &deny);
    const struct {
        const char *what;
        ListIndexes lists;
        QualityParams q;
        std::string expected;
    } cases[] = {
        {"no index of the word list", {nullptr, nullptr}, both, "check failed"},
        {"the index of another file", {deny_as_words.get(), nullptr}, both, "check failed"},
        {"a word-list index as the deny list", {word_index.get(), word_index.get()}, both,
         "check failed"},
        {"an index the policy does not name", {word_index.get(), nullptr},
         with_lists(defaults(), nullptr, nullptr), "(accepted)"},
        {"the right indexes", {word_index.get(), nullptr}, with_lists(defaults(), &words, nullptr),
         "(accepted)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(indexed(c.q, c.lists, strong), c.expected) << c.what;
    EXPECT_STREQ(check_quality_indexed(&both, nullptr, "Xk#9vTq2Lm", nullptr, nullptr),
                 "check failed");
}

// A list that breaks the line rule is refused with the line and the fault, and is not read
// again while it stays as it is; mended, it is indexed at the next check.
TEST_F(ListIndexTest, ARefusedListIsKnownUntilItChanges) {
    ListIndexOptions options;
    options.settle_seconds = 0;
    const struct {
        std::string bytes;
        std::size_t line;
        LineFault fault;
    } cases[] = {
        {"dragon\nsun\rshine\n", 2, LineFault::stray_carriage_return},
        {"dragon\rsunshine\rmonkey\r", 1, LineFault::stray_carriage_return},
        {std::string("a\nb\nc\0\n", 7), 3, LineFault::nul_byte},
        {"\xFF\xFE" "a", 1, LineFault::utf16},
    };
    for (const auto &c : cases) {
        write_file(words, c.bytes);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a tick of the file's clock
        const ListIndexHandle index = build(ListKind::word_list, words, options);
        const ListIndexFigures figures = list_index_figures(index.get());
        EXPECT_EQ(figures.state, ListIndexState::failed);
        EXPECT_EQ(figures.fault, c.fault);
        EXPECT_EQ(figures.fault_line, c.line);
        EXPECT_TRUE(list_index_is_current(index.get(), ListKind::word_list, words.c_str()));
    }
}

// Edits between checks, chosen and then at random: each takes effect at the next check,
// whatever it changes of the file.
// The build waits a tick of the file system's clock after each edit is checked (settle 0), so
// that it is the file's stamp that tells the next edit, not the settling rule.
TEST_F(ListIndexTest, EditsTakeEffectAtTheNextCheck) {
    namespace fs = std::filesystem;
    ListIndexOptions options;
    options.settle_seconds = 0;
    options.recheck_milliseconds = 0;
    ListIndexCache cache(options);
    const QualityParams q = with_lists(defaults(3), &words, &deny);
    const std::vector<std::string> passwords = {"Xk#9vTq2Lm", "Dragon77!x", "kW3$monkey", "Qx7#letmein",
                                                "zebra#77Qy", "Winter2024?", "P9$winterz", "mV4&Lp9!Qz"};
    std::string what = "the first files";
    auto expect_literal = [&] {
        for (const std::string &password : passwords) {
            const std::string expected = answer(check_quality(&q, password.c_str(), nullptr, nullptr));
            ++seen[expected];
            EXPECT_EQ(answer(cache.check_quality(&q, password.c_str(), nullptr, nullptr)), expected)
                << what << ": \"" << password << "\"";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    auto replace = [&](const std::string &path, const std::string &bytes) {
        write_file(path + ".new", bytes);
        fs::rename(path + ".new", path);
    };
    write_file(words, "dragon\nmonkey\n");
    write_file(deny, "Winter2024?\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    expect_literal();
    // Unchanged: the same indexes serve the next check.
    const ListIndexes before = cache.refresh(&q);
    EXPECT_EQ(cache.refresh(&q).word_list, before.word_list);
    EXPECT_EQ(cache.refresh(&q).deny_list, before.deny_list);

    const struct {
        const char *what;
        std::function<void()> edit;
    } edits[] = {
        {"rewritten in place, same size", [&] { write_file(words, "dragon\nzebra#\n"); }},
        {"a line appended", [&] { std::ofstream(words, std::ios::app) << "letmein\n"; }},
        {"truncated", [&] { fs::resize_file(words, 7); }},
        {"replaced by another file", [&] { replace(words, "monkey\nwinter\n"); }},
        {"the deny list replaced", [&] { replace(deny, "Dragon77!x\n"); }},
        {"the deny list emptied", [&] { fs::resize_file(deny, 0); }},
        {"deleted", [&] { fs::remove(words); }},
        {"back again", [&] { write_file(words, "monkey\n"); }},
        {"a directory in its place", [&] {
             fs::remove(words);
             fs::create_directory(words);
         }},
        {"a file again", [&] {
             fs::remove(words);
             write_file(words, "letmein\n");
         }},
#ifndef _WIN32
        {"a FIFO in its place", [&] {
             fs::remove(words);
             ASSERT_EQ(mkfifo(words.c_str(), 0600), 0);
         }},
        {"a file after the FIFO", [&] {
             fs::remove(words);
             write_file(words, "dragon\n");
         }},
#endif
    };
    for (const auto &e : edits) {
        what = e.what;
        e.edit();
        expect_literal();
    }
    // Random edits of both lists, each kind of change at random, the lines from the passwords.
    Generator g(31);
    auto some_lines = [&] {
        std::string bytes;
        for (int k = g.below(6); k >= 0; --k)
            bytes += (g.below(2) == 0 ? passwords[static_cast<std::size_t>(g.below(8))]
                                      : g.password()) +
                     (g.below(4) == 0 ? "\r\n" : "\n");
        return bytes;
    };
    for (int k = 0; k < (long_mode() ? 400 : 25); ++k) {
        const std::string &path = g.below(2) == 0 ? words : deny;
        std::error_code ignored;
        switch (g.below(5)) {
        case 0: {  // in place, the same size
            std::string bytes = read_file(path);
            if (bytes == missing_file)
                bytes = some_lines();
            for (char &c : bytes)
                if (g.below(4) == 0)
                    c = static_cast<char>('a' + g.below(26));
            write_file(path, bytes);
            what = "random: rewritten in place";
            break;
        }
        case 1:
            std::ofstream(path, std::ios::app) << some_lines();
            what = "random: lines appended";
            break;
        case 2:
            fs::resize_file(path, static_cast<std::uintmax_t>(g.below(12)), ignored);
            what = "random: truncated";
            break;
        case 3:
            replace(path, some_lines());
            what = "random: replaced";
            break;
        default:
            fs::remove(path, ignored);
            what = "random: deleted";
            break;
        }
        expect_literal();
    }
    for (const char *kind : {"(accepted)", "based on a word list entry", "is in deny list",
                             "check failed"})
        EXPECT_GT(seen[kind], 0) << kind;
    // A file that can no longer be read: the index gives way to "check failed".
#ifndef _WIN32
    if (geteuid() != 0) {
        what = "no longer readable";
        fs::permissions(words, fs::perms::none);
        expect_literal();
        EXPECT_STREQ(cache.check_quality(&q, "Xk#9vTq2Lm", nullptr, nullptr), "check failed");
        fs::permissions(words, fs::perms::owner_all);
    }
#endif
}

// The file is read once: the digest of an index is that of the bytes its lines came from,
// also when the file is rewritten in place during the build (read twice, a rewrite between
// the readings gave the lines of one version under the digest of the other). Each build meets
// one rewrite, at a moment spread over the time a build takes.
TEST_F(ListIndexTest, ItsDigestIsOfTheBytesItIndexed) {
    auto version = [](char letter) {
        std::string bytes;
        for (int i = 0; i < 8000; ++i)
            bytes += std::string(1, letter) + "entry" + std::to_string(10000 + i) + "\n";
        return bytes;
    };
    const std::string versions[] = {version('a'), version('b')};
    char digests[2][Sha256::hex_size];
    for (int v = 0; v < 2; ++v)
        sha256_hex(versions[v].data(), versions[v].size(), digests[v]);
    write_file(deny, versions[0]);
    const QualityParams q = with_lists(defaults(), nullptr, &deny);
    auto answer_for = [&](const ListIndex *index, const std::string &password) {
        const Forms forms(password);
        return answer(check_list_indexed(&q, index, ListKind::deny_list, forms.normalized.c_str(),
                                         forms.reversed.c_str(), forms.password.c_str()));
    };
    ListIndexOptions options;
    options.settle_seconds = 0;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point started = Clock::now();
    for (int k = 0; k < 3; ++k)
        build(ListKind::deny_list, deny, options);
    const auto span = (Clock::now() - started) / 3;
    std::mt19937 random(7);
    int whole = 0;
    for (int round = 0; round < 100; ++round) {
        const auto delay = span * std::uniform_int_distribution<int>(0, 100)(random) / 100;
        std::thread rewriter([&, delay, round] {
            std::this_thread::sleep_for(delay);
            if (std::FILE *file = std::fopen(deny.c_str(), "r+b")) {
                const std::string &bytes = versions[(round + 1) % 2];
                std::fwrite(bytes.data(), 1, bytes.size(), file);
                std::fclose(file);
            }
        });
        const ListIndexHandle index = build(ListKind::deny_list, deny, options);
        rewriter.join();
        const char *digest = list_index_digest(index.get());
        int v = 0;
        while (v < 2 && (digest == nullptr || std::strcmp(digest, digests[v]) != 0))
            ++v;
        if (v == 2)
            continue;  // read while it was half rewritten: the digest of neither
        ++whole;
        SCOPED_TRACE(round);
        ASSERT_EQ(list_index_figures(index.get()).state, ListIndexState::ready);
        EXPECT_EQ(answer_for(index.get(), v == 0 ? "aentry12345" : "bentry12345"),
                  "is in deny list");
        EXPECT_EQ(answer_for(index.get(), v == 0 ? "bentry12345" : "aentry12345"), "(accepted)");
    }
    EXPECT_GT(whole, 0) << "no build read one version whole";
}

// A rewrite that keeps the size, right after the index was built, shares the clock tick of
// the file's last change: the stamp cannot tell it, so a file changed within the settling time
// is read again at every check.
TEST_F(ListIndexTest, AFileChangedJustBeforeTheBuildIsReadAgain) {
    write_file(deny, "Xk#9vTq2Lm\n");
    ListIndexHandle index = build(ListKind::deny_list, deny);
    EXPECT_FALSE(list_index_is_current(index.get(), ListKind::deny_list, deny.c_str()));
    ListIndexOptions looking;
    looking.recheck_milliseconds = 0;
    ListIndexCache cache(looking);
    const QualityParams q = with_lists(defaults(), nullptr, &deny);
    EXPECT_STREQ(cache.check_quality(&q, "Xk#9vTq2Lm", nullptr, nullptr), "is in deny list");
    write_file(deny, "Xk#9vTq2Ln\n");
    EXPECT_STREQ(cache.check_quality(&q, "Xk#9vTq2Ln", nullptr, nullptr), "is in deny list");
    EXPECT_EQ(answer(cache.check_quality(&q, "Xk#9vTq2Lm", nullptr, nullptr)), "(accepted)");

    // Settled: the same index serves as long as the file stays as it is.
    ListIndexOptions options;
    options.settle_seconds = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    index = build(ListKind::deny_list, deny, options);
    EXPECT_TRUE(list_index_is_current(index.get(), ListKind::deny_list, deny.c_str()));
    EXPECT_FALSE(list_index_is_current(index.get(), ListKind::word_list, deny.c_str()));
    EXPECT_FALSE(list_index_is_current(index.get(), ListKind::deny_list, words.c_str()));
}

// A deny list rewritten in place is empty, then half written, for a moment: checks made then
// must not take it as it stands and let its passwords through. They keep refusing them (the
// file is read once it has held still) or fail while it keeps changing, never accept.
TEST_F(ListIndexTest, AListRewrittenInPlaceNeverLetsItsPasswordsThrough) {
    std::string bytes;
    for (int k = 0; k < 20000; ++k)
        bytes += "Filler#" + std::to_string(k) + "!line\n";
    const std::string listed = "Zq7#Listed!99";
    bytes += listed + "\n";
    write_file(deny, bytes);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ListIndexOptions options;
    options.recheck_milliseconds = 0;  // every check looks at the file
    ListIndexCache cache(options);
    const QualityParams q = with_lists(defaults(), nullptr, &deny);
    ASSERT_STREQ(cache.check_quality(&q, listed.c_str(), nullptr, nullptr), "is in deny list");
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) {
            // As an editor saves: cut to nothing, then written in two parts.
            std::FILE *file = std::fopen(deny.c_str(), "wb");
            if (file == nullptr)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            std::fwrite(bytes.data(), 1, bytes.size() / 2, file);
            std::fflush(file);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            std::fwrite(bytes.data() + bytes.size() / 2, 1, bytes.size() - bytes.size() / 2, file);
            std::fclose(file);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    });
    std::map<std::string, int> answers;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < end)
        ++answers[answer(cache.check_quality(&q, listed.c_str(), nullptr, nullptr))];
    stop = true;
    writer.join();
    EXPECT_EQ(answers["(accepted)"], 0) << "of " << answers["is in deny list"] << " refused and "
                                        << answers["check failed"] << " failed";
    // Once it holds still, it is read again and refuses as before.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_STREQ(cache.check_quality(&q, listed.c_str(), nullptr, nullptr), "is in deny list");
}

// A list is read when a check first reaches its step, and its file is looked at again only
// once the recheck time has passed since the last look: a password refused for its length
// reads neither list, one the word list refuses does not read the deny list, and a replaced
// file is noticed at the first check after that time, not before.
std::int64_t fake_milliseconds = 0;

TEST_F(ListIndexTest, ListsAreReadWhenNeededAndLookedAtOnceInTheRecheckTime) {
    namespace fs = std::filesystem;
    fake_milliseconds = 5000000;
    ListIndexOptions options;
    options.settle_seconds = 0;
    ListIndexCache cache(options, [] { return fake_milliseconds; });
    write_file(words, "Kp7#Wq9!Lz\n");
    write_file(deny, "Xk#9vTq2Lm\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const QualityParams q = with_lists(defaults(), &words, &deny);
    auto check = [&](const char *password) {
        return answer(cache.check_quality(&q, password, nullptr, nullptr));
    };

    EXPECT_EQ(check("abc"), answer(check_quality(&q, "abc", nullptr, nullptr)));
    EXPECT_NE(check("abc"), "check failed");
    EXPECT_EQ(cache.held().word_list, nullptr);
    EXPECT_EQ(cache.held().deny_list, nullptr);
    EXPECT_EQ(check("Kp7#Wq9!Lz"), "based on a word list entry");
    EXPECT_NE(cache.held().word_list, nullptr);
    EXPECT_EQ(cache.held().deny_list, nullptr);
    EXPECT_EQ(check("Xk#9vTq2Lm"), "is in deny list");
    const ListIndexes first = cache.held();
    ASSERT_NE(first.deny_list, nullptr);

    write_file(deny + ".new", "Other#Pass77\n");
    fs::rename(deny + ".new", deny);
    fake_milliseconds += options.recheck_milliseconds - 1;
    EXPECT_EQ(check("Xk#9vTq2Lm"), "is in deny list") << "looked at within the recheck time";
    EXPECT_EQ(cache.held().deny_list, first.deny_list);
    fake_milliseconds += 1;
    EXPECT_EQ(check("Xk#9vTq2Lm"), "(accepted)");
    EXPECT_EQ(check("Other#Pass77"), "is in deny list");
    // The word list, unchanged, kept its index through its own look.
    EXPECT_EQ(cache.held().word_list, first.word_list);

    // A policy that no longer names the lists lets them go at its next check that gets there.
    const QualityParams none = with_lists(defaults(), nullptr, nullptr);
    EXPECT_EQ(answer(cache.check_quality(&none, "Xk#9vTq2Lm", nullptr, nullptr)), "(accepted)");
    EXPECT_EQ(cache.held().word_list, nullptr);
    EXPECT_EQ(cache.held().deny_list, nullptr);
}

// Beyond the memory limit the file is searched line by line, with the literal answers; the
// build never holds more than the limit.
TEST_F(ListIndexTest, ListsTooBigForTheLimitAreSearchedLineByLine) {
    Generator g(3);
    std::string bytes;
    for (int i = 0; i < 2500; ++i)
        bytes += g.password() + (i % 5 == 0 ? "\r\n" : "\n");
    write_file(words, bytes);
    write_file(deny, bytes);
    // The bound holds at every limit, wherever the build reaches it.
    for (std::size_t limit = 2048; limit < (std::size_t{4} << 20); limit += limit / 5) {
        ListIndexOptions options;
        options.memory_limit = limit;
        for (ListKind kind : {ListKind::word_list, ListKind::deny_list}) {
            const ListIndexFigures f = list_index_figures(build(kind, words, options).get());
            EXPECT_LE(f.build_peak, limit) << "limit " << limit;
            EXPECT_NE(f.state, ListIndexState::failed) << "limit " << limit;
        }
    }
    for (std::size_t limit : {std::size_t{4096}, std::size_t{64} << 10, std::size_t{1} << 20,
                              std::size_t{3} << 20, list_index_default_limit}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        ListIndexOptions options;
        options.memory_limit = limit;
        const ListIndexHandle word_index = build(ListKind::word_list, words, options);
        const ListIndexHandle deny_index = build(ListKind::deny_list, deny, options);
        for (const ListIndex *index : {word_index.get(), deny_index.get()}) {
            const ListIndexFigures f = list_index_figures(index);
            EXPECT_LE(f.build_peak, limit);
            EXPECT_LE(f.memory, std::max<std::size_t>(limit, 4096));
            if (limit == 4096) {
                EXPECT_EQ(f.state, ListIndexState::oversized);
            } else if (limit == list_index_default_limit) {
                EXPECT_EQ(f.state, ListIndexState::ready);
            }
        }
        const ListIndexes lists{word_index.get(), deny_index.get()};
        for (const std::string &password : passwords_for(bytes.substr(0, 200), g, 10)) {
            const Forms forms(password);
            const QualityParams q = with_lists(defaults(), &words, &deny);
            ASSERT_EQ(indexed(q, lists, forms), literal(q, forms)) << "\"" << password << "\"";
        }
    }
}

// The limit is a bound the build may reach, not one it must stay under: at the smallest limit
// at which a deny list is indexed, the build holds exactly that much at its peak (its last
// allocation fits with nothing to spare). A word list's last step is bounded by what its sort
// may need, more than it takes for these lines: its peak stays at or below that limit.
TEST_F(ListIndexTest, TheSmallestLimitThatIndexesIsReachedExactly) {
    Generator g(17);
    write_file(words, random_lines(g, 300));
    for (ListKind kind : {ListKind::word_list, ListKind::deny_list}) {
        auto state_at = [&](std::size_t limit) {
            ListIndexOptions options;
            options.memory_limit = limit;
            return list_index_figures(build(kind, words, options).get());
        };
        std::size_t low = 1, high = list_index_default_limit;  // not ready at low, ready at high
        ASSERT_EQ(state_at(high).state, ListIndexState::ready);
        while (high - low > 1) {
            const std::size_t middle = low + (high - low) / 2;
            (state_at(middle).state == ListIndexState::ready ? high : low) = middle;
        }
        SCOPED_TRACE(kind == ListKind::word_list ? "word list" : "deny list");
        if (kind == ListKind::deny_list)
            EXPECT_EQ(state_at(high).build_peak, high);
        else
            EXPECT_LE(state_at(high).build_peak, high);
        EXPECT_NE(state_at(high - 1).state, ListIndexState::ready);
    }
}

// A list of 100 million lines (TOLVANIC_LONG=1): the build stops at the limit and the list is
// searched line by line, in constant memory.
TEST_F(ListIndexTest, AHundredMillionLines) {
    if (!long_mode())
        GTEST_SKIP() << "TOLVANIC_LONG=1 runs it";
    {
        std::FILE *out = std::fopen(words.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        char line[32];
        for (unsigned long k = 0; k < 100000000; ++k) {
            const int n = std::snprintf(line, sizeof line, "w%08lx\n", k * 2654435761ul % 4294967291ul);
            std::fwrite(line, 1, static_cast<std::size_t>(n), out);
        }
        std::fclose(out);
    }
    const ListIndexHandle index = build(ListKind::word_list, words);
    const ListIndexFigures f = list_index_figures(index.get());
    EXPECT_EQ(f.state, ListIndexState::oversized);
    EXPECT_LE(f.build_peak, list_index_default_limit);
    const ListIndexes lists{index.get(), nullptr};
    const QualityParams q = with_lists(defaults(), &words, nullptr);
    // The test's own reading would hold the whole file: the engine's line-by-line search is
    // the reference here.
    for (const char *password : {"Xk#9vTq2Lm", "Qx7#w0000000z"}) {
        const Forms forms(password);
        EXPECT_EQ(indexed(q, lists, forms),
                  answer(check_dictionary(&q, forms.normalized.c_str(), forms.reversed.c_str(),
                                          forms.password.c_str())));
    }
}

// An index is read by many threads at once, each getting the answers of one thread alone.
TEST_F(ListIndexTest, ManyThreadsReadOneIndex) {
    Generator g(8);
    const std::string bytes = random_lines(g, 3000);
    write_file(words, bytes);
    write_file(deny, bytes);
    const ListIndexHandle word_index = build(ListKind::word_list, words);
    const ListIndexHandle deny_index = build(ListKind::deny_list, deny);
    const ListIndexes lists{word_index.get(), deny_index.get()};
    const QualityParams q = with_lists(defaults(3), &words, &deny);
    const std::vector<std::string> passwords = passwords_for(bytes.substr(0, 3000), g, 300);
    std::vector<std::string> alone;
    for (const std::string &password : passwords)
        alone.push_back(answer(check_quality_indexed(&q, &lists, password.c_str(), nullptr, nullptr)));
    std::vector<std::thread> threads;
    std::vector<int> differing(6, 0);
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round)
                for (std::size_t k = 0; k < passwords.size(); ++k)
                    differing[static_cast<std::size_t>(t)] +=
                        answer(check_quality_indexed(&q, &lists, passwords[k].c_str(), nullptr,
                                                     nullptr)) != alone[k];
        });
    for (std::thread &thread : threads)
        thread.join();
    for (int d : differing)
        EXPECT_EQ(d, 0);
}

}  // namespace
