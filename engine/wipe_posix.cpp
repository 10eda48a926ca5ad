/*
 * Implements the platform wiping calls with the C library's explicit_bzero and malloc_usable_size.
 */
#include <malloc.h>
#include <string.h>

#include "engine/wipe_platform.h"

void platform_secure_wipe(void *buffer, std::size_t length) { explicit_bzero(buffer, length); }

std::size_t allocation_size(void *block) { return malloc_usable_size(block); }
