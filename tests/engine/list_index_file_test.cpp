// List indexes kept in files between processes: what is read back answers as the index that
// was written; a file of another version of the list, a damaged one and a forged one are not
// believed; the folder and the file must be the caller's own; two writers at once leave one
// whole file.
#include "engine/list_index_file.h"
#include "engine/list_index_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "engine/alloc.h"
#include "engine/list_file.h"
#include "engine/list_index.h"
#include "engine/list_lines.h"
#include "engine/normalize.h"
#include "engine/params.h"
#include "tests/common/scratch_folder.h"
#include "tests/engine/password_generator.h"

namespace {

std::string answer(const char *reason) { return reason != nullptr ? reason : "(accepted)"; }

QualityParams policy_with(const std::string &words, const std::string &deny) {
    PolicyParams p;
    reset_params(&p);
    p.quality.match_length = 3;
    p.quality.wordlist = const_cast<char *>(words.c_str());
    p.quality.denylist = const_cast<char *>(deny.c_str());
    return p.quality;
}

class ListIndexFileTest : public ::testing::Test {
protected:
    ScratchFolder scratch{"list-index-file"};
    std::string words = scratch.path("words.txt"), deny = scratch.path("deny.txt");
    std::string kept = scratch.path("kept.index");
    ListIndexOptions options = [] {
        ListIndexOptions o;
        o.settle_seconds = 0;  // the build waits a tick below instead
        return o;
    }();

