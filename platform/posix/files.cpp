// A file replaced whole on POSIX: written under a temporary name in the
// same directory, then renamed over the target, which rename(2) does in
// one step for every reader.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

int failed(char* reason, size_t capacity, const char* step, const std::string& name, int error) {
    std::snprintf(reason, capacity, "could not %s %s: %s", step, name.c_str(), std::strerror(error));
    return 0;
}

int writeAll(int descriptor, const char* bytes, size_t count) {
    while (count > 0) {
        ssize_t written = write(descriptor, bytes, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return 1;
}

}  // namespace

int platformReplaceFile(const char* path, const void* bytes, size_t count, char* reason,
                        size_t reasonCapacity) {
    const std::string temporary = std::string(path) + "." + std::to_string(getpid()) + ".tmp";
    // O_EXCL: never write through a name someone else put there.
    int descriptor = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor < 0) return failed(reason, reasonCapacity, "create", temporary, errno);
    if (!writeAll(descriptor, static_cast<const char*>(bytes), count)) {
        int error = errno;
        close(descriptor);
        unlink(temporary.c_str());
        return failed(reason, reasonCapacity, "write", temporary, error);
    }
    if (close(descriptor) != 0) {
        int error = errno;
        unlink(temporary.c_str());
        return failed(reason, reasonCapacity, "write", temporary, error);
    }
    if (rename(temporary.c_str(), path) != 0) {
        int error = errno;
        unlink(temporary.c_str());
        return failed(reason, reasonCapacity, "rename the new file over", path, error);
    }
    return 1;
}
