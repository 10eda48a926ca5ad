/*
 * Hands out malloc memory and, in the build with hooks, counts the requests and can refuse chosen
 * ones; that state is separate for each thread.
 */
#include "engine/alloc.h"

#include <cstdlib>
#include <cstring>

char *copy_text(const char *text) {
    const std::size_t size = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(engine_alloc(size));
    if (copy != nullptr)
        std::memcpy(copy, text, size);
    return copy;
}

#ifdef TOLVANIC_NO_TEST_HOOKS
// The filter package's build: no hooks, and so no thread-local state.
void *engine_alloc(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }
#else
namespace {
thread_local long failure_countdown = -1;
thread_local long allocation_count = 0;
thread_local bool single_failure = false;
}  // namespace

void *engine_alloc(std::size_t size) {
    ++allocation_count;
    // A countdown at 0 stays there, so later requests fail too, unless single_failure moves it to
    // -1, which turns the hook off. With countdown 2, two requests succeed and the third gets
    // nullptr.
    if (failure_countdown == 0) {
        if (single_failure)
            failure_countdown = -1;
        return nullptr;
    }
    if (failure_countdown > 0)
        --failure_countdown;
    // malloc(0) may return nullptr, which callers would take for lack of memory.
    return std::malloc(size == 0 ? 1 : size);
}

void set_alloc_failure(long countdown) {
    failure_countdown = countdown;
    allocation_count = 0;
    single_failure = false;
}

void set_single_alloc_failure(long countdown) {
    // Clears single_failure, so the flag must be set after this call.
    set_alloc_failure(countdown);
    single_failure = true;
}

long engine_alloc_count() { return allocation_count; }
#endif
