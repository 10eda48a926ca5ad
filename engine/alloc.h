// The engine's one allocation function. Every allocation the engine makes goes through
// engine_alloc, so that tests can make the Nth of them fail and show that nothing fails open.
// What it returns is released with std::free.
#pragma once

#include <cstddef>

void *engine_alloc(std::size_t size);

// A copy of the NUL-terminated `text`, made through engine_alloc; nullptr when memory is
// lacking.
char *copy_text(const char *text);

// Test hooks, absent from the filter package's build of the engine (TOLVANIC_NO_TEST_HOOKS).
// The next `countdown` allocations on this thread succeed, the one after fails,
// and so does every later one until the hook is cleared with a negative countdown.
// engine_alloc_count() tells how many allocations were asked for since the last call of
// set_alloc_failure.
void set_alloc_failure(long countdown);
long engine_alloc_count();

// Test hook: as set_alloc_failure, but only that one allocation fails and the later ones
// succeed, so that the texts reporting the failure can be seen.
void set_single_alloc_failure(long countdown);
