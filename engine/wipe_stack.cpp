// In a file of its own: tests that record every secure_wipe link their own in place of wipe.cpp.
#include "engine/wipe.h"

// Not inlined, so that its frame lies where the finished calls' frames were.
__attribute__((noinline)) void wipe_stack_below() {
    unsigned char area[4096];
    secure_wipe(area, sizeof area);
}
