// Portable proleptic Gregorian calendar arithmetic on the Windows time
// records, for hosts without the Win32 conversions.
#pragma once

#include "platform/platform.h"

// Why a record is no date the Win32 conversion accepts: the first field, in
// the order year, month, day, hour, minute, second, milliseconds, that lies
// outside its range. The day of week is never looked at.
enum CalendarProblem : int {
    calendarDateValid = 0,
    calendarYearOutOfRange = 1,          // 1601 to 30827
    calendarMonthOutOfRange = 2,         // 1 to 12
    calendarDayOutOfRange = 3,           // 1 to the days of that month
    calendarHourOutOfRange = 4,          // 0 to 23
    calendarMinuteOutOfRange = 5,        // 0 to 59
    calendarSecondOutOfRange = 6,        // 0 to 59
    calendarMillisecondsOutOfRange = 7,  // 0 to 999
};
CalendarProblem calendarDateProblem(const SystemTime* time);

// Days of a month (1 to 12) of a Gregorian year; 0 for any other month.
int calendarDaysInMonth(int year, int month);

// 1 and the tick count on success; 0 for a date the Win32 conversion rejects
// (any problem above).
int calendarToFileTime(const SystemTime* time, FileTime* fileTime);

// 1 and the date that many ticks after 1601-01-01 00:00 (day of week set);
// 0 when the count is beyond what the Win32 conversion accepts.
int fileTimeToCalendar(const FileTime* fileTime, SystemTime* time);
