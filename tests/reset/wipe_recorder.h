// Test programs of Renew Credential link their own secure_wipe (wipe_recorder.cpp), which
// wipes as the engine's does and records where, so that tests can show which buffers were
// wiped and when.
#pragma once

#include <cstddef>
#include <vector>

struct WipeRecord {
    const unsigned char *address;
    std::size_t length;
};

// Every wipe since the last clear_wipes().
const std::vector<WipeRecord> &wipes();
void clear_wipes();

// True when one wipe covered the whole of [address, address + length).
bool was_wiped(const void *address, std::size_t length);
// The same, counting only the wipes from the `since`-th on (wipes().size() when the buffer was
// filled): a buffer that zeroed itself when it was made has not been wiped of what it held.
bool was_wiped_since(const void *address, std::size_t length, std::size_t since);
