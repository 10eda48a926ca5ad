// load_params_with: the caller's path check, the record of the files read, the file limit and
// the structured result.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "engine/alloc.h"
#include "engine/load.h"
#include "tests/engine/policy_files.h"
#include "tests/engine/policy_testing.h"

namespace {

// A path check standing in for the filter package's: it refuses every path holding "remote"
// and notes each path it was asked about.
struct FakePathCheck {
    std::vector<std::string> asked;
    static const char *check(void *context, const char *path) {
        auto *self = static_cast<FakePathCheck *>(context);
        self->asked.push_back(path);
        return std::strstr(path, "remote") != nullptr ? "Not on a local fixed disk" : nullptr;
    }
};

class LoadWithOptions : public PolicyFiles {
  protected:
    ~LoadWithOptions() override { free_load_sources(&sources); }

    int load(const std::string &file) {
        return load_params_with(policy.get(), reason.out(), file.c_str(), &options, &result);
    }
    std::vector<std::string> source_paths() const {
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < sources.count; ++i)
            paths.push_back(sources.files[i].path);
        return paths;
    }
    static std::string wrap(const std::string &outer, unsigned int line, const std::string &inner) {
        return "Error loading \"" + outer + "\" at line " + std::to_string(line) +
               ": Error parsing parameter \"config=" + inner + "\": ";
    }

    FakePathCheck check;
    LoadSources sources;
    LoadOptions options = [this] {
        LoadOptions o;
        o.check_path = &FakePathCheck::check;
        o.check_context = &check;
        o.sources = &sources;
        return o;
    }();
    LoadResult result;
    Policy policy;
    Reason reason;
};

TEST_F(LoadWithOptions, AsksForEveryPolicyFileAndRecordsThemInTheOrderOpened) {
    std::string shared = write("shared.conf", "max=30\n");
    std::string lists = write("lists.conf", "wordlist=/w\nconfig=" + shared + "\n");
    std::string outer = write("outer.conf", "config=" + lists + "\nconfig=" + shared + "\nmatch=6\n");
    ASSERT_EQ(load(outer), 0) << reason.str();
    EXPECT_EQ(result.failure, LoadFailure::none);
    const std::vector<std::string> order = {outer, lists, shared, shared};
    EXPECT_EQ(check.asked, order);
    EXPECT_EQ(source_paths(), order);
    // The identities are the open files': the same file twice, three different files.
    EXPECT_TRUE(sources.files[2].identity == sources.files[3].identity);
    EXPECT_FALSE(sources.files[0].identity == sources.files[1].identity);
    EXPECT_FALSE(sources.files[1].identity == sources.files[2].identity);
    EXPECT_EQ(policy->quality.max, 30);
    EXPECT_EQ(policy->quality.match_length, 6);

    // A second load empties the record first.
    ASSERT_EQ(load(shared), 0);
    EXPECT_EQ(source_paths(), std::vector<std::string>{shared});
}

// A refused path is never opened: the check's detail explains it, not the system's message.
TEST_F(LoadWithOptions, ARefusedPathFailsTheLoadBeforeItIsOpened) {
    std::string remote = path("remote.conf");  // not there: opening it would say so
    std::string outer = write("outer.conf", "max=20\nconfig=" + remote + "\nmatch=6\n");
    EXPECT_EQ(load(outer), -1);
    EXPECT_EQ(reason.str(),
              wrap(outer, 2, remote) + "Error opening \"" + remote + "\": Not on a local fixed disk");
    EXPECT_EQ(result.failure, LoadFailure::path_refused);
    EXPECT_EQ(result.level, 1u);
    EXPECT_EQ(check.asked, (std::vector<std::string>{outer, remote}));
    EXPECT_EQ(source_paths(), std::vector<std::string>{outer});
    EXPECT_EQ(describe(policy.params), describe_defaults());

    EXPECT_EQ(load(remote), -1);
    EXPECT_EQ(reason.str(), "Error opening \"" + remote + "\": Not on a local fixed disk");
    EXPECT_EQ(result.failure, LoadFailure::path_refused);
    EXPECT_EQ(result.level, 0u);
    EXPECT_EQ(sources.count, 0u);
}

