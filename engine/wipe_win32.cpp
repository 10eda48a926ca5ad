/*
 * Implements the platform wiping calls with SecureZeroMemory and the C runtime's _msize.
 */
#include <malloc.h>
#include <windows.h>

#include "engine/wipe_platform.h"

void platform_secure_wipe(void *buffer, std::size_t length) { SecureZeroMemory(buffer, length); }

std::size_t allocation_size(void *block) {
    const std::size_t size = _msize(block);
    // _msize reports failure as -1; as 0 it makes secure_wipe return without writing.
    return size == static_cast<std::size_t>(-1) ? 0 : size;
}