    // Lists old enough to be kept.
    void write_lists(const std::string &word_bytes, const std::string &deny_bytes) {
        write_file(words, word_bytes);
        write_file(deny, deny_bytes);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    ListIndexHandle build(ListKind kind) {
        return ListIndexHandle(
            build_list_index(kind, (kind == ListKind::word_list ? words : deny).c_str(), options));
    }

    std::string file_bytes(const ListIndex *index) {
        std::FILE *file = std::fopen(kept.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        EXPECT_TRUE(write_list_index_file(index, file));
        std::fclose(file);
        return read_file(kept);
    }

    ListFileStamp stamp_of(const std::string &path) {
        ListFile file(open_list_file(path.c_str()));
        ListFileStamp stamp;
        EXPECT_TRUE(file && read_list_file_stamp(file.get(), &stamp));
        return stamp;
    }

    // The index read from `bytes` for the list at `path` as it is now, or nullptr.
    ListIndexHandle read_back(const std::string &bytes, ListKind kind, const std::string &path,
                              const ListIndexOptions &read_options = {}) {
        void *block = engine_alloc(bytes.size() + 1);
        std::memcpy(block, bytes.data(), bytes.size());
        return ListIndexHandle(read_list_index_file(block, bytes.size(), IndexBlock::allocated, kind,
                                                    path.c_str(), stamp_of(path), read_options));
    }

    // The whole check through the two indexes, for each password.
    std::vector<std::string> answers(const ListIndex *word_index, const ListIndex *deny_index,
                                     const std::vector<std::string> &passwords) {
        const QualityParams q = policy_with(words, deny);
        const ListIndexes lists{word_index, deny_index};
        std::vector<std::string> out;
        for (const std::string &password : passwords)
            out.push_back(answer(check_quality_indexed(&q, &lists, password.c_str(), nullptr, nullptr)));
        return out;
    }

    std::vector<std::string> passwords(Generator &g, const std::vector<std::string> &lines) {
        std::vector<std::string> out = {"Xk#9vTq2Lm", "correct horse battery"};
        for (const std::string &line : lines)
            out.insert(out.end(), {line, "Zq7#" + line, std::string(line.rbegin(), line.rend())});
        for (int k = 0; k < 200; ++k)
            out.push_back(g.password());
        return out;
    }
};

TEST_F(ListIndexFileTest, ReadBackAnswersAsTheIndexThatWasWritten) {
    Generator g(41);
    std::vector<std::string> lines;
    std::string bytes;
    for (int i = 0; i < 400; ++i) {
        lines.push_back(g.password());
        bytes += lines.back() + (i % 7 == 0 ? "\r\n" : "\n");
    }
    write_lists(bytes + "Qx7#letmein\n", bytes + "Deny#Me#77\n");
    const ListIndexHandle word_index = build(ListKind::word_list);
    const ListIndexHandle deny_index = build(ListKind::deny_list);
    const ListIndexHandle word_read = read_back(file_bytes(word_index.get()), ListKind::word_list, words);
    const ListIndexHandle deny_read = read_back(file_bytes(deny_index.get()), ListKind::deny_list, deny);
    ASSERT_NE(word_read, nullptr);
    ASSERT_NE(deny_read, nullptr);
    EXPECT_TRUE(list_index_is_current(word_read.get(), ListKind::word_list, words.c_str()));
    const ListIndexFigures built = list_index_figures(word_index.get()), read = list_index_figures(word_read.get());
    EXPECT_EQ(read.state, ListIndexState::ready);
    EXPECT_EQ(read.lines, built.lines);
    EXPECT_EQ(read.distinct, built.distinct);
    ASSERT_NE(list_index_digest(word_read.get()), nullptr);
    EXPECT_STREQ(list_index_digest(word_read.get()), list_index_digest(word_index.get()));
    lines.push_back("Qx7#letmein");
    lines.push_back("Deny#Me#77");
    const std::vector<std::string> checked = passwords(g, lines);
    const std::vector<std::string> expected = answers(word_index.get(), deny_index.get(), checked);
    EXPECT_EQ(answers(word_read.get(), deny_read.get(), checked), expected);
    EXPECT_NE(std::count(expected.begin(), expected.end(), "based on a word list entry"), 0);
    EXPECT_NE(std::count(expected.begin(), expected.end(), "is in deny list"), 0);
    EXPECT_NE(std::count(expected.begin(), expected.end(), "(accepted)"), 0);

    // What cannot be kept is not written: a list changed within the settling time.
    write_file(words, "fresh\n");
    const ListIndexHandle unsettled(build_list_index(ListKind::word_list, words.c_str()));
    std::FILE *file = std::fopen(kept.c_str(), "wb");
    EXPECT_FALSE(write_list_index_file(unsettled.get(), file));
    std::fclose(file);
}

// Another list, another version of it, another kind, a damaged file, a forged one: none is
// believed.
TEST_F(ListIndexFileTest, FilesNotOfTheListAsItIsNowOrDamagedAreNotBelieved) {
    write_lists("dragon\nmonkey\nletmein\nQx7#Zebra\n", "Deny#Me#77\n");
    const ListIndexHandle word_index = build(ListKind::word_list);
    const std::string good = file_bytes(word_index.get());
    ASSERT_NE(read_back(good, ListKind::word_list, words), nullptr);
    EXPECT_EQ(read_back(good, ListKind::deny_list, words), nullptr) << "another kind";
    EXPECT_EQ(read_back(good, ListKind::word_list, deny), nullptr) << "another list";
    ListIndexOptions small;
    small.memory_limit = good.size() - 1;
    EXPECT_EQ(read_back(good, ListKind::word_list, words, small), nullptr) << "over the limit";

    // Every cut short, and a byte more.
    for (std::size_t length = 0; length < good.size(); length += length < 200 ? 1 : 97)
        EXPECT_EQ(read_back(good.substr(0, length), ListKind::word_list, words), nullptr) << length;
    EXPECT_EQ(read_back(good + '\0', ListKind::word_list, words), nullptr);
    // Every byte changed: the header's fields, or the checksum for the arrays.
    for (std::size_t at = 0; at < good.size(); ++at) {
        std::string damaged = good;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
        EXPECT_EQ(read_back(damaged, ListKind::word_list, words), nullptr) << "byte " << at;
    }

    // The list rewritten (same size, new times), replaced, or grown.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    write_file(words, "dragon\nmonkey\nletmeon\nQx7#Zebra\n");
    EXPECT_EQ(read_back(good, ListKind::word_list, words), nullptr) << "rewritten";
    write_file(words + ".new", "dragon\nmonkey\nletmein\nQx7#Zebra\n");
    std::filesystem::rename(words + ".new", words);
    EXPECT_EQ(read_back(good, ListKind::word_list, words), nullptr) << "replaced";
}

// The header's fields as the file holds them (8 bytes each): the forgeries below change them.
namespace field {
constexpr std::size_t lines = 8 * 8, distinct = 10 * 8, text_length = 11 * 8,
                      table_slots = 12 * 8, header_size = 17 * 8 + 72;
}

std::uint64_t u64_at(const std::string &bytes, std::size_t at) {
    std::uint64_t value;
    std::memcpy(&value, bytes.data() + at, 8);
    return value;
}
void set_u64(std::string &bytes, std::size_t at, std::uint64_t value) {
    std::memcpy(bytes.data() + at, &value, 8);
}
void set_u32(std::string &bytes, std::size_t at, std::uint32_t value) {
    std::memcpy(bytes.data() + at, &value, 4);
}

// A forger who can write the file's checksum still cannot send a search outside the index:
// entries past the text, a table without an empty slot, a text that does not end a line,
// counts beyond what the list allows are refused.
TEST_F(ListIndexFileTest, ForgedFilesThatPassTheChecksumAreStillChecked) {
    write_lists("dragon\nmonkey\nletmein\nQx7#Zebra\n", "Deny#Me#77\n");
    const ListIndexHandle word_index = build(ListKind::word_list);
    const std::string good = file_bytes(word_index.get());
    const ListFileStamp stamp = stamp_of(words);
    auto forged = [&](std::string bytes) {
        seal_list_index_file(bytes.data(), bytes.size(), &stamp);
        return read_back(bytes, ListKind::word_list, words);
    };
    ASSERT_NE(forged(good), nullptr) << "sealing a good file keeps it good";
    const std::size_t text_length = u64_at(good, field::text_length);
    const std::size_t slots = u64_at(good, field::table_slots);
    const std::size_t table_at = field::header_size + ((text_length + 1 + 7) & ~std::size_t{7});
    const std::size_t order_at = table_at + 4 * slots;
    ASSERT_EQ(good.size(), order_at + 4 * (text_length + 1));

    std::vector<std::pair<std::string, std::string>> cases;
    auto add = [&](const std::string &what, const std::function<void(std::string &)> &change) {
        std::string bytes = good;
        change(bytes);
        cases.emplace_back(what, bytes);
    };
    add("a suffix past the text", [&](std::string &b) {
        set_u32(b, b.size() - 4, static_cast<std::uint32_t>(text_length + 1));
    });
    add("a negative suffix", [&](std::string &b) { set_u32(b, order_at + 8, 0xFFFFFFFFu); });
    add("a table entry past the text", [&](std::string &b) {
        for (std::size_t k = 0; k < slots; ++k)
            if (u64_at(b, table_at + 4 * k) % (std::uint64_t{1} << 32) != 0) {
                set_u32(b, table_at + 4 * k, static_cast<std::uint32_t>(text_length + 2));
                break;
            }
    });
    add("a table without an empty slot", [&](std::string &b) {
        for (std::size_t k = 0; k < slots; ++k)
            set_u32(b, table_at + 4 * k, 1);
        set_u64(b, field::distinct, slots);
    });
    add("a text that does not end a line", [&](std::string &b) {
        b[field::header_size + text_length - 1] = 'x';
    });
    add("no NUL after the text", [&](std::string &b) { b[field::header_size + text_length] = 'x'; });
    add("more lines than the list's bytes allow",
        [&](std::string &b) { set_u64(b, field::lines, 1u << 30); });
    add("a text longer than the list", [&](std::string &b) {
        set_u64(b, field::text_length, std::uint64_t{1} << 40);
    });
    add("more distinct lines than lines", [&](std::string &b) {
        set_u64(b, field::distinct, u64_at(b, field::lines) + 1);
    });
    for (const auto &[what, bytes] : cases)
        EXPECT_EQ(forged(bytes), nullptr) << what;
}

#ifndef _WIN32
// The kept index is the caller's own or nothing: a folder or a file that someone else may
// write, a file owned by another user, a symbolic link or a second link is neither read nor
// replaced. A forged file of the same list, once sealed, would be believed where it is
// trusted, which is how these cases tell a read file from a built one.
TEST_F(ListIndexFileTest, OnlyTheCallersOwnFolderAndFileAreTrusted) {
    namespace fs = std::filesystem;
    const std::string folder = scratch.path("cache");
    fs::create_directory(folder);
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    write_lists("Kp7#Wq9!Lz\n", "Deny#Me#77\n");
    auto load = [&] {
        return ListIndexHandle(
            load_or_build_list_index(ListKind::word_list, words.c_str(), folder.c_str(), options));
    };
    const QualityParams q = policy_with(words, deny);
    auto refuses_line = [&](const ListIndex *index) {
        const ListIndexes lists{index, nullptr};
        QualityParams only_words = q;
        only_words.denylist = nullptr;
        return answer(check_quality_indexed(&only_words, &lists, "Kp7#Wq9!Lz", nullptr, nullptr)) ==
               "based on a word list entry";
    };
    // The first load builds and keeps; the next reads it.
    ASSERT_TRUE(refuses_line(load().get()));
    std::vector<fs::path> kept_files;
    for (const auto &entry : fs::directory_iterator(folder))
        kept_files.push_back(entry.path());
    ASSERT_EQ(kept_files.size(), 1u);
    const std::string kept_path = kept_files[0].string();
    EXPECT_EQ(fs::status(kept_path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // A forgery of an index of another text, with the list's stamp: believed only where trusted.
    const std::string other = scratch.path("other.txt");
    write_file(other, "Oth#Wrd5!Q\n");  // no longer than the list
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const ListIndexHandle other_index(build_list_index(ListKind::word_list, other.c_str(), options));
    std::string forgery = file_bytes(other_index.get());
    const ListFileStamp stamp = stamp_of(words);
    seal_list_index_file(forgery.data(), forgery.size(), &stamp);
    auto plant = [&] {
        fs::remove(kept_path);
        write_file(kept_path, forgery);
        chmod(kept_path.c_str(), 0600);
    };
    plant();
    EXPECT_FALSE(refuses_line(load().get())) << "the trusted forgery is read (the cases below tell the two apart)";

    const struct {
        const char *what;
        std::function<void()> make;
        std::function<void()> undo;
    } cases[] = {
        {"a file others may write", [&] { chmod(kept_path.c_str(), 0602); }, [] {}},
        {"a file its group may write", [&] { chmod(kept_path.c_str(), 0620); }, [] {}},
        {"a folder others may write", [&] { chmod(folder.c_str(), 0777); },
         [&] { chmod(folder.c_str(), 0700); }},
        {"a file owned by another user", [&] { ASSERT_EQ(chown(kept_path.c_str(), 12345, 12345), geteuid() == 0 ? 0 : -1); },
         [] {}},
        {"a second link", [&] { fs::create_hard_link(kept_path, scratch.path("second")); },
         [&] { fs::remove(scratch.path("second")); }},
        {"a symbolic link", [&] {
             fs::rename(kept_path, scratch.path("elsewhere"));
             fs::create_symlink(scratch.path("elsewhere"), kept_path);
         }, [&] { fs::remove(scratch.path("elsewhere")); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        plant();
        c.make();
        EXPECT_TRUE(refuses_line(load().get())) << "believed";
        c.undo();
    }
    // A folder others may write is not written either; the folder of a trusted one gets the file back.
    chmod(folder.c_str(), 0770);
    fs::remove(kept_path);
    EXPECT_TRUE(refuses_line(load().get()));
    EXPECT_FALSE(fs::exists(kept_path));
    chmod(folder.c_str(), 0700);
    EXPECT_TRUE(refuses_line(load().get()));
    EXPECT_TRUE(fs::exists(kept_path));
}

// Processes that build at once each leave a whole file, and no file half written.
TEST_F(ListIndexFileTest, WritersAtOnceLeaveOneWholeFile) {
    namespace fs = std::filesystem;
    const std::string folder = scratch.path("cache");
    fs::create_directory(folder);
    Generator g(9);
    std::string bytes;
    for (int i = 0; i < 3000; ++i)
        bytes += g.password() + "\n";
    write_lists(bytes, "Deny#Me#77\n");
    std::vector<std::thread> threads;
    std::vector<ListIndexFigures> figures(8);
    for (std::size_t t = 0; t < figures.size(); ++t)
        threads.emplace_back([&, t] {
            ListIndexHandle index(
                load_or_build_list_index(ListKind::word_list, words.c_str(), folder.c_str(), options));
            figures[t] = list_index_figures(index.get());
        });
    for (std::thread &thread : threads)
        thread.join();
    for (const ListIndexFigures &f : figures)
        EXPECT_EQ(f.state, ListIndexState::ready);
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    ASSERT_EQ(names.size(), 1u) << "no file left beside the index";
    const ListIndexHandle read(
        load_or_build_list_index(ListKind::word_list, words.c_str(), folder.c_str(), options));
    EXPECT_EQ(list_index_figures(read.get()).distinct, figures[0].distinct);
    const std::string whole = read_file(folder + "/" + names[0]);
    EXPECT_NE(read_back(whole, ListKind::word_list, words), nullptr);
}

// A writer stopped by a signal before it renamed its file (or one whose file had a name while
// it wrote it) leaves a file as large as the index: the next writer removes those of processes
// that have gone, and leaves a running writer's alone.
TEST_F(ListIndexFileTest, FilesLeftByStoppedWritersAreRemoved) {
    namespace fs = std::filesystem;
    const std::string folder = scratch.path("cache");
    fs::create_directory(folder);
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        _exit(0);
    int status = 0;
    ASSERT_EQ(waitpid(gone, &status, 0), gone);
    const std::string index_name = "0123456789abcdef0123456789abcdef01234567.index";
    const std::string left = index_name + "." + std::to_string(gone) + ".3.new";
    const std::string running = index_name + "." + std::to_string(getpid()) + ".999.new";
    const std::string other = "notes." + std::to_string(gone) + ".1.new";  // not a writer's
    for (const std::string &name : {left, running, other})
        write_file(folder + "/" + name, std::string(4096, 'x'));
    write_lists("Kp7#Wq9!Lz\n", "");
    const ListIndexHandle index(
        load_or_build_list_index(ListKind::word_list, words.c_str(), folder.c_str(), options));
    ASSERT_EQ(list_index_figures(index.get()).state, ListIndexState::ready);
    EXPECT_FALSE(fs::exists(folder + "/" + left));
    EXPECT_TRUE(fs::exists(folder + "/" + running));
    EXPECT_TRUE(fs::exists(folder + "/" + other));
    std::vector<std::string> indexes;
    for (const auto &entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".index")
            indexes.push_back(entry.path().filename().string());
    EXPECT_EQ(indexes.size(), 1u) << "the new index under its own name";
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);
}

// The cache folder: the one named by TOLVANIC_CACHE_DIR, made private (and the one above it,
// when missing too) when an index is first kept, not before.
TEST_F(ListIndexFileTest, TheCacheFolderIsNamedAndMadePrivateWhenFirstUsed) {
    const std::string folder = scratch.path("cache-home") + "/named";
    const char *before = std::getenv("TOLVANIC_CACHE_DIR");
    const std::string saved = before != nullptr ? before : "";
    setenv("TOLVANIC_CACHE_DIR", folder.c_str(), 1);
    char found[4096];
    EXPECT_TRUE(list_index_store_folder(found, sizeof found));
    EXPECT_EQ(std::string(found), folder);
    EXPECT_FALSE(std::filesystem::exists(folder));
    write_lists("Kp7#Wq9!Lz\n", "");
    ListIndexHandle index(load_or_build_list_index(ListKind::word_list, words.c_str(), found, options));
    struct stat status;
    ASSERT_EQ(stat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1);
    if (before != nullptr)
        setenv("TOLVANIC_CACHE_DIR", saved.c_str(), 1);
    else
        unsetenv("TOLVANIC_CACHE_DIR");
}

// HOME and XDG_CACHE_HOME name the cache folder only when they are the user's own folders:
// root run with another user's HOME (su without "-") keeps its indexes in its own home, and
// makes nothing in that user's, where a link could lead anywhere.
TEST_F(ListIndexFileTest, AnotherUsersHomeNamesNoCacheFolder) {
    namespace fs = std::filesystem;
    struct Saved {
        const char *name;
        std::string value;
        bool set;
    };
    std::vector<Saved> saved;
    for (const char *name : {"TOLVANIC_CACHE_DIR", "XDG_CACHE_HOME", "HOME"}) {
        const char *value = std::getenv(name);
        saved.push_back({name, value != nullptr ? value : "", value != nullptr});
    }
    const std::string own = scratch.path("own-home");
    fs::create_directory(own);
    // Another user's: a folder given away (as root), or the root folder (as anyone else).
    std::string others = "/";
    if (geteuid() == 0) {
        others = scratch.path("other-home");
        fs::create_directory(others);
        ASSERT_EQ(chown(others.c_str(), 12345, 12345), 0);
    }
    const passwd *account = getpwuid(geteuid());
    ASSERT_NE(account, nullptr);
    const std::string account_folder = std::string(account->pw_dir) + "/.cache/tolvanic";
    unsetenv("TOLVANIC_CACHE_DIR");
    const struct {
        const char *xdg;
        std::string home, expected;
    } cases[] = {
        {nullptr, others, account_folder},
        {others.c_str(), others, account_folder},
        {others.c_str(), own, own + "/.cache/tolvanic"},
        {nullptr, own, own + "/.cache/tolvanic"},
        {own.c_str(), others, own + "/tolvanic"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.home + " " + (c.xdg != nullptr ? c.xdg : "-"));
        if (c.xdg != nullptr)
            setenv("XDG_CACHE_HOME", c.xdg, 1);
        else
            unsetenv("XDG_CACHE_HOME");
        setenv("HOME", c.home.c_str(), 1);
        char found[4096];
        ASSERT_TRUE(list_index_store_folder(found, sizeof found));
        EXPECT_EQ(std::string(found), c.expected);
    }
    for (const Saved &s : saved) {
        if (s.set)
            setenv(s.name, s.value.c_str(), 1);
        else
            unsetenv(s.name);
    }
}
#endif

}  // namespace
