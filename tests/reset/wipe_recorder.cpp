#include "wipe_recorder.h"

#include "engine/wipe.h"

namespace {
std::vector<WipeRecord> &records() {
    static std::vector<WipeRecord> r;
    return r;
}
}  // namespace

// Takes the place of the engine's: the same zeros, through a volatile pointer so that they
// stay, and a record of each call.
void secure_wipe(void *buffer, std::size_t length) {
    if (buffer == nullptr || length == 0) return;
    volatile unsigned char *p = static_cast<volatile unsigned char *>(buffer);
    for (std::size_t i = 0; i < length; ++i) p[i] = 0;
    records().push_back({static_cast<const unsigned char *>(buffer), length});
}

const std::vector<WipeRecord> &wipes() { return records(); }
void clear_wipes() { records().clear(); }

bool was_wiped(const void *address, std::size_t length) {
    return was_wiped_since(address, length, 0);
}

bool was_wiped_since(const void *address, std::size_t length, std::size_t since) {
    const auto *start = static_cast<const unsigned char *>(address);
    for (std::size_t i = since; i < records().size(); ++i) {
        const WipeRecord &w = records()[i];
        if (w.address <= start && start + length <= w.address + w.length) return true;
    }
    return false;
}
