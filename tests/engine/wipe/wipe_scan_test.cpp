// Wiping is real: while the engine checks a password or makes a passphrase, every block it
// frees is searched for the secrets before the allocator gets it back, and so is the stack the
// call ran on once it has returned. No stretch of a password, of its normalised or reversed
// forms, of a random draw or of a passphrase may be left in either.
#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/check.h"
#include "engine/filter_format.h"
#include "engine/list_index.h"
#include "engine/normalize.h"
#include "engine/params.h"
#include "engine/passphrase.h"
#include "engine/wipe.h"
#include "tests/common/scratch_folder.h"
#include "tests/engine/filter_files.h"

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define TOLVANIC_MEMCHECK 1
#endif

namespace {

// A stretch this long found in released memory counts as a leak of the secret.
struct Secret {
    const unsigned char *bytes;
    std::size_t length;
    std::size_t window;
    const char *what;
};

// Fixed storage: the scan runs inside free() and must not allocate.
constexpr std::size_t max_secrets = 32;
Secret watched[max_secrets];
std::size_t secret_count = 0;
volatile bool scanning = false;
struct Finding {
    const char *what;
    std::size_t offset, block;
    bool on_stack;
};
Finding findings[64];
std::size_t finding_count = 0;
std::size_t blocks_scanned = 0;

// Every window of every secret, looked for at every position of the block whose byte can
// begin one. Windows that begin with a zero byte (inside wide text) are not looked for.
__attribute__((no_sanitize_address)) void scan(const void *memory, std::size_t size, bool on_stack) {
    const auto *block = static_cast<const unsigned char *>(memory);
#ifdef TOLVANIC_MEMCHECK
    // A block may hold bytes never written; looking at them is the point here.
    VALGRIND_MAKE_MEM_DEFINED(memory, size);
#endif
    bool can_begin[256] = {};
    bool found[max_secrets] = {};
    for (std::size_t s = 0; s < secret_count; ++s)
        for (std::size_t start = 0; start < watched[s].length; ++start)
            can_begin[watched[s].bytes[start]] = watched[s].bytes[start] != 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (!can_begin[block[i]])
            continue;
        for (std::size_t s = 0; s < secret_count; ++s) {
            const Secret &secret = watched[s];
            const std::size_t window = std::min(secret.window, secret.length);
            if (found[s] || i + window > size)
                continue;
            for (std::size_t start = 0; start + window <= secret.length; ++start) {
                std::size_t k = 0;
                while (k < window && block[i + k] == secret.bytes[start + k])
                    ++k;
                if (k == window && secret.bytes[start] != 0) {
                    found[s] = true;
                    if (finding_count < std::size(findings))
                        findings[finding_count++] = {secret.what, i, size, on_stack};
                    break;
                }
            }
        }
    }
}

}  // namespace

extern "C" {
void __real_free(void *block);
void *__real_realloc(void *block, std::size_t size);

void __wrap_free(void *block) {
    if (block != nullptr && scanning) {
        ++blocks_scanned;
        scan(block, malloc_usable_size(block), false);
    }
    __real_free(block);
}

// A moving realloc releases the old block: it is scanned like any other.
void *__wrap_realloc(void *block, std::size_t size) {
    if (block == nullptr || !scanning)
        return __real_realloc(block, size);
    void *moved = std::malloc(size);
    if (moved == nullptr)
        return nullptr;
    std::memcpy(moved, block, std::min(size, malloc_usable_size(block)));
    __wrap_free(block);
    return moved;
}
}

