#include "engine/wipe.h"

#ifdef _WIN32
#include <windows.h>
#endif

void secure_wipe(void *buffer, std::size_t length) {
    if (buffer == nullptr || length == 0)
        return;
#ifdef _WIN32
    SecureZeroMemory(buffer, length);
#else
    explicit_bzero(buffer, length);
#endif
}
