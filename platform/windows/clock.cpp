// Clocks and calendar conversions through the Win32 time services.
#include <windows.h>

#include <cstring>

#include "platform/platform.h"

static_assert(sizeof(SystemTime) == sizeof(SYSTEMTIME), "SystemTime mirrors SYSTEMTIME");
static_assert(sizeof(FileTime) == sizeof(FILETIME), "FileTime mirrors FILETIME");

namespace {

SYSTEMTIME toWin32(const SystemTime* time) {
    SYSTEMTIME converted;
    std::memcpy(&converted, time, sizeof converted);
    return converted;
}

void fromWin32(const SYSTEMTIME& time, SystemTime* out) { std::memcpy(out, &time, sizeof *out); }

}  // namespace

void platformLocalTime(SystemTime* time) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    fromWin32(now, time);
}

void platformUtcTime(SystemTime* time) {
    SYSTEMTIME now;
    GetSystemTime(&now);
    fromWin32(now, time);
}

int platformSystemTimeToFileTime(const SystemTime* time, FileTime* fileTime) {
    SYSTEMTIME in = toWin32(time);
    FILETIME out{};
    if (!SystemTimeToFileTime(&in, &out)) return 0;
    fileTime->dwLowDateTime = out.dwLowDateTime;
    fileTime->dwHighDateTime = out.dwHighDateTime;
    return 1;
}

int platformFileTimeToSystemTime(const FileTime* fileTime, SystemTime* time) {
    FILETIME in{fileTime->dwLowDateTime, fileTime->dwHighDateTime};
    SYSTEMTIME out;
    if (!FileTimeToSystemTime(&in, &out)) return 0;
    fromWin32(out, time);
    return 1;
}
