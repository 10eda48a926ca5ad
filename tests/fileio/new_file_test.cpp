// A replaced file reaches the disk before it takes the old one's place, and its folder after;
// any step failing leaves the old file as it was and nothing beside it; whatever else stands
// at a destination (a directory, a FIFO, a device, a link) is refused or followed as the
// header says, never replaced by a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "fileio/io_steps.h"
#include "fileio/replace.h"
#include "fileio/scratch.h"
#include "tests/common/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using fileio::Destination;
using fileio::IoEvent;
using fileio::IoStep;

const std::string old_bytes = "the old file\n";
const std::string new_bytes(10000, 'n');

// Records fileio's steps for the test's length, and clears any failure it set.
class Recorded {
public:
    Recorded() { fileio::record_io_steps(&events); }
    ~Recorded() {
        fileio::record_io_steps(nullptr);
        fileio::fail_io_step(IoStep::write, -1);
        fileio::set_unnamed_files(true);
    }
    std::vector<IoEvent> events;
};

// The steps as text, "write", "file_sync", ..., for the messages.
std::string steps_of(const std::vector<IoEvent> &events) {
    std::string text;
    for (const IoEvent &e : events)
        text += std::string(text.empty() ? "" : ", ") + fileio::io_step_name(e.step);
    return text;
}

std::string same_path(const std::string &path) {
    std::error_code ignored;
    const fs::path canonical = fs::weakly_canonical(path, ignored);
    return canonical.empty() ? path : canonical.string();
}

// Where each step stands, and that the new file was made durable before it took `target`'s
// place and the folder after: the last write, then the file's flush, then the one step that
// puts it at the target (a rename, or the link of an unnamed file), then the folder's flush.
void expect_durable_order(const std::vector<IoEvent> &events, const std::string &target) {
    SCOPED_TRACE(steps_of(events));
    auto last_of = [&](IoStep step) {
        for (std::size_t i = events.size(); i-- > 0;)
            if (events[i].step == step) return long(i);
        return -1L;
    };
    long placed = -1;
    int placements = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const IoEvent &e = events[i];
        const std::string at = e.step == IoStep::rename ? e.to : e.path;
        if ((e.step == IoStep::rename || e.step == IoStep::link) && same_path(at) == same_path(target)) {
            placed = long(i);
            ++placements;
        }
    }
    ASSERT_EQ(placements, 1) << "the new file takes the target's place in one step";
    const long written = last_of(IoStep::write), synced = last_of(IoStep::file_sync),
               folder = last_of(IoStep::folder_sync);
    ASSERT_GE(written, 0);
    EXPECT_GT(synced, written) << "flushed after the last write";
    EXPECT_LT(synced, placed) << "flushed before it takes the target's place";
    EXPECT_GT(folder, placed) << "the folder flushed after the file took its place";
    if (folder >= 0) {
        EXPECT_EQ(same_path(events[std::size_t(folder)].path),
                  same_path(fs::path(target).parent_path().string()))
            << "the target's own folder";
    }
    const long kept = last_of(IoStep::keep_mode);
    if (kept >= 0) {
        const auto first_write = std::find_if(events.begin(), events.end(),
                                              [](const IoEvent &e) { return e.step == IoStep::write; });
        EXPECT_LT(kept, long(first_write - events.begin()))
            << "the old file's permissions before any byte is written";
    }
}

class NewFileTest : public ::testing::Test {
protected:
    ScratchFolder scratch{"fileio"};
    std::string path(const std::string &name) const { return scratch.path(name); }
    // The names in the folder, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto &entry : fs::directory_iterator(scratch.folder()))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }
    // A NewFile written in two pieces and committed; false with `error` at the first failure.
    bool build(const std::string &destination, std::string &error,
               Destination rule = Destination::created_or_replaced) {
        fileio::NewFile file;
        return file.create(destination, error, rule) &&
               file.write(new_bytes.data(), 4000, error) &&
               file.write(new_bytes.data() + 4000, new_bytes.size() - 4000, error) &&
               file.commit(error);
    }
};

// ---- the order of the steps ----------------------------------------------------------------