// The first cause and the level of its file, whatever wraps it further out.
TEST_F(LoadWithOptions, TellsTheFirstCauseAndWhereItHappened) {
    std::string missing = path("missing.conf");
    std::string bad_word = write("bad-word.conf", "max=30\nmax=7\n");
    std::string stray_cr = write("stray-cr.conf", "max=30\rmin=1,1,1,1,1\r");
    std::string self = path("self.conf");
    write("self.conf", "config=" + self + "\n");
    std::string remote = write("remote.conf", "max=30\n");
    std::string nests_bad = write("nests-bad.conf", "config=" + bad_word + "\n");
    auto naming = [this](const std::string &name, const std::string &inner) {
        return write(name, "max=20\nconfig=" + inner + "\n");
    };
    struct ResultCase {
        const char *name;
        std::string file;
        LoadFailure failure;
        unsigned int level;
    };
    const std::vector<ResultCase> cases = {
        {"the file is missing", missing, LoadFailure::cannot_open, 0},
        {"the file is a directory", folder_.string(), LoadFailure::not_regular, 0},
        {"a nested file is missing", naming("a.conf", missing), LoadFailure::cannot_open, 1},
        {"a nested directory", naming("b.conf", folder_.string()), LoadFailure::not_regular, 1},
        {"a bad word", bad_word, LoadFailure::bad_line, 0},
        {"a bad word two levels in", naming("c.conf", nests_bad), LoadFailure::bad_line, 2},
        {"a stray carriage return", stray_cr, LoadFailure::bad_line, 0},
        {"a file naming itself", naming("d.conf", self), LoadFailure::loop, 2},
        {"a refused path", naming("e.conf", remote), LoadFailure::path_refused, 1},
#ifdef __linux__
        // A regular file whose first read fails.
        {"a read error", "/proc/self/mem", LoadFailure::read_error, 0},
#endif
    };
    for (const ResultCase &c : cases) {
        SCOPED_TRACE(c.name);
        policy.reset();
        result = LoadResult{LoadFailure::out_of_memory, 99};
        EXPECT_EQ(load(c.file), -1);
        EXPECT_EQ(result.failure, c.failure) << reason.str();
        EXPECT_EQ(result.level, c.level) << reason.str();
    }
}

TEST_F(LoadWithOptions, TheLimitIsTheCallersToSet) {
    std::string inner = write("inner.conf", "match=6\n");
    std::string outer = write("outer.conf", "config=" + inner + "\nconfig=" + inner + "\n");
    options.file_limit = 3;
    EXPECT_EQ(load(outer), 0) << reason.str();
    options.file_limit = 2;
    EXPECT_EQ(load(outer), -1);
    EXPECT_EQ(reason.str(), wrap(outer, 2, inner) + "Error opening \"" + inner +
                                "\": Too many policy files in one load (at most 2)");
    EXPECT_EQ(result.failure, LoadFailure::too_many_files);
    EXPECT_EQ(result.level, 1u);
    // The check is not asked about a file beyond the limit.
    EXPECT_EQ(check.asked.size(), 3u + 2u);
    options.file_limit = 0;  // the default
    EXPECT_EQ(load(outer), 0);
}

// Each allocation of a load with a record fails in turn: the load fails as out of memory, and
// the record stays releasable.
TEST_F(LoadWithOptions, EachFailedAllocationIsOutOfMemory) {
    AllocFailureGuard guard;
    std::string inner = write("inner.conf", "denylist=/d\n");
    std::string outer = write("outer.conf", "config=" + inner + "\nconfig=" + inner + "\n"
                                            "config=" + inner + "\nconfig=" + inner + "\nconfig=" + inner + "\n");
    for (long failing = 0;; ++failing) {
        SCOPED_TRACE("allocation " + std::to_string(failing));
        policy.reset();
        set_single_alloc_failure(failing);
        int outcome = load(outer);
        set_alloc_failure(-1);
        if (outcome == 0) {
            EXPECT_EQ(sources.count, 6u);
            EXPECT_GT(failing, 10);
            break;
        }
        EXPECT_EQ(result.failure, LoadFailure::out_of_memory) << reason.str();
        EXPECT_EQ(describe(policy.params), describe_defaults());
        ASSERT_LT(failing, 100);
    }
}

