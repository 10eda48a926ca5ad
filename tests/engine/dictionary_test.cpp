// The dictionary check: built-in words, sequences and years, and the list files.
#include "engine/dictionary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/alloc.h"
#include "engine/check.h"
#include "engine/normalize.h"
#include "engine/params.h"
#include "tests/common/scratch_folder.h"
#include "tests/engine/reference_dictionary.h"


namespace {

const char *const word_reason = "based on a dictionary word and not a passphrase";
const char *const sequence_reason = "based on a common sequence of characters and not a passphrase";
const char *const list_reason = "based on a word list entry";
const char *const deny_reason = "is in deny list";
const char *const failed = "check failed";

class Dictionary : public testing::Test {
protected:
    void SetUp() override {
        PolicyParams p;
        reset_params(&p);
        params = p.quality;
    }

    std::string write_file(const std::string &name, const std::string &contents) {
        return scratch.write(name, contents);
    }

    // check_dictionary with the forms the quality check hands it; compared with the reference.
    const char *check(const std::string &password) {
        std::string w = password;
        normalize_text(w.data(), password.c_str());
        std::string r(w.rbegin(), w.rend());
        const char *got = check_dictionary(&params, w.c_str(), r.c_str(), password.c_str());
        const char *expected = reference::check_dictionary(&params, w.c_str(), r.c_str(),
                                                           password.c_str());
        EXPECT_STREQ(got, expected) << "password \"" << password << "\", match " << params.match_length;
        return got;
    }