namespace {

// Valgrind keeps a stack that a thread has left out of bounds; the heap scan runs there too.
bool under_valgrind() {
#ifdef TOLVANIC_MEMCHECK
    return RUNNING_ON_VALGRIND != 0;
#else
    const char *preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
#endif
}

constexpr std::size_t stack_size = 1 << 20;

// The call runs 64 KiB down the stack, below what the thread's own exit will overwrite.
__attribute__((noinline)) void run_deep(const std::function<void()> &call) {
    char padding[1 << 16];
    asm volatile("" : : "r"(padding) : "memory");
    call();
    asm volatile("" : : "r"(padding) : "memory");
}

// Runs `call` on a stack of its own with the scan switched on, then searches that stack.
// Returns what was found, described.
std::string run_scanned(const std::function<void()> &call) {
    finding_count = 0;
    blocks_scanned = 0;
    void *stack = mmap(nullptr, stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED)
        return "no stack";
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack, stack_size);
    pthread_t thread;
    auto body = [](void *argument) -> void * {
        run_deep(*static_cast<const std::function<void()> *>(argument));
        return nullptr;
    };
    scanning = true;
    const bool started = pthread_create(&thread, &attributes, body, const_cast<std::function<void()> *>(&call)) == 0;
    if (started)
        pthread_join(thread, nullptr);
    scanning = false;
    pthread_attr_destroy(&attributes);
    if (started && !under_valgrind())
        scan(stack, stack_size, true);
    munmap(stack, stack_size);
    if (!started)
        return "no thread";
    std::string found;
    for (std::size_t i = 0; i < finding_count; ++i)
        found += std::string(findings[i].what) + (findings[i].on_stack ? " on the stack" : " in a freed block") +
                 " at offset " + std::to_string(findings[i].offset) + " of " +
                 std::to_string(findings[i].block) + " bytes\n";
    return found;
}

// The secrets of one case: texts kept alive here while the scan uses them.
class Secrets {
public:
    Secrets() { secret_count = 0; }
    ~Secrets() { secret_count = 0; }
    void add(std::string bytes, const std::string &what, std::size_t window = 4) {
        if (secret_count == max_secrets || bytes.size() < 2)
            return;
        kept_.push_back(std::make_unique<std::string>(std::move(bytes)));
        const std::string &text = *kept_.back();
        kept_.push_back(std::make_unique<std::string>(what));
        watched[secret_count++] = {reinterpret_cast<const unsigned char *>(text.data()), text.size(),
                                   window, kept_.back()->c_str()};
    }
    // A password, its normalised form, that form reversed, the wide text that the filter's
    // hash of type 2 reads, and that hash with the fingerprint the lookup takes from it.
    void add_password(const std::string &password, const std::string &what) {
        unsigned char digest[16];
        if (password_digest(2, password.c_str(), digest)) {
            add(std::string(reinterpret_cast<char *>(digest), sizeof digest), what + "'s hash", 8);
            add(std::string(reinterpret_cast<char *>(digest) + 8, 8), what + "'s fingerprint", 8);
        }
        add(password, what);
        std::string normalized = password;
        normalize_text(normalized.data(), normalized.c_str());
        add(normalized, what + ", normalised,");
        add(std::string(normalized.rbegin(), normalized.rend()), what + ", normalised and reversed,");
        std::string units;
        for (unsigned char c : password)
            units += {static_cast<char>(c), '\0'};
        add(units, what + " as wide text", 8);
    }
    // Which byte values the password holds, as a map of 256 flags from its lowest byte to its
    // highest (the simplicity rule counts different bytes with one): looked for whole.
    void add_byte_map(const std::string &password, const std::string &what) {
        std::string map(256, '\0');
        for (unsigned char c : password)
            map[c] = 1;
        const std::size_t first = map.find('\1'), last = map.rfind('\1');
        if (first == std::string::npos || last - first < 8)
            return;
        add(map.substr(first, last - first + 1), what + "'s byte map", last - first + 1);
    }

private:
    std::vector<std::unique_ptr<std::string>> kept_;
};

