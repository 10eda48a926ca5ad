// A hint to fetch memory into the cache ahead of its use, for loops whose reads miss it.
#pragma once

inline void prefetch(const void *address) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}