// A failed load tells the flags that the words before its first cause set, nested files
// included: the filter package's pilot mode holds in a file that fails further down.
TEST_F(LoadWithOptions, AFailedLoadTellsTheFlagsReadBeforeItsCause) {
    const std::string piloted = write("piloted.conf", "mode=pilot\n");
    const struct {
        const char *name;
        std::string text;
        bool pilot;
    } cases[] = {
        {"pilot, then an unknown word", "mode=pilot\nfuture_word=1\n", true},
        {"pilot, then a bad value", "# pilot first\nmode=pilot\nmax=7\n", true},
        {"pilot, then a stray CR", "mode=pilot\nmax=20\rmin=1\n", true},
        {"pilot, then a missing file", "mode=pilot\nconfig=" + path("missing.conf") + "\n", true},
        {"pilot in a nested file, then a bad word", "config=" + piloted + "\nbogus\n", true},
        {"an unknown word, then pilot", "future_word=1\nmode=pilot\n", false},
        {"pilot taken back, then a bad word", "mode=pilot\nmode=enforce\nbogus\n", false},
        {"a bad mode", "mode=Pilot\n", false},
        {"nothing of a mode", "bogus\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        policy.reset();
        EXPECT_EQ(load(write("policy.conf", c.text)), -1);
        EXPECT_EQ((result.flags_read & conversation_flag::pilot) != 0, c.pilot);
    }
    policy.reset();
    EXPECT_EQ(load(write("policy.conf", "mode=pilot\n")), 0);
    EXPECT_NE(policy.params.conversation.flags & conversation_flag::pilot, 0u);
}

}  // namespace

namespace {

struct Fault {};

// A check that stands for a fault inside the load: it leaves load_params_with by a way no
// return statement sees, as the filter package's guard takes a hardware fault.
const char *fault_on_nested(void *, const char *path) {
    if (std::string(path).find("nested") != std::string::npos)
        throw Fault{};
    return nullptr;
}

}  // namespace

#ifndef _WIN32
std::size_t open_descriptors() {
    std::size_t count = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}
#endif

TEST_F(LoadWithOptions, ALoadAfterAFaultedOneStartsAfresh) {
    std::string nested = write("nested.conf", "max=30\n");
    std::string outer = write("outer.conf", "config=" + nested + "\n");
    LoadOptions faulting;
    faulting.check_path = &fault_on_nested;
    faulting.sources = &sources;
#ifndef _WIN32
    const std::size_t descriptors = open_descriptors();
#endif
    EXPECT_THROW(load_params_with(policy.get(), reason.out(), outer.c_str(), &faulting, &result),
                 Fault);
    abandon_active_load();
    // The outer file, open when the fault came, is closed: nothing holds it (held, it would
    // keep every later save from replacing it).
#ifdef _WIN32
    const std::string replacement = write("replacement.conf", "config=" + nested + "\n");
    EXPECT_NE(MoveFileExA(replacement.c_str(), outer.c_str(), MOVEFILE_REPLACE_EXISTING), 0)
        << GetLastError();
#else
    EXPECT_EQ(open_descriptors(), descriptors);
#endif

    // The next load is one of its own: its options, its record of files, its result.
    std::string plain = write("plain.conf", "max=40\n");
    LoadSources own;
    LoadOptions fresh;
    fresh.sources = &own;
    LoadResult own_result;
    own_result.failure = LoadFailure::not_regular;
    Policy again;
    Reason why;
    ASSERT_EQ(load_params_with(again.get(), why.out(), plain.c_str(), &fresh, &own_result), 0)
        << why.str();
    EXPECT_EQ(own_result.failure, LoadFailure::none);
    ASSERT_EQ(own.count, 1u);
    EXPECT_EQ(std::string(own.files[0].path), plain);
    EXPECT_EQ(again.q().max, 40);
    free_load_sources(&own);
}
