// Clocks on POSIX from the realtime clock, and the Windows calendar
// conversions from the portable calendar.
#include <time.h>

#include "platform/calendar.h"
#include "platform/platform.h"

namespace {

SystemTime fromBrokenDown(const struct tm* parts, long nanoseconds) {
    SystemTime time{};
    time.wYear = static_cast<uint16_t>(parts->tm_year + 1900);
    time.wMonth = static_cast<uint16_t>(parts->tm_mon + 1);
    time.wDayOfWeek = static_cast<uint16_t>(parts->tm_wday);
    time.wDay = static_cast<uint16_t>(parts->tm_mday);
    time.wHour = static_cast<uint16_t>(parts->tm_hour);
    time.wMinute = static_cast<uint16_t>(parts->tm_min);
    // A leap second (60) has no place in a SYSTEMTIME.
    time.wSecond = static_cast<uint16_t>(parts->tm_sec > 59 ? 59 : parts->tm_sec);
    time.wMilliseconds = static_cast<uint16_t>(nanoseconds / 1000000);
    return time;
}

// The clock read as local time or UTC; 1601-01-01 when it cannot be read,
// so callers always get a valid date.
void readClock(SystemTime* time, int local) {
    static const SystemTime epoch{.wYear = 1601, .wMonth = 1, .wDayOfWeek = 1, .wDay = 1};
    struct timespec now {};
    struct tm parts {};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
        *time = epoch;
        return;
    }
    struct tm* converted = local ? localtime_r(&now.tv_sec, &parts) : gmtime_r(&now.tv_sec, &parts);
    if (!converted || parts.tm_year + 1900 < 1601 || parts.tm_year + 1900 > 30827) {
        *time = epoch;
        return;
    }
    *time = fromBrokenDown(&parts, now.tv_nsec);
}

}  // namespace

void platformLocalTime(SystemTime* time) {
    tzset();  // localtime_r need not look at a changed TZ by itself
    readClock(time, 1);
}

void platformUtcTime(SystemTime* time) { readClock(time, 0); }

int platformSystemTimeToFileTime(const SystemTime* time, FileTime* fileTime) {
    return calendarToFileTime(time, fileTime);
}

int platformFileTimeToSystemTime(const FileTime* fileTime, SystemTime* time) {
    return fileTimeToCalendar(fileTime, time);
}
