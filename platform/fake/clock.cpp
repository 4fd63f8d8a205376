// The fake's clocks, set by a test, and the portable calendar's
// conversions, as the POSIX stand-in has them.
#include "platform/calendar.h"
#include "platform/fake/fake_platform.h"

void platformLocalTime(SystemTime* time) { *time = fakePlatform.localTime; }

void platformUtcTime(SystemTime* time) { *time = fakePlatform.utcTime; }

int platformSystemTimeToFileTime(const SystemTime* time, FileTime* fileTime) {
    return calendarToFileTime(time, fileTime);
}

int platformFileTimeToSystemTime(const FileTime* fileTime, SystemTime* time) {
    return fileTimeToCalendar(fileTime, time);
}
