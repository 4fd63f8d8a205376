// Portable proleptic Gregorian calendar arithmetic on the Windows time
// records, for hosts without the Win32 conversions.
#pragma once

#include "platform/platform.h"

// 1 and the tick count on success; 0 for a date the Win32 conversion rejects
// (month outside 1-12, day outside the month, hour >= 24, minute or second
// >= 60, milliseconds >= 1000; the day of week is ignored).
int calendarToFileTime(const SystemTime* time, FileTime* fileTime);

// 1 and the date that many ticks after 1601-01-01 00:00 (day of week set);
// 0 when the count is beyond what the Win32 conversion accepts.
int fileTimeToCalendar(const FileTime* fileTime, SystemTime* time);
