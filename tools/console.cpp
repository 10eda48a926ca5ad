/*
 * Reads one line through caller-supplied functions, so both platforms' hidden prompts share it.
 */
#include "tools/console.h"

#include "engine/wipe.h"

bool read_line_bytes(const std::function<bool(unsigned char &)> &read_one,
                     const std::function<void(unsigned char)> &byte) {
    bool any = false;
    for (;;) {
        unsigned char read_byte = 0;
        const bool got = read_one(read_byte);
        if (!got)
            break;
        // Set before the line feed test, so an empty line still counts as read.
        any = true;
        if (read_byte == '\n')
            break;
        byte(read_byte);
        secure_wipe(&read_byte, 1);
    }
    return any;
}
