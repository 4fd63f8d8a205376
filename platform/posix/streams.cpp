// Standard streams on POSIX: already binary; writes go straight to the
// descriptors, retried until every byte is out or the descriptor takes none.
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace {

int writeAll(int descriptor, const void* bytes, size_t count) {
    const char* p = static_cast<const char*>(bytes);
    while (count > 0) {
        ssize_t written = write(descriptor, p, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        // Nothing taken for a non-zero count would repeat for ever: the
        // descriptor is treated as failed, as the Windows twin does.
        if (written == 0) return 0;
        p += written;
        count -= static_cast<size_t>(written);
    }
    return 1;
}

}  // namespace

void platformSetBinaryStdout() {}

int platformWriteStdout(const void* bytes, size_t count) { return writeAll(1, bytes, count); }

int platformWriteStderr(const void* bytes, size_t count) { return writeAll(2, bytes, count); }