TEST_F(NewFileTest, EveryWayOfWritingFlushesTheFileBeforeItTakesItsPlaceAndTheFolderAfter) {
    struct Way {
        const char *what;
        bool unnamed;
        bool old_file;
        bool whole;  // replace_contents rather than NewFile's steps
    };
    const Way ways[] = {
        {"unnamed, no old file", true, false, false},
        {"unnamed, over an old file", true, true, false},
        {"named, no old file", false, false, false},
        {"named, over an old file", false, true, false},
        {"the whole content at once, over an old file", true, true, true},
        {"the whole content at once, named", false, true, true},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.what);
        const std::string out = path(std::string("out-") + std::to_string(&way - ways));
        if (way.old_file) write_file(out, old_bytes);
        Recorded recorded;
        fileio::set_unnamed_files(way.unnamed);
        std::string error;
        if (way.whole)
            ASSERT_TRUE(fileio::replace_contents(out, new_bytes.data(), new_bytes.size(),
                                                 fileio::FileMode::binary,
                                                 Destination::existing_writable, error))
                << error;
        else
            ASSERT_TRUE(build(out, error)) << error;
        EXPECT_EQ(read_file(out), new_bytes);
        expect_durable_order(recorded.events, out);
    }
}

// ---- each step failing ---------------------------------------------------------------------

TEST_F(NewFileTest, AnyStepFailingLeavesTheOldFileAndNothingBesideIt) {
    struct Failure {
        IoStep step;
        int countdown;
        bool unnamed;
    };
    const Failure failures[] = {
        {IoStep::write, 0, true},     {IoStep::write, 1, false},   {IoStep::keep_mode, 0, true},
        {IoStep::file_sync, 0, true}, {IoStep::file_sync, 0, false}, {IoStep::link, 0, true},
        {IoStep::rename, 0, true},    {IoStep::rename, 0, false},
    };
    for (const Failure &f : failures) {
        for (bool old_file : {true, false}) {
#ifdef _WIN32
            if (f.unnamed || f.step == IoStep::keep_mode || f.step == IoStep::link) continue;
#endif
            // Without an old file an unnamed file is linked in place, and no mode is kept.
            if (!old_file && (f.step == IoStep::keep_mode || (f.unnamed && f.step == IoStep::rename)))
                continue;
            SCOPED_TRACE(std::string(fileio::io_step_name(f.step)) + (f.unnamed ? " unnamed" : " named") +
                         (old_file ? " over an old file" : " no old file"));
            const std::string out = path("out.tvk");
            fs::remove(out);
            if (old_file) write_file(out, old_bytes);
            Recorded recorded;
            fileio::set_unnamed_files(f.unnamed);
            fileio::fail_io_step(f.step, f.countdown);
            std::string error;
            EXPECT_FALSE(build(out, error));
            EXPECT_NE(error.find("out.tvk"), std::string::npos) << error;
            EXPECT_EQ(read_file(out), old_file ? old_bytes : missing_file);
            EXPECT_EQ(names(), old_file ? std::vector<std::string>{"out.tvk"} : std::vector<std::string>{});
        }
    }
}

TEST_F(NewFileTest, AFolderThatCannotBeFlushedLosesNothingAlreadyInPlace) {
    const std::string out = path("out.tvk");
    write_file(out, old_bytes);
    Recorded recorded;
    fileio::fail_io_step(IoStep::folder_sync, 0);
    std::string error;
    EXPECT_TRUE(build(out, error)) << error;
    EXPECT_EQ(read_file(out), new_bytes);
}

// ---- what stands at the destination --------------------------------------------------------

