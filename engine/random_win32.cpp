#include <windows.h>
#include <wincrypt.h>

#include "engine/passphrase.h"

// The cryptographic provider: acquired, drawn from and released on every path.
bool system_random(unsigned char *buffer, std::size_t length) {
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL,
                              CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
        return false;
    BOOL ok = length <= 0xFFFFFFFFu &&
              CryptGenRandom(provider, static_cast<DWORD>(length), buffer);
    CryptReleaseContext(provider, 0);
    return ok != FALSE;
}
