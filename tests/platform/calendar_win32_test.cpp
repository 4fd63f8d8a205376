// The portable calendar (used by the POSIX stand-ins and the test fake)
// against the real Win32 conversions: over many thousands of dates, valid
// and not, both directions must accept, reject and convert alike.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "platform/calendar.h"

namespace {

SYSTEMTIME toWin32(const SystemTime& time) {
    SYSTEMTIME converted;
    converted.wYear = time.wYear;
    converted.wMonth = time.wMonth;
    converted.wDayOfWeek = time.wDayOfWeek;
    converted.wDay = time.wDay;
    converted.wHour = time.wHour;
    converted.wMinute = time.wMinute;
    converted.wSecond = time.wSecond;
    converted.wMilliseconds = time.wMilliseconds;
    return converted;
}

// A field near its valid range most of the time, anything at all sometimes,
// so that both the edges and the wild values are met.
uint16_t field(std::mt19937& random, int low, int high) {
    switch (random() % 8) {
    case 0: return static_cast<uint16_t>(random());
    case 1: return static_cast<uint16_t>(low - 1 + static_cast<int>(random() % 2) * (high - low + 2));
    default: return static_cast<uint16_t>(low + static_cast<int>(random() % (high - low + 1)));
    }
}

SystemTime randomDate(std::mt19937& random) {
    SystemTime time;
    int years[] = {1601, 1700, 1900, 2000, 2026, 2100, 30827};
    time.wYear = random() % 4 == 0 ? static_cast<uint16_t>(years[random() % 7] + random() % 3 - 1)
                                   : field(random, 1601, 30827);
    time.wMonth = field(random, 1, 12);
    time.wDayOfWeek = static_cast<uint16_t>(random());
    time.wDay = field(random, 1, 31);
    time.wHour = field(random, 0, 23);
    time.wMinute = field(random, 0, 59);
    time.wSecond = field(random, 0, 59);
    time.wMilliseconds = field(random, 0, 999);
    return time;
}

// Two places where Wine's conversion accepts what Windows documents as
// invalid and the program rejects: years after 30827, and 29 February of a
// year that is no leap year (Wine takes February's length from the leap
// year table always). They are not compared.
bool wineDiffersFromWindows(const SystemTime& date) {
    int leap = (date.wYear % 4 == 0 && date.wYear % 100 != 0) || date.wYear % 400 == 0;
    if (date.wYear > 30827) return true;
    return date.wMonth == 2 && date.wDay == 29 && !leap;
}

TEST(CalendarAgainstWin32, DatesToTicks) {
    std::mt19937 random(20261222);
    int accepted = 0;
    const int cases = 150000;
    for (int i = 0; i < cases; i++) {
        SystemTime date = randomDate(random);
        if (wineDiffersFromWindows(date)) continue;
        SYSTEMTIME win32Date = toWin32(date);
        FileTime ours{};
        FILETIME theirs{};
        int ourResult = calendarToFileTime(&date, &ours);
        int theirResult = SystemTimeToFileTime(&win32Date, &theirs) ? 1 : 0;
        ASSERT_EQ(ourResult, theirResult)
            << date.wYear << "-" << date.wMonth << "-" << date.wDay << " " << date.wHour << ":"
            << date.wMinute << ":" << date.wSecond << "." << date.wMilliseconds;
        if (ourResult) {
            accepted++;
            ASSERT_EQ(ours.dwLowDateTime, theirs.dwLowDateTime) << date.wYear << "-" << date.wMonth;
            ASSERT_EQ(ours.dwHighDateTime, theirs.dwHighDateTime) << date.wYear << "-" << date.wMonth;
        }
    }
    // Both kinds were met in numbers.
    EXPECT_GT(accepted, cases / 10);
    EXPECT_LT(accepted, cases * 9 / 10);
}

TEST(CalendarAgainstWin32, TicksToDates) {
    std::mt19937_64 random(1601);
    const int cases = 150000;
    for (int i = 0; i < cases; i++) {
        uint64_t ticks = random();
        switch (i % 4) {
        case 0: ticks &= 0x7FFFFFFFFFFFFFFFull; break;        // the whole accepted range
        case 1: ticks %= 200ull * 365 * 86400 * 10000000; break;  // the first two centuries
        case 2: ticks = 0x7FFFFFFFFFFFFFFFull - ticks % 100000000000ull; break;  // the top
        default: break;                                        // high bit set too
        }
        FileTime ours{static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
        FILETIME theirs{ours.dwLowDateTime, ours.dwHighDateTime};
        SystemTime ourDate{};
        SYSTEMTIME theirDate{};
        int ourResult = fileTimeToCalendar(&ours, &ourDate);
        int theirResult = FileTimeToSystemTime(&theirs, &theirDate) ? 1 : 0;
        ASSERT_EQ(ourResult, theirResult) << ticks;
        if (!ourResult) continue;
        const uint16_t ourFields[8] = {ourDate.wYear, ourDate.wMonth,  ourDate.wDayOfWeek,
                                       ourDate.wDay,  ourDate.wHour,   ourDate.wMinute,
                                       ourDate.wSecond, ourDate.wMilliseconds};
        const uint16_t theirFields[8] = {theirDate.wYear, theirDate.wMonth,  theirDate.wDayOfWeek,
                                         theirDate.wDay,  theirDate.wHour,   theirDate.wMinute,
                                         theirDate.wSecond, theirDate.wMilliseconds};
        for (int f = 0; f < 8; f++) ASSERT_EQ(ourFields[f], theirFields[f]) << ticks << " field " << f;
    }
}

}  // namespace
