// Clocks and calendar conversions through the Win32 time services.
#include <windows.h>

#include "platform/platform.h"

namespace {

// Copies field by field, so SystemTime need not share the Win32 struct's layout; fromWin32 does
// the reverse.
SYSTEMTIME toWin32(const SystemTime* time) {
    SYSTEMTIME converted;
    converted.wYear = time->wYear;
    converted.wMonth = time->wMonth;
    converted.wDayOfWeek = time->wDayOfWeek;
    converted.wDay = time->wDay;
    converted.wHour = time->wHour;
    converted.wMinute = time->wMinute;
    converted.wSecond = time->wSecond;
    converted.wMilliseconds = time->wMilliseconds;
    return converted;
}

void fromWin32(const SYSTEMTIME& time, SystemTime* out) {
    out->wYear = time.wYear;
    out->wMonth = time.wMonth;
    out->wDayOfWeek = time.wDayOfWeek;
    out->wDay = time.wDay;
    out->wHour = time.wHour;
    out->wMinute = time.wMinute;
    out->wSecond = time.wSecond;
    out->wMilliseconds = time.wMilliseconds;
}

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

// Returns 0 and leaves fileTime untouched when Win32 rejects the date, such as month 13;
// wDayOfWeek plays no part in the conversion.
int platformSystemTimeToFileTime(const SystemTime* time, FileTime* fileTime) {
    SYSTEMTIME in = toWin32(time);
    FILETIME out{};
    if (!SystemTimeToFileTime(&in, &out)) return 0;
    // The halves form one 64-bit count of 100 ns units since 1601.
    fileTime->dwLowDateTime = out.dwLowDateTime;
    fileTime->dwHighDateTime = out.dwHighDateTime;
    return 1;
}

// Win32 refuses a count of 0x8000000000000000 or more, so a high half with its top bit set returns
// 0 and time keeps its old content.
int platformFileTimeToSystemTime(const FileTime* fileTime, SystemTime* time) {
    FILETIME in{fileTime->dwLowDateTime, fileTime->dwHighDateTime};
    SYSTEMTIME out;
    if (!FileTimeToSystemTime(&in, &out)) return 0;
    fromWin32(out, time);
    return 1;
}
