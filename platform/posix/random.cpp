// Random bytes on POSIX from getrandom(2), the kernel's generator, which
// blocks only until it is first seeded at boot.
#include <sys/random.h>

#include <cerrno>

#include "platform/platform.h"

int platformRandomBytes(void* out, size_t count) {
    size_t got = 0;
    // One call gives at most 33554431 bytes; a signal may cut it short.
    while (got < count) {
        ssize_t piece = getrandom(static_cast<char*>(out) + got, count - got, 0);
        if (piece < 0 && errno == EINTR) continue;
        if (piece <= 0) return 0;
        got += static_cast<size_t>(piece);
    }
    return 1;
}
