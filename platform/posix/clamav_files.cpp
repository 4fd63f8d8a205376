// The files ClamAV is asked through on POSIX: clamd.conf and the database
// headers read without ever blocking, the database folder listed, and the
// build times converted to local time.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

const char defaultClamdConfig[] = "/etc/clamav/clamd.conf";

PlatformFileType typeOf(mode_t mode) {
    if (S_ISREG(mode)) return fileTypeRegular;
    if (S_ISDIR(mode)) return fileTypeDirectory;
    if (S_ISFIFO(mode)) return fileTypeFifo;
    return fileTypeOther;
}

// Reads until capacity is filled or the file ends; 0 on a read error. A
// file read up to the size fstat gave needs no further read to find its
// end (one that grew meanwhile is taken at that size); one whose size says
// 0 is read to its end, as some file systems give no size.
int readUpTo(int descriptor, uint8_t* buffer, size_t capacity, uint64_t size, size_t* total) {
    *total = 0;
    if (size > 0 && size < capacity) capacity = static_cast<size_t>(size);
    while (*total < capacity) {
        ssize_t got = read(descriptor, buffer + *total, capacity - *total);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return 0;
        if (got == 0) break;
        *total += static_cast<size_t>(got);
    }
    return 1;
}

}  // namespace

PlatformProduct platformProduct() { return productClamav; }

const char* platformClamdConfigPath() {
    const char* named = std::getenv("BADGE_CLAMD_CONF");
    return named && *named ? named : defaultClamdConfig;
}

namespace {

// The first bytes of what descriptor names, when it is a regular file.
int readOpened(int descriptor, uint8_t* buffer, size_t capacity, PlatformFileRead* result) {
    if (descriptor < 0) {
        result->error = errno;
        return 0;
    }
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
        result->error = errno;
        close(descriptor);
        return 0;
    }
    result->type = typeOf(status.st_mode);
    if (result->type != fileTypeRegular) {
        close(descriptor);
        return 0;
    }
    result->fileSize = static_cast<uint64_t>(status.st_size);
    int read = readUpTo(descriptor, buffer, capacity, result->fileSize, &result->bytesRead);
    if (!read) result->error = errno;
    close(descriptor);
    return read;
}

// O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one.
const int readFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

}  // namespace

int platformReadFileStart(const char* path, uint8_t* buffer, size_t capacity,
                          PlatformFileRead* result) {
    *result = PlatformFileRead{};
    return readOpened(open(path, readFlags), buffer, capacity, result);
}

int platformReadFolderFileStart(PlatformHandle folder, const char* name, uint8_t* buffer,
                                size_t capacity, PlatformFileRead* result) {
    *result = PlatformFileRead{};
    if (!folder || std::strchr(name, '/')) {
        result->error = EINVAL;
        return 0;
    }
    return readOpened(openat(dirfd(static_cast<DIR*>(folder)), name, readFlags), buffer, capacity,
                      result);
}

PlatformHandle platformOpenFolder(const char* path, int* error) {
    DIR* folder = opendir(path);
    *error = folder ? 0 : errno;
    return folder;
}

int platformNextFolderName(PlatformHandle folder, char* name, size_t capacity) {
    if (!folder || capacity == 0) return 0;
    while (struct dirent* entry = readdir(static_cast<DIR*>(folder))) {
        size_t length = std::strlen(entry->d_name);
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (length >= capacity) continue;
        std::memcpy(name, entry->d_name, length + 1);
        return 1;
    }
    return 0;
}

void platformCloseFolder(PlatformHandle folder) {
    if (folder) closedir(static_cast<DIR*>(folder));
}

int platformUnixTimeToLocalTime(int64_t seconds, SystemTime* local) {
    time_t when = static_cast<time_t>(seconds);
    if (static_cast<int64_t>(when) != seconds) return 0;
    // No tzset here: platformLocalTime reads the zone on every request, and
    // each call would look at /etc/localtime once more.
    struct tm parts {};
    if (!localtime_r(&when, &parts)) return 0;
    if (parts.tm_year + 1900 < 1601 || parts.tm_year + 1900 > 30827) return 0;
    local->wYear = static_cast<uint16_t>(parts.tm_year + 1900);
    local->wMonth = static_cast<uint16_t>(parts.tm_mon + 1);
    local->wDayOfWeek = static_cast<uint16_t>(parts.tm_wday);
    local->wDay = static_cast<uint16_t>(parts.tm_mday);
    local->wHour = static_cast<uint16_t>(parts.tm_hour);
    local->wMinute = static_cast<uint16_t>(parts.tm_min);
    local->wSecond = static_cast<uint16_t>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
    local->wMilliseconds = 0;
    return 1;
}