class WipeScan : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new ScratchFolder("wipe");
        folder_->write("words.txt", "dragon\nSunShine\r\n\nMq7#Lx9!Tw\nqwerty12\n" + std::string(9000, 'k') + "\n");
        folder_->write("deny.txt", "Winter2024?\nUq5#hJ2vXm!k\nBx8%nQ3wLp\n");
        // Each password in its first bucket (two in one bucket packed together).
        constexpr std::uint64_t buckets = 64;
        filter_test::FilterBytes filter(buckets);
        std::vector<std::vector<std::uint64_t>> stored(buckets);
        for (const char *password : {"Gd6!tR9zWq", "Pz4&fM8kHv"}) {
            filter_test::Placement p = filter_test::place(password, buckets);
            stored[p.first].push_back(p.fingerprint);
        }
        for (std::uint64_t b = 0; b < buckets; ++b) {
            if (stored[b].empty())
                continue;
            unsigned char packed[16];
            pack_bucket(stored[b].data(), int(stored[b].size()), packed);
            filter.set_bucket(b, packed);
        }
        filter.set_u64(40, 2);  // entries added
        filter.write(path("filter.tvk"));
    }
    static void TearDownTestSuite() { delete folder_; }
    static std::string path(const char *name) { return folder_->path(name); }

    void SetUp() override {
        reset_params(&params_);
        char *reason = nullptr;
        for (const std::string &word : {"wordlist=" + path("words.txt"), "denylist=" + path("deny.txt"),
                                       "filter=" + path("filter.tvk")})
            ASSERT_EQ(parse_params(&params_, &reason, word.c_str()), 0);
    }
    void TearDown() override { free_params(&params_); }

    static ScratchFolder *folder_;
    PolicyParams params_;
};
ScratchFolder *WipeScan::folder_ = nullptr;

struct CheckCase {
    const char *why;
    const char *password;
    const char *old;
    int max;
    const char *reason;  // nullptr: accepted
};

TEST_F(WipeScan, CheckQualityLeavesNoPasswordBehind) {
    const CheckCase cases[] = {
        {"accepted after every step", "Kw7#rQ2xZm!v", "Old$Pass93", 127, nullptr},
        {"cut to 8 and accepted", "Jm3!wK9qTz5x", "Rr5%tY7uIo", 8, nullptr},
        {"in the deny list", "Uq5#hJ2vXm!k", "Old$Pass93", 127, "is in deny list"},
        {"in the filter", "Gd6!tR9zWq", "Old$Pass93", 127, "appears to be in a database"},
        {"on a word-list line", "mQ7#lX9!tW", "Old$Pass93", 127, "based on a word list entry"},
        {"on the old password", "Ab1#Vn8%Tc", "Vn8%Tc", 127, "is based on the old one"},
        {"on the user name", "Fx2@mallory", "Old$Pass93", 127, "based on personal login information"},
        {"too simple", "Kk7#kk7#Kk7#kk", "Old$Pass93", 127,
         "not enough different characters or classes for this length"},
        {"made of predictable parts", "Horoscop1997#@", "Old$Pass93", 127,
         "based on a word, a year, symbols and capitals"},
    };
    // The predictable-parts rule builds its table and binds its library calls once, before the
    // scan: that first call saves the registers on the stack, and a new thread's registers
    // still hold what this test computed last (its own digests of the secrets).
    {
        PolicyParams warm;
        reset_params(&warm);
        warm.quality.predictable_bits = 48;
        EXPECT_NE(check_quality(&warm.quality, "Warmup1999!", nullptr, nullptr), nullptr);
    }
    long blocks = 0;
    for (const CheckCase &c : cases) {
        SCOPED_TRACE(c.why);
        params_.quality.max = c.max;
        // The predictable-parts rule only where its own reason is expected.
        params_.quality.predictable_bits =
            c.reason != nullptr && std::strstr(c.reason, "based on a word,") != nullptr ? 48 : 0;
        Secrets secrets;
        secrets.add_password(c.password, "the password");
        secrets.add_password(std::string(c.password).substr(0, 8), "the cut password");
        secrets.add_password(c.old, "the old password");
        secrets.add_byte_map(c.password, "the password");
        const AccountInfo account{"srv\\mallory", "Mallory Q", ""};
        const char *reason = "(not run)";
        const std::string found = run_scanned([&] {
            reason = check_quality(&params_.quality, c.password, c.old, &account);
        });
        EXPECT_STREQ(reason, c.reason);
        EXPECT_EQ(found, "");
        blocks += static_cast<long>(blocks_scanned);

        // The same check through indexes of the lists, built and freed outside the scan:
        // they hold the lists' lines, which are no secrets.
        const QualityParams &q = params_.quality;
        ListIndexHandle words(build_list_index(ListKind::word_list, q.wordlist));
        ListIndexHandle deny(build_list_index(ListKind::deny_list, q.denylist));
        const ListIndexes lists{words.get(), deny.get()};
        const char *indexed = "(not run)";
        const std::string found_indexed = run_scanned([&] {
            indexed = check_quality_indexed(&q, &lists, c.password, c.old, &account);
        });
        EXPECT_STREQ(indexed, c.reason);
        EXPECT_EQ(found_indexed, "");
    }
    EXPECT_GT(blocks, 0) << "the scan saw no released memory";
}

