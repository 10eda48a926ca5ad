// The set-up every fuzz target shares: libFuzzer calls this once, before the first run.
#include "fuzz/fuzz_support.h"

namespace fuzz {

// Replaced by a target's own definition where it has one.
__attribute__((weak)) void prepare_scratch_directory() {}

}  // namespace fuzz

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::enter_scratch_directory();
    fuzz::prepare_scratch_directory();
    return 0;
}
