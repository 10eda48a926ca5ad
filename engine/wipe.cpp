// Alone in its file, so that a test program can put a recording secure_wipe in its place.
#include "engine/wipe.h"

#include "engine/wipe_platform.h"

void secure_wipe(void *buffer, std::size_t length) {
    if (buffer == nullptr || length == 0)
        return;
    platform_secure_wipe(buffer, length);
}
