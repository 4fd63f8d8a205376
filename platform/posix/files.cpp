// Files on POSIX: one replaced whole (written under a temporary name in the
// same directory, then renamed over the target, which rename(2) does in one
// step for every reader), a small one read with what the system says of its
// owner and mode, one removed, and the program's own path.
#include <fcntl.h>
#include <sys/stat.h>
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
    // Readable by every account whatever the umask: the collector or the web
    // server reading the file runs as another account than its writer.
    if (fchmod(descriptor, 0644) != 0 ||
        !writeAll(descriptor, static_cast<const char*>(bytes), count)) {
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

// The program's file is what /proc/self/exe links to (Linux); its owner is
// the other account a grant may come from.
int platformProgramPath(char* out, size_t capacity) {
    if (capacity == 0) return 0;
    ssize_t length = readlink("/proc/self/exe", out, capacity);
    if (length <= 0 || static_cast<size_t>(length) >= capacity) return 0;
    out[length] = '\0';
    return 1;
}

namespace {

int ownerTrusted(uid_t owner) {
    if (owner == 0) return 1;
    struct stat program {};
    return stat("/proc/self/exe", &program) == 0 && program.st_uid == owner;
}

}  // namespace

int platformReadSmallFile(const char* path, void* buffer, size_t capacity, size_t* size,
                          PlatformFileFacts* facts, char* reason, size_t reasonCapacity) {
    *facts = PlatformFileFacts{};
    *size = 0;
    if (reasonCapacity > 0) reason[0] = '\0';
    // O_NOFOLLOW: a link is not the file an administrator wrote; O_NONBLOCK:
    // a pipe put there must not hold the request.
    int descriptor = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        int error = errno;
        struct stat seen {};
        if (lstat(path, &seen) == 0) {
            facts->found = 1;
            // A link's own mode and owner say nothing of what it points at.
            if (S_ISLNK(seen.st_mode)) return 0;
            facts->regular = S_ISREG(seen.st_mode);
            facts->size = facts->regular ? static_cast<uint64_t>(seen.st_size) : 0;
            facts->ownerTrusted = ownerTrusted(seen.st_uid);
            facts->othersMayWrite = (seen.st_mode & (S_IWGRP | S_IWOTH)) != 0;
            return failed(reason, reasonCapacity, "open", path, error);
        } else if (error != ENOENT && error != ENOTDIR) {
            facts->found = 1;
            return failed(reason, reasonCapacity, "open", path, error);
        }
        return 0;
    }
    struct stat seen {};
    if (fstat(descriptor, &seen) != 0) {
        int error = errno;
        close(descriptor);
        facts->found = 1;
        return failed(reason, reasonCapacity, "examine", path, error);
    }
    facts->found = 1;
    facts->regular = S_ISREG(seen.st_mode);
    facts->size = facts->regular ? static_cast<uint64_t>(seen.st_size) : 0;
    facts->ownerTrusted = ownerTrusted(seen.st_uid);
    facts->othersMayWrite = (seen.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (!facts->regular || facts->size > capacity) {
        close(descriptor);
        return 0;
    }
    // At most capacity bytes, also when the file grew since fstat.
    size_t got = 0;
    while (got < capacity) {
        ssize_t piece = read(descriptor, static_cast<char*>(buffer) + got, capacity - got);
        if (piece < 0 && errno == EINTR) continue;
        if (piece < 0) {
            int error = errno;
            close(descriptor);
            return failed(reason, reasonCapacity, "read", path, error);
        }
        if (piece == 0) break;
        got += static_cast<size_t>(piece);
    }
    char more;
    ssize_t extra = got == capacity ? read(descriptor, &more, 1) : 0;
    close(descriptor);
    if (extra > 0) {
        facts->size = capacity + 1;
        return 0;
    }
    facts->size = got;
    *size = got;
    return 1;
}

int platformRemoveFile(const char* path, char* reason, size_t reasonCapacity) {
    if (unlink(path) == 0 || errno == ENOENT) return 1;
    return failed(reason, reasonCapacity, "remove", path, errno);
}
