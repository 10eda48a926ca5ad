#include <windows.h>
#include <wincrypt.h>

#include <cstring>

#include "engine/passphrase.h"

// A verify-only context of the default provider: no key container, no user interface.
static_assert((CRYPT_VERIFYCONTEXT | CRYPT_SILENT) == 0xF0000040);

// The cryptographic provider: acquired for this one draw and released on every path.
bool system_random(unsigned char *buffer, std::size_t length) {
    if (length > 0xFFFFFFFFu)
        return false;
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL,
                              CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
        return false;
    std::memset(buffer, 0, length);
    const BOOL drawn = CryptGenRandom(provider, static_cast<DWORD>(length), buffer);
    CryptReleaseContext(provider, 0);
    return drawn != FALSE;
}
