#include "engine/alloc.h"

#include <cstdlib>

namespace {
thread_local long failure_countdown = -1;
thread_local long allocation_count = 0;
}  // namespace

void *engine_alloc(std::size_t size) {
    ++allocation_count;
    if (failure_countdown == 0)
        return nullptr;
    if (failure_countdown > 0)
        --failure_countdown;
    return std::malloc(size == 0 ? 1 : size);
}

void set_alloc_failure(long countdown) {
    failure_countdown = countdown;
    allocation_count = 0;
}

long engine_alloc_count() { return allocation_count; }
