// Proleptic Gregorian calendar on the Windows time records: dates from
// 1601-01-01 00:00 on, in 100-nanosecond ticks. Accepts and rejects exactly
// what the Win32 conversions do, so every platform answers alike.
#include "platform/calendar.h"

namespace {

const uint64_t ticksPerMillisecond = 10000;
const uint64_t millisecondsPerDay = 86400000;

// Days of the 400-year, 100-year (without its leap century), 4-year and
// 1-year periods of the Gregorian cycle; 1601 starts such a cycle.
const uint64_t daysPer400Years = 146097;
const uint64_t daysPer100Years = 36524;
const uint64_t daysPer4Years = 1461;
const uint64_t daysPerYear = 365;

// The Win32 conversion takes years 1601 to 30827 only.
const int firstYear = 1601;
const int lastYear = 30827;

// 1601-01-01 was a Monday (day of week 1, Sunday being 0).
const uint64_t firstDayOfWeek = 1;

const uint16_t daysBeforeMonth[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

int isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days from 1601-01-01 to January 1 of year.
uint64_t daysBeforeYear(int year) {
    uint64_t years = static_cast<uint64_t>(year - firstYear);
    return years * daysPerYear + years / 4 - years / 100 + years / 400;
}

}  // namespace

int calendarDaysInMonth(int year, int month) {
    if (month < 1 || month > 12) return 0;
    int leap = isLeapYear(year);
    return daysBeforeMonth[leap][month] - daysBeforeMonth[leap][month - 1];
}

CalendarProblem calendarDateProblem(const SystemTime* time) {
    if (time->wYear < firstYear || time->wYear > lastYear) return calendarYearOutOfRange;
    if (time->wMonth < 1 || time->wMonth > 12) return calendarMonthOutOfRange;
    if (time->wDay < 1 || time->wDay > calendarDaysInMonth(time->wYear, time->wMonth)) {
        return calendarDayOutOfRange;
    }
    if (time->wHour >= 24) return calendarHourOutOfRange;
    if (time->wMinute >= 60) return calendarMinuteOutOfRange;
    if (time->wSecond >= 60) return calendarSecondOutOfRange;
    if (time->wMilliseconds >= 1000) return calendarMillisecondsOutOfRange;
    return calendarDateValid;
}

int calendarToFileTime(const SystemTime* time, FileTime* fileTime) {
    if (!time || !fileTime) return 0;
    if (calendarDateProblem(time) != calendarDateValid) return 0;
    int year = time->wYear;
    int month = time->wMonth;
    int leap = isLeapYear(year);

    uint64_t days = daysBeforeYear(year) + daysBeforeMonth[leap][month - 1] + (time->wDay - 1u);
    uint64_t milliseconds =
        days * millisecondsPerDay +
        ((time->wHour * 60u + time->wMinute) * 60u + time->wSecond) * 1000u + time->wMilliseconds;
    uint64_t ticks = milliseconds * ticksPerMillisecond;
    fileTime->dwLowDateTime = static_cast<uint32_t>(ticks);
    fileTime->dwHighDateTime = static_cast<uint32_t>(ticks >> 32);
    return 1;
}

int fileTimeToCalendar(const FileTime* fileTime, SystemTime* time) {
    if (!fileTime || !time) return 0;
    uint64_t ticks = (static_cast<uint64_t>(fileTime->dwHighDateTime) << 32) | fileTime->dwLowDateTime;
    if (ticks >> 63) return 0;

    uint64_t milliseconds = ticks / ticksPerMillisecond;  // finer ticks are dropped
    uint64_t days = milliseconds / millisecondsPerDay;
    uint64_t dayTime = milliseconds % millisecondsPerDay;

    uint64_t rest = days;
    uint64_t cycles = rest / daysPer400Years;
    rest %= daysPer400Years;
    uint64_t centuries = rest / daysPer100Years;
    if (centuries == 4) centuries = 3;  // the last day of a leap century
    rest -= centuries * daysPer100Years;
    uint64_t olympiads = rest / daysPer4Years;
    rest %= daysPer4Years;
    uint64_t years = rest / daysPerYear;
    if (years == 4) years = 3;  // the last day of a leap year
    rest -= years * daysPerYear;

    int year = static_cast<int>(firstYear + cycles * 400 + centuries * 100 + olympiads * 4 + years);
    int leap = isLeapYear(year);
    int month = 1;
    while (month < 12 && rest >= daysBeforeMonth[leap][month]) month++;

    time->wYear = static_cast<uint16_t>(year);
    time->wMonth = static_cast<uint16_t>(month);
    time->wDayOfWeek = static_cast<uint16_t>((days + firstDayOfWeek) % 7);
    time->wDay = static_cast<uint16_t>(rest - daysBeforeMonth[leap][month - 1] + 1);
    time->wHour = static_cast<uint16_t>(dayTime / 3600000);
    time->wMinute = static_cast<uint16_t>(dayTime / 60000 % 60);
    time->wSecond = static_cast<uint16_t>(dayTime / 1000 % 60);
    time->wMilliseconds = static_cast<uint16_t>(dayTime % 1000);
    return 1;
}
