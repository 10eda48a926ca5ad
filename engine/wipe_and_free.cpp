/*
 * Releases a heap block: its usable size is read first, while the block is still allocated.
 */
#include <cstdlib>

#include "engine/wipe.h"
#include "engine/wipe_platform.h"

void wipe_and_free(void *text) {
    if (text == nullptr)
        return;
    secure_wipe(text, allocation_size(text));
    std::free(text);
}