    QualityParams params{};
    ScratchFolder scratch{"dictionary"};
    std::string wordlist_path, denylist_path;
};

#define EXPECT_REASON(expected, actual) EXPECT_STREQ(actual, expected)

TEST_F(Dictionary, SequenceTableByteForByte) {
    struct Expected {
        const char *text;
        std::size_t length;
    };
    const Expected expected[] = {
        {"0123456789", 10},
        {"\x60" "1234567890-=", 13},
        {"~!@#$%^&*()_+", 13},
        {"abcdefghijklmnopqrstuvwxyz", 26},
        {"a1b2c3d4e5f6g7h8i9j0", 20},
        {"1a2b3c4d5e6f7g8h9i0j", 20},
        {"abc123", 6},
        {"qwertyuiop[]\x5c" "asdfghjkl;\x27" "zxcvbnm,./", 34},
        {"qwertyuiop{}|asdfghjkl:\x22" "zxcvbnm<>?", 34},
        {"qwertyuiopasdfghjklzxcvbnm", 26},
        {"1qaz2wsx3edc4rfv5tgb6yhn7ujm8ik,9ol.0p;/-['=]\x5c", 46},
        {"!qaz@wsx#edc$rfv%tgb^yhn&ujm*ik<(ol>)p:?_{\x22" "+}|", 46},
        {"qazwsxedcrfvtgbyhnujmikolp", 26},
        {"1q2w3e4r5t6y7u8i9o0p-[=]", 24},
        {"q1w2e3r4t5y6u7i8o9p0[-]=\x5c", 25},
        {"1qaz1qaz", 8},
        {"1qaz!qaz", 8},
        {"1qazzaq1", 8},
        {"zaq!1qaz", 8},
        {"zaq!2wsx", 8},
    };
    ASSERT_EQ(std::size(expected), sequence_table_size);
    for (std::size_t i = 0; i < sequence_table_size; ++i) {
        EXPECT_EQ(std::strlen(SequenceTable[i]), expected[i].length) << "sequence " << i + 1;
        EXPECT_STREQ(SequenceTable[i], expected[i].text) << "sequence " << i + 1;
    }
}

TEST_F(Dictionary, BuiltInWordsAndMatchLength) {
    // A word in a short password of three classes is refused; with one more class and byte it
    // passes, since the match costs too little.
    EXPECT_REASON(word_reason, check("Z9#table"));
    EXPECT_REASON(nullptr, check("qZ9#table"));
    // Look-alike symbols and reversal do not hide the word.
    EXPECT_REASON(word_reason, check("Z9#T@BLE"));
    EXPECT_REASON(word_reason, check("Z9#elbat"));
    // Three-letter words only count with a match length of 3.
    EXPECT_REASON(nullptr, check("Z9#cat"));
    params.match_length = 3;
    EXPECT_REASON(word_reason, check("Z9#cat"));
    // Match length 0: no built-in search at all.
    params.match_length = 0;
    EXPECT_REASON(nullptr, check("table"));
    EXPECT_REASON(nullptr, check("qwerty"));
    // A negative match length makes every search a match.
    params.match_length = -1;
    EXPECT_REASON(word_reason, check("Xq9#vvzz!!kk"));
}

TEST_F(Dictionary, SequencesAndYears) {
    EXPECT_REASON(sequence_reason, check("Z9#qwer"));
    EXPECT_REASON(sequence_reason, check("Z9#wsxedc"));
    EXPECT_REASON(sequence_reason, check("Z#1987"));
    // A year costs one byte: 7 bytes of four classes still reach the minimum of 7.
    EXPECT_REASON(nullptr, check("aB3#1987"));
    params.match_length = 3;
    EXPECT_REASON(sequence_reason, check("aB3#1987"));
    // Years are not searched with a match length of 5 or more.
    params.match_length = 5;
    EXPECT_REASON(nullptr, check("Z#1987"));
    // Longer match lengths than any word still search the sequences.
    params.match_length = 8;
    EXPECT_REASON(sequence_reason, check("1qaz2wsx"));
    EXPECT_REASON(nullptr, check("1qaz2wsy"));
}

TEST_F(Dictionary, WordListLines) {
    params.wordlist = wordlist_path.assign(write_file("words", "VR@XX0\r\nqvkj\nZYXW\n")).data();
    // Capitals and look-alike symbols in the file match a lower-case password.
    EXPECT_REASON(list_reason, check("vraxxo"));
    EXPECT_REASON(list_reason, check("Vr4xXO"));
    // A line that equals the password read backwards.
    params.match_length = 0;
    EXPECT_REASON(list_reason, check("wxyz"));
    EXPECT_REASON(list_reason, check("vraxxo"));
    EXPECT_REASON(nullptr, check("vraxxo1"));
    // With matches on, a line inside a weak password refuses it; a strong one passes.
    params.match_length = 4;
    EXPECT_REASON(list_reason, check("Q#qvkj"));
    EXPECT_REASON(list_reason, check("Q#jkvq"));
    EXPECT_REASON(nullptr, check("Qe7#%qvkj"));
}

TEST_F(Dictionary, DenyListIsExactBytes) {
    params.denylist = denylist_path.assign(write_file("deny", "Xq9#vvzz\r\nXq9#vvzw\n\n")).data();
    EXPECT_REASON(deny_reason, check("Xq9#vvzz"));
    EXPECT_REASON(deny_reason, check("Xq9#vvzw"));
    EXPECT_REASON(nullptr, check("xq9#vvzz"));
    EXPECT_REASON(nullptr, check("Xq9#vvz"));
}

TEST_F(Dictionary, LineRule) {
    const std::string target = "Xq9#vvzz";
    struct Case {
        const char *name;
        std::string contents;
        const char *expected;
    };
    const std::string long_tail(3 * 1024 * 1024, 'k');
    const std::string nul(1, '\0');
    const Case cases[] = {
        {"no final line end", "abc\n" + target, deny_reason},
        {"CR LF, CR CR LF and a CR at the end end lines", "a\r\n" + target + "\r\r\nb\r", deny_reason},
        {"a UTF-8 byte-order mark is no part of the first line", "\xEF\xBB\xBF" + target + "\n", deny_reason},
        {"only on the first line", "a\n\xEF\xBB\xBF" + target + "\n", nullptr},
        // Read on, these would search other entries than the file holds: the list is refused.
        {"text after a lone carriage return", target + "\rtrailing", failed},
        {"CR-only line ends", "abc\r" + target + "\rdef\r", failed},
        {"a NUL byte", target + nul + "more\n", failed},
        {"a NUL byte before the line feed", "ab" + nul + "\n" + target + "\n", failed},
        {"a refused line after the entry", target + "\na\rb\n", failed},
        {"a refused line past the 8193 counted bytes", std::string(9000, 'k') + nul + "\n" + target + "\n", failed},
        {"UTF-16LE with its mark", "\xFF\xFE" + std::string("X\0q\0\n\0", 6), failed},
        {"UTF-16BE with its mark", "\xFE\xFF" + std::string("\0X\0q\0\n", 6), failed},
        {"8193 bytes count: the rest is dropped", std::string(8193 - target.size(), 'k') + target + long_tail + "\n", nullptr},
        {"a line of megabytes does not affect the next", long_tail + target + "\n" + target + "\n", deny_reason},
        {"the bytes after 8193 are not a line of their own", std::string(8193, 'k') + target + "\n", nullptr},
        {"8191 bytes and a line feed, then a line", std::string(8191, 'k') + "\n" + target + "\n", deny_reason},
        {"8193 bytes and a line feed, then a line", std::string(8193, 'k') + "\n" + target + "\n", deny_reason},
        {"8192 bytes and CRLF, then a line", std::string(8192, 'k') + "\r\n" + target + "\n", deny_reason},
        {"control-Z does not end the file", std::string("a\x1a\n") + target + "\n", deny_reason},
        {"empty lines", "\n\n\n" + target + "\n\n", deny_reason},
        {"an empty file", "", nullptr},
    };
    for (const Case &c : cases) {
        params.denylist = denylist_path.assign(write_file("deny", c.contents)).data();
        EXPECT_STREQ(check(target), c.expected) << c.name;
        params.denylist = nullptr;
        params.wordlist = wordlist_path.assign(write_file("words", c.contents)).data();
        params.match_length = 0;
        EXPECT_STREQ(check(target), c.expected == deny_reason ? list_reason : c.expected) << c.name;
        params.wordlist = nullptr;
    }
}

TEST_F(Dictionary, LongWordListLinesUseTheirFirst8193Bytes) {
    // The password's normalised form ends the counted part of a long line: equal, then refused.
    const std::string word = "zyxwvu";
    std::string line(8193 - word.size(), 'k');
    params.match_length = 0;
    params.wordlist = wordlist_path.assign(write_file("words", line + word + "tail\n" + "zz\n")).data();
    EXPECT_REASON(list_reason, check(line + word));
    EXPECT_REASON(nullptr, check(line + word + "tail"));
    EXPECT_REASON(list_reason, check("zz"));
    std::string shorter(8191, 'k');
    params.wordlist = wordlist_path.assign(write_file("words", shorter + "\nzz\n")).data();
    EXPECT_REASON(list_reason, check(shorter));
    EXPECT_REASON(list_reason, check("zz"));
}

TEST_F(Dictionary, UnusableFilesFailTheCheck) {
    const std::string missing = scratch.path("missing");
    params.wordlist = wordlist_path.assign(missing).data();
    // Built-in matches come first; anything that passes them meets the missing file.
    EXPECT_REASON(word_reason, check("Z9#table"));
    EXPECT_REASON(failed, check("qZ9#table"));
    params.wordlist = nullptr;
    params.denylist = denylist_path.assign(missing).data();
    EXPECT_REASON(failed, check("qZ9#table"));
    // A word list that matches refuses before the missing deny list is reached.
    std::string words = write_file("words", "qz9#table\n");
    params.wordlist = words.data();
    EXPECT_REASON(list_reason, check("qZ9#table"));
    params.wordlist = nullptr;

    // A directory named as the file.
    std::string dir = scratch.path("dir");
    std::filesystem::create_directory(dir);
    params.denylist = denylist_path.assign(dir).data();
    EXPECT_REASON(failed, check("qZ9#table"));
    params.denylist = nullptr;
    params.wordlist = dir.data();
    EXPECT_REASON(failed, check("qZ9#table"));
    std::filesystem::remove(dir);

    // A file that vanishes between checks, and comes back changed: each check opens it anew.
    params.wordlist = nullptr;
    params.denylist = denylist_path.assign(write_file("deny", "other\n")).data();
    EXPECT_REASON(nullptr, check("qZ9#table"));
    std::remove(params.denylist);
    EXPECT_REASON(failed, check("qZ9#table"));
    write_file("deny", "qZ9#table\n");
    EXPECT_REASON(deny_reason, check("qZ9#table"));
}

TEST_F(Dictionary, ConstantMemoryAndFailClosedAllocation) {
    params.wordlist = wordlist_path.assign(write_file("small", "one\n")).data();
    const std::string w = "qz9#74b13", r(w.rbegin(), w.rend());
    set_alloc_failure(1000000);
    EXPECT_REASON(nullptr, check_dictionary(&params, w.c_str(), r.c_str(), "qZ9#table"));
    const long small = engine_alloc_count();
    std::string big;
    for (int i = 0; i < 20000; ++i)
        big += "line" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 300), 'q') + "\n";
    big += std::string(2 * 1024 * 1024, 'x');
    params.wordlist = wordlist_path.assign(write_file("big", big)).data();
    set_alloc_failure(1000000);
    EXPECT_REASON(nullptr, check_dictionary(&params, w.c_str(), r.c_str(), "qZ9#table"));
    EXPECT_EQ(engine_alloc_count(), small) << "allocations must not grow with the file";
    // Every allocation that fails gives "check failed", never a pass.
    for (long k = 0; k < small; ++k) {
        set_alloc_failure(k);
        EXPECT_REASON(failed, check_dictionary(&params, w.c_str(), r.c_str(), "qZ9#table")) << k;
    }
    set_alloc_failure(-1);
}

// The quality check reaches the dictionary: words, sequences and years refuse what passed the
// earlier steps, and the deny list sees the password as cut to max.
TEST_F(Dictionary, ThroughTheQualityCheck) {
    EXPECT_REASON(word_reason, check_quality(&params, "Z9#table", nullptr, nullptr));
    EXPECT_REASON(sequence_reason, check_quality(&params, "Z9#zxcvb", nullptr, nullptr));
    EXPECT_REASON(nullptr, check_quality(&params, "aB3#1987", nullptr, nullptr));
    params.max = 8;
    params.denylist = denylist_path.assign(write_file("deny", "Xq9#vvzz\n")).data();
    EXPECT_REASON(deny_reason, check_quality(&params, "Xq9#vvzzEXTRA", nullptr, nullptr));
}

}  // namespace
