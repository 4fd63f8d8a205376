// Random bytes on Windows from the system's generator through the CNG
// calls. The algorithm provider is opened by name: the system-preferred
// generator without one (BCRYPT_USE_SYSTEM_PREFERRED_RNG) came only with
// Windows 7, after the oldest Windows the programs run on.
#include <windows.h>
#include <bcrypt.h>

#include "platform/platform.h"

int platformRandomBytes(void* out, size_t count) {
    BCRYPT_ALG_HANDLE generator = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&generator, BCRYPT_RNG_ALGORITHM, nullptr, 0))) {
        return 0;
    }
    int done = 1;
    unsigned char* bytes = static_cast<unsigned char*>(out);
    while (done && count > 0) {
        ULONG piece = count > 0x10000000u ? 0x10000000u : static_cast<ULONG>(count);
        done = BCRYPT_SUCCESS(BCryptGenRandom(generator, bytes, piece, 0));
        bytes += piece;
        count -= piece;
    }
    BCryptCloseAlgorithmProvider(generator, 0);
    return done;
}
