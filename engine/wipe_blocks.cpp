// What is built on secure_wipe: wiping an allocation before it is freed, and the stack below
// the caller. Apart from wipe.cpp, so that test programs that record every secure_wipe can put
// their own wipe.cpp in its place and still link these.
#include <cstdlib>

#include "engine/wipe.h"
#include "engine/wipe_platform.h"

void wipe_and_free(void *text) {
    if (text == nullptr)
        return;
    secure_wipe(text, allocation_size(text));
    std::free(text);
}

// Not inlined, so that its frame lies where the finished calls' frames were.
__attribute__((noinline)) void wipe_stack_below() {
    unsigned char area[4096];
    secure_wipe(area, sizeof area);
}
