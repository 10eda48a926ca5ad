// The system's part of wiping: its own non-droppable zeroing, and the size of an allocation.
#pragma once

#include <cstddef>

void platform_secure_wipe(void *buffer, std::size_t length);

// The usable size of a block that malloc returned: at least what was asked for.
std::size_t allocation_size(void *block);
