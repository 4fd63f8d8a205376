// Standard streams through the C runtime's descriptors. Standard output
// starts in text mode, also when it is a file or a pipe, and would turn
// every 0x0A byte of the badge into 0x0D 0x0A: it is switched to binary
// before the first byte.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>

#include "platform/platform.h"

namespace {

// _write takes an unsigned int count; large runs go in pieces.
const size_t largestPiece = 1u << 30;

int writeAll(int descriptor, const void* bytes, size_t count) {
    const char* p = static_cast<const char*>(bytes);
    while (count > 0) {
        unsigned piece = static_cast<unsigned>(count < largestPiece ? count : largestPiece);
        int written = _write(descriptor, p, piece);
        if (written < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        if (written == 0) return 0;
        p += written;
        count -= static_cast<size_t>(written);
    }
    return 1;
}

}  // namespace

void platformSetBinaryStdout() { _setmode(_fileno(stdout), _O_BINARY); }

int platformWriteStdout(const void* bytes, size_t count) { return writeAll(1, bytes, count); }

int platformWriteStderr(const void* bytes, size_t count) { return writeAll(2, bytes, count); }
