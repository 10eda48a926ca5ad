/*
 * Fills the caller's buffer through repeated getrandom calls, or reports failure.
 */
#include <sys/random.h>

#include <cerrno>

#include "engine/passphrase.h"

// The kernel's CSPRNG.
bool system_random(unsigned char *buffer, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        ssize_t got = getrandom(buffer + done, length - done, 0);
        if (got < 0) {
            // A signal interrupted the call before any byte came, so ask again.
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}
