// The machine's physical memory, in bytes (0 when the system does not say).
#pragma once

#include <cstdint>

std::uint64_t physical_memory();