TEST_F(NewFileTest, ADirectoryIsRefusedBeforeAnythingIsWritten) {
    fs::create_directory(path("out.tvk"));
    Recorded recorded;
    fileio::NewFile file;
    std::string error;
    EXPECT_FALSE(file.create(path("out.tvk"), error));
    EXPECT_NE(error.find("Not a regular file"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory(path("out.tvk")));
    EXPECT_EQ(names(), std::vector<std::string>{"out.tvk"});
    EXPECT_TRUE(recorded.events.empty()) << steps_of(recorded.events);
}

TEST_F(NewFileTest, ConfigurationsRuleReplacesOnlyAWritableFileThatExists) {
    const std::string policy = path("tolvanic.conf");
    std::string error;
    EXPECT_FALSE(build(policy, error, Destination::existing_writable));
    EXPECT_EQ(names(), std::vector<std::string>{});

    write_file(policy, old_bytes);
    fs::permissions(policy, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_FALSE(build(policy, error, Destination::existing_writable));
    EXPECT_EQ(read_file(policy), old_bytes);
    fs::permissions(policy, fs::perms::owner_write, fs::perm_options::add);

    // Gone while the new file was written: not made again.
    fileio::NewFile file;
    ASSERT_TRUE(file.create(policy, error, Destination::existing_writable)) << error;
    ASSERT_TRUE(file.write(new_bytes.data(), new_bytes.size(), error));
    fs::remove(policy);
    EXPECT_FALSE(file.commit(error));
    EXPECT_EQ(names(), std::vector<std::string>{});
}

TEST_F(NewFileTest, TextModeWritesThePlatformsLineEnds) {
    const std::string policy = path("tolvanic.conf");
    write_file(policy, old_bytes);
    std::string error;
    const std::string text = "min=8\nmax=40\n";
    ASSERT_TRUE(fileio::replace_contents(policy, text.data(), text.size(), fileio::FileMode::text,
                                         Destination::existing_writable, error))
        << error;
#ifdef _WIN32
    EXPECT_EQ(read_file(policy), "min=8\r\nmax=40\r\n");
#else
    EXPECT_EQ(read_file(policy), text);
#endif
    ASSERT_TRUE(fileio::replace_contents(policy, text.data(), text.size(), fileio::FileMode::binary,
                                         Destination::existing_writable, error));
    EXPECT_EQ(read_file(policy), text);
}

// Whatever stands at a temporary name is passed over, never opened or followed.
TEST_F(NewFileTest, ThingsAtTheTemporaryNamesAreLeftAlone) {
    const std::string out = path("out.tvk");
    const std::string elsewhere = path("elsewhere");
    write_file(elsewhere, old_bytes);
    const std::string folder = scratch.folder().string() + "/";
    fs::create_directory(fileio::temporary_name(folder, 0));
#ifndef _WIN32
    fs::create_symlink(elsewhere, fileio::temporary_name(folder, 1));
    ASSERT_EQ(mkfifo(fileio::temporary_name(folder, 2).c_str(), 0600), 0);
    fs::create_symlink(elsewhere, fileio::temporary_name(folder, 1000));
    ASSERT_EQ(mkfifo(fileio::temporary_name(folder, 1001).c_str(), 0600), 0);
#endif
    Recorded recorded;
    fileio::set_unnamed_files(false);
    std::string error;
    ASSERT_TRUE(build(out, error)) << error;
    EXPECT_EQ(read_file(out), new_bytes);
    fileio::ScratchFile spill;
    ASSERT_TRUE(spill.create(folder, error)) << error;
    ASSERT_TRUE(spill.write_at(spill.reserve(5), "spill", 5, error));
    spill.close();
    EXPECT_EQ(read_file(elsewhere), old_bytes);
    EXPECT_TRUE(fs::is_directory(fileio::temporary_name(folder, 0)));
#ifndef _WIN32
    EXPECT_TRUE(fs::is_symlink(fileio::temporary_name(folder, 1)));
    EXPECT_TRUE(fs::is_fifo(fileio::temporary_name(folder, 2)));
    EXPECT_TRUE(fs::is_fifo(fileio::temporary_name(folder, 1001)));
    EXPECT_EQ(names().size(), 7u);
#endif
}

#ifdef _WIN32
// A reader that holds the file sharing its deletion, as the filter package holds a filter: the
// old file is moved aside for the new one. Whichever of those moves fails, the old content is
// never lost: it stays in its place or, when it cannot be put back, under the name that the
// failure gives; a failure never reads as success.
TEST_F(NewFileTest, AHeldFileIsMovedAsideAndItsContentIsNeverLost) {
    struct Case {
        const char *name;
        int countdown;  // of the moves: the plain replacement (which the reader keeps from
                        // working), the old file aside, the new one in, the old one back
        int failures;
        bool replaced;
    };
    const Case cases[] = {
        {"nothing fails", -1, 0, true},
        {"the move aside fails, once", 1, 1, true},
        {"the move in fails, once", 2, 1, true},
        {"the move in and one putting back fail", 2, 2, true},
        {"the move in and every putting back fail", 2, 1000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = path("out.tvk");
        write_file(out, old_bytes);
        HANDLE reader = CreateFileA(out.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(reader, INVALID_HANDLE_VALUE);
        std::string error;
        bool built = false;
        {
            Recorded recorded;
            fileio::fail_io_step(IoStep::rename, c.countdown, c.failures);
            built = build(out, error);
        }
        CloseHandle(reader);
        if (c.replaced) {
            EXPECT_TRUE(built) << error;
            EXPECT_EQ(read_file(out), new_bytes);
            EXPECT_EQ(names(), std::vector<std::string>{"out.tvk"});
            continue;
        }
        EXPECT_FALSE(built);
        const std::string kept = "the old file could not be put back in its place and is kept as ";
        const std::size_t at = error.find(kept);
        ASSERT_NE(at, std::string::npos) << error;
        EXPECT_EQ(error.rfind("cannot replace " + out + ": ", 0), 0u) << error;
        const std::string aside = error.substr(at + kept.size());
        EXPECT_EQ(read_file(aside), old_bytes);
        EXPECT_EQ(read_file(out), missing_file);
        EXPECT_EQ(names(), std::vector<std::string>{fs::path(aside).filename().string()})
            << "the new file is dropped, the old one kept";
        fs::remove(aside);
    }
}
#endif

#ifdef _WIN32
TEST_F(NewFileTest, ANamedPipeIsRefused) {
    const std::string pipe = "\\\\.\\pipe\\tolvanic-fileio-" + std::to_string(GetCurrentProcessId());
    HANDLE server = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 512, 512,
                                     0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    for (int round = 0; round < 2; ++round) {  // one instance waiting, then every one busy
        fileio::NewFile file;
        std::string error;
        EXPECT_FALSE(file.create(pipe, error));
        EXPECT_NE(error.find("Not a regular file"), std::string::npos) << error;
    }
    CloseHandle(server);
    EXPECT_EQ(names(), std::vector<std::string>{});
}
#else
// The special files of a system, made inside the test's folder (never the system's own).
class SpecialDestinations : public NewFileTest {
protected:
    struct Special {
        std::string what;
        std::string path;
        fs::file_type type;
    };
    std::vector<Special> make_them() {
        std::vector<Special> made;
        made.push_back({"directory", path("directory"), fs::file_type::directory});
        fs::create_directory(made.back().path);
        made.push_back({"FIFO", path("fifo"), fs::file_type::fifo});
        EXPECT_EQ(mkfifo(made.back().path.c_str(), 0600), 0);
        // A device node of its own, for the device that discards what is written to it.
        if (mknod(path("device").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0)
            made.push_back({"character device", path("device"), fs::file_type::character});
        if (mknod(path("block").c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0)
            made.push_back({"block device", path("block"), fs::file_type::block});
        const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string socket_path = path("socket");
        if (listener >= 0 && socket_path.size() < sizeof address.sun_path) {
            socket_path.copy(address.sun_path, socket_path.size());
            if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
                made.push_back({"socket", socket_path, fs::file_type::socket});
        }
        if (listener >= 0) close(listener);
        std::vector<Special> linked;
        for (const Special &s : made) {
            linked.push_back({"a link to a " + s.what, s.path + "-link", s.type});
            fs::create_symlink(s.path, linked.back().path);
        }
        made.insert(made.end(), linked.begin(), linked.end());
        return made;
    }
};

TEST_F(SpecialDestinations, AreRefusedBeforeAnythingIsWrittenAndStayAsTheyWere) {
    const std::vector<Special> specials = make_them();
    const std::vector<std::string> before = names();
    for (const Special &s : specials) {
        SCOPED_TRACE(s.what);
        for (Destination rule : {Destination::created_or_replaced, Destination::existing_writable}) {
            Recorded recorded;
            fileio::NewFile file;
            std::string error;
            EXPECT_FALSE(file.create(s.path, error, rule));
            EXPECT_NE(error.find("Not a regular file"), std::string::npos) << error;
            EXPECT_TRUE(recorded.events.empty()) << steps_of(recorded.events);
            EXPECT_EQ(fs::symlink_status(s.path).type(),
                      s.what.rfind("a link", 0) == 0 ? fs::file_type::symlink : s.type);
            EXPECT_EQ(fs::status(s.path).type(), s.type);
        }
    }
    EXPECT_EQ(names(), before);
}

TEST_F(SpecialDestinations, PutInPlaceWhileTheFileIsWrittenAreRefusedAllTheSame) {
    for (bool unnamed : {true, false}) {
        for (bool old_file : {true, false}) {
            SCOPED_TRACE(std::string(unnamed ? "unnamed" : "named") + (old_file ? ", old file" : ""));
            const std::string out = path("out.tvk");
            if (old_file) write_file(out, old_bytes);
            Recorded recorded;
            fileio::set_unnamed_files(unnamed);
            fileio::NewFile file;
            std::string error;
            ASSERT_TRUE(file.create(out, error)) << error;
            ASSERT_TRUE(file.write(new_bytes.data(), new_bytes.size(), error));
            fs::remove(out);
            ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
            EXPECT_FALSE(file.commit(error));
            EXPECT_NE(error.find("Not a regular file"), std::string::npos) << error;
            EXPECT_TRUE(fs::is_fifo(out));
            EXPECT_EQ(names(), std::vector<std::string>{"out.tvk"});
            fs::remove(out);
        }
    }
}

TEST_F(NewFileTest, ALinkKeepsLeadingToTheFileItLedToWhichGetsTheNewContent) {
    fs::create_directory(path("real"));
    const std::string real = path("real/filter.tvk");
    write_file(real, old_bytes);
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
    for (const std::string &link_text : {real, std::string("real/filter.tvk"), std::string("real/../real/filter.tvk")}) {
        SCOPED_TRACE(link_text);
        const std::string link = path("link.tvk");
        fs::remove(link);
        fs::create_symlink(link_text, link);
        for (bool unnamed : {true, false}) {
            Recorded recorded;
            fileio::set_unnamed_files(unnamed);
            write_file(real, old_bytes);
            std::string error;
            ASSERT_TRUE(build(link, error)) << error;
            EXPECT_TRUE(fs::is_symlink(link));
            EXPECT_EQ(fs::read_symlink(link).string(), link_text);
            EXPECT_EQ(read_file(real), new_bytes);
            EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write);
            expect_durable_order(recorded.events, real);
            EXPECT_EQ(names(), (std::vector<std::string>{"link.tvk", "real"}));
        }
    }
}

TEST_F(NewFileTest, ALinkThatLeadsNowhereIsRefusedAndNothingIsCreated) {
    const std::string link = path("link.tvk");
    fs::create_symlink(path("missing/filter.tvk"), link);
    fs::create_symlink(path("loop-b"), path("loop-a"));
    fs::create_symlink(path("loop-a"), path("loop-b"));
    fs::create_symlink("missing.tvk", path("relative.tvk"));
    for (const std::string &name : {link, path("loop-a"), path("relative.tvk")}) {
        SCOPED_TRACE(name);
        fileio::NewFile file;
        std::string error;
        EXPECT_FALSE(file.create(name, error));
        EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"link.tvk", "loop-a", "loop-b", "relative.tvk"}));
}

TEST_F(NewFileTest, TheRebuiltFileKeepsTheOldOnesPermissionsAndOwner) {
    const std::string out = path("out.tvk");
    for (fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write,
                           fs::perms::owner_all | fs::perms::group_read,
                           fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read}) {
        for (bool unnamed : {true, false}) {
            write_file(out, old_bytes);
            fs::permissions(out, mode);
            fileio::set_unnamed_files(unnamed);
            std::string error;
            ASSERT_TRUE(build(out, error)) << error;
            fileio::set_unnamed_files(true);
            EXPECT_EQ(fs::status(out).permissions(), mode) << unnamed;
        }
    }
    if (geteuid() == 0) {
        write_file(out, old_bytes);
        ASSERT_EQ(chown(out.c_str(), 4321, 8765), 0);
        std::string error;
        ASSERT_TRUE(build(out, error)) << error;
        struct stat status;
        ASSERT_EQ(stat(out.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, 4321u);
        EXPECT_EQ(status.st_gid, 8765u);
    }
    // A new file: readable by everyone as the umask lets it be.
    fs::remove(out);
    const mode_t mask = umask(022);
    std::string error;
    ASSERT_TRUE(build(out, error)) << error;
    umask(mask);
    EXPECT_EQ(fs::status(out).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
}
#endif

}  // namespace