// A random source that hands out a known draw, so that the scan knows what to look for.
unsigned char known_draw[24];
bool known_random(unsigned char *buffer, std::size_t length) {
    if (length > sizeof known_draw)
        return false;
    std::memcpy(buffer, known_draw, length);
    return true;
}

TEST_F(WipeScan, GeneratorLeavesNoDrawOrPassphraseBehind) {
    std::mt19937 random(20261222);
    for (int bits : {24, 26, 31, 52, 81, 85, 136}) {
        SCOPED_TRACE("random_bits " + std::to_string(bits));
        for (unsigned char &byte : known_draw)
            byte = static_cast<unsigned char>(0x80 | random());  // no text byte: nothing else looks like it
        params_.quality.random_bits = bits;
        Secrets secrets;
        secrets.add(std::string(reinterpret_cast<char *>(known_draw), sizeof known_draw), "the random draw");
        char *passphrase = nullptr;
        const std::string found = run_scanned([&] {
            passphrase = generate_passphrase(&params_.quality, known_random);
        });
        ASSERT_NE(passphrase, nullptr);
        // Looked for afterwards too: any 8 bytes of it span a separator, so they are its own.
        secrets.add(passphrase, "the passphrase", 8);
        char *other = nullptr;
        const std::string again = run_scanned([&] {
            other = generate_passphrase(&params_.quality, known_random);
        });
        EXPECT_STREQ(other, passphrase);
        wipe_and_free(other);
        wipe_and_free(passphrase);
        EXPECT_EQ(found, "");
        EXPECT_EQ(again, "");
    }
}

// The scan itself works: a block freed unwiped, or a stack left holding a secret, is found.
TEST_F(WipeScan, TheScanFindsWhatIsLeft) {
    Secrets secrets;
    secrets.add("Zq8#unwiped!", "the planted text");
    const std::string heap = run_scanned([] {
        // Through volatile pointers, so that the compiler keeps the block.
        void *(*volatile allocate)(std::size_t) = std::malloc;
        void (*volatile release)(void *) = std::free;
        char *block = static_cast<char *>(allocate(64));
        std::strcpy(block + 10, "Zq8#unwiped!");
        release(block);
    });
    EXPECT_NE(heap.find("the planted text in a freed block"), std::string::npos) << heap;
    if (under_valgrind())
        return;
    const std::string stack = run_scanned([] {
        char local[32];
        std::strcpy(local, "Zq8#unwiped!");
        asm volatile("" : : "r"(local) : "memory");  // the text must reach the stack
    });
    EXPECT_NE(stack.find("the planted text on the stack"), std::string::npos) << stack;
}

}  // namespace
