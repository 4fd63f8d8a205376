/*
 * Checks the conversion between calendar dates and 64-bit tick counts, where a tick is 100
 * nanoseconds and zero is the start of 1601. A table of known pairs is converted in both
 * directions, and further tests cover refused dates, month lengths, the largest convertible count
 * and the loss of fractions of a millisecond. The last test walks day by day through five
 * centuries, feeding each result back into the opposite conversion. The two small helpers join and
 * split the 32-bit halves of a FileTime so that the tests can work with plain 64-bit numbers.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/calendar.h"

namespace {

uint64_t ticksOf(const FileTime& time) {
    // The high half is widened before the shift, because shifting a 32-bit value by 32 places is
    // undefined.
    return static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

FileTime fileTimeOf(uint64_t ticks) {
    // The first cast keeps only the low 32 bits, and the braces rely on the low half being the
    // first member. 116444736000000000, the start of 1970, splits into low 0xD53E8000 and high
    // 0x019DB1DE.
    return {static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
}

// Each pair must hold exactly in both directions, so the tick counts are whole milliseconds,
// multiples of 10000. For example, 1604-02-29 lies 3 * 365 + 31 + 28 = 1154 days after the start,
// and 1154 * 864000000000 gives 997056000000000.
struct KnownDate {
    SystemTime date;  // wDayOfWeek: Sunday 0
    uint64_t ticks;
};

// Tick values worked out independently from day counts since 1601-01-01.
const KnownDate knownDates[] = {
    {{.wYear = 1601, .wMonth = 1, .wDayOfWeek = 1, .wDay = 1,
      .wHour = 0, .wMinute = 0, .wSecond = 0, .wMilliseconds = 0}, 0},
    {{.wYear = 1601, .wMonth = 1, .wDayOfWeek = 1, .wDay = 1,
      .wHour = 0, .wMinute = 0, .wSecond = 0, .wMilliseconds = 1}, 10000},
    {{.wYear = 1601, .wMonth = 12, .wDayOfWeek = 1, .wDay = 31,
      .wHour = 23, .wMinute = 59, .wSecond = 59, .wMilliseconds = 999}, 315359999990000},
    {{.wYear = 1604, .wMonth = 2, .wDayOfWeek = 0, .wDay = 29,
      .wHour = 0, .wMinute = 0, .wSecond = 0, .wMilliseconds = 0}, 997056000000000},
    {{.wYear = 1604, .wMonth = 3, .wDayOfWeek = 1, .wDay = 1,
      .wHour = 0, .wMinute = 0, .wSecond = 0, .wMilliseconds = 0}, 997920000000000},
    {{.wYear = 1700, .wMonth = 2, .wDayOfWeek = 0, .wDay = 28,
      .wHour = 23, .wMinute = 59, .wSecond = 59, .wMilliseconds = 999}, 31292351999990000},
    {{.wYear = 1700, .wMonth = 3, .wDayOfWeek = 1, .wDay = 1,
      .wHour = 0, .wMinute = 0, .wSecond = 0, .wMilliseconds = 0}, 31292352000000000},
    {{.wYear = 1900, .wMonth = 2, .wDayOfWeek = 3, .wDay = 28,
      .wHour = 0, .wMinute = 0, .wSecond = 0, .wMilliseconds = 0}, 94404960000000000},
    {{.wYear = 1900, .wMonth = 3, .wDayOfWeek = 4, .wDay = 1,
      .wHour = 0, .wMinute = 0, .wSecond = 0, .wMilliseconds = 0}, 94405824000000000},
    {{.wYear = 1970, .wMonth = 1, .wDayOfWeek = 4, .wDay = 1,
      .wHour = 0, .wMinute = 0, .wSecond = 0, .wMilliseconds = 0}, 116444736000000000},
    {{.wYear = 1997, .wMonth = 7, .wDayOfWeek = 2, .wDay = 15,
      .wHour = 8, .wMinute = 30, .wSecond = 0, .wMilliseconds = 0}, 125134290000000000},
    {{.wYear = 2000, .wMonth = 2, .wDayOfWeek = 2, .wDay = 29,
      .wHour = 12, .wMinute = 34, .wSecond = 56, .wMilliseconds = 789}, 125963012967890000},
    {{.wYear = 2004, .wMonth = 2, .wDayOfWeek = 0, .wDay = 29,
      .wHour = 0, .wMinute = 0, .wSecond = 0, .wMilliseconds = 0}, 127224864000000000},
    {{.wYear = 2004, .wMonth = 12, .wDayOfWeek = 5, .wDay = 31,
      .wHour = 0, .wMinute = 0, .wSecond = 0, .wMilliseconds = 0}, 127489248000000000},
    {{.wYear = 30827, .wMonth = 12, .wDayOfWeek = 5, .wDay = 31,
      .wHour = 23, .wMinute = 59, .wSecond = 59, .wMilliseconds = 999}, 0x7FFF35F4F06C58F0},
};

class KnownDates : public testing::TestWithParam<KnownDate> {};

TEST_P(KnownDates, ConvertBothWays) {
    const KnownDate& known = GetParam();
    SystemTime date = known.date;
    // No row of the table falls on a Saturday, so 6 is wrong for each of them and a conversion
    // that used the weekday would be noticed.
    date.wDayOfWeek = 6;  // ignored on the way in
    FileTime ticks{};
    ASSERT_EQ(calendarToFileTime(&date, &ticks), 1);
    EXPECT_EQ(ticksOf(ticks), known.ticks);
    EXPECT_EQ(calendarDateProblem(&date), calendarDateValid);

    SystemTime back{};
    // The way back starts from the table's count, not from the result above, so each direction is
    // checked on its own.
    FileTime exact = fileTimeOf(known.ticks);
    ASSERT_EQ(fileTimeToCalendar(&exact, &back), 1);
    EXPECT_EQ(back.wYear, known.date.wYear);
    EXPECT_EQ(back.wMonth, known.date.wMonth);
    EXPECT_EQ(back.wDay, known.date.wDay);
    EXPECT_EQ(back.wDayOfWeek, known.date.wDayOfWeek);
    EXPECT_EQ(back.wHour, known.date.wHour);
    EXPECT_EQ(back.wMinute, known.date.wMinute);
    EXPECT_EQ(back.wSecond, known.date.wSecond);
    EXPECT_EQ(back.wMilliseconds, known.date.wMilliseconds);
}

INSTANTIATE_TEST_SUITE_P(Calendar, KnownDates, testing::ValuesIn(knownDates));

// Fields left out of an initializer are zero, which is valid for the time of day. Rows with
// several bad fields fix the order of reporting: year comes before month, and hour before minute,
// second and milliseconds. The year rows sit just outside both ends, one millisecond before 1601
// and at the first instant of 30828.
TEST(Calendar, RejectsFieldsOutsideTheirRangeAndNamesTheFirst) {
    const struct {
        SystemTime date;
        CalendarProblem problem;
    } invalid[] = {
        {{.wYear = 2000, .wMonth = 0, .wDay = 1}, calendarMonthOutOfRange},
        {{.wYear = 2000, .wMonth = 13, .wDay = 1}, calendarMonthOutOfRange},
        {{.wYear = 2000, .wMonth = 1, .wDay = 0}, calendarDayOutOfRange},
        {{.wYear = 2000, .wMonth = 1, .wDay = 32}, calendarDayOutOfRange},
        {{.wYear = 2001, .wMonth = 2, .wDay = 29}, calendarDayOutOfRange},
        {{.wYear = 1900, .wMonth = 2, .wDay = 29}, calendarDayOutOfRange},
        {{.wYear = 1700, .wMonth = 2, .wDay = 29}, calendarDayOutOfRange},
        {{.wYear = 2000, .wMonth = 2, .wDay = 30}, calendarDayOutOfRange},
        {{.wYear = 2000, .wMonth = 4, .wDay = 31}, calendarDayOutOfRange},
        {{.wYear = 2000, .wMonth = 11, .wDay = 31}, calendarDayOutOfRange},
        {{.wYear = 2000, .wMonth = 1, .wDay = 1, .wHour = 24}, calendarHourOutOfRange},
        {{.wYear = 2000, .wMonth = 1, .wDay = 1, .wMinute = 60}, calendarMinuteOutOfRange},
        {{.wYear = 2000, .wMonth = 1, .wDay = 1, .wSecond = 60}, calendarSecondOutOfRange},
        {{.wYear = 2000, .wMonth = 1, .wDay = 1, .wMilliseconds = 1000}, calendarMillisecondsOutOfRange},
        {{.wYear = 1600, .wMonth = 12, .wDay = 31, .wHour = 23, .wMinute = 59, .wSecond = 59, .wMilliseconds = 999}, calendarYearOutOfRange},
        {{.wYear = 30828, .wMonth = 1, .wDay = 1}, calendarYearOutOfRange},
        {{.wYear = 65535, .wMonth = 65535, .wDay = 65535, .wHour = 65535, .wMinute = 65535, .wSecond = 65535, .wMilliseconds = 65535}, calendarYearOutOfRange},
        {{.wYear = 2000, .wMonth = 65535, .wDay = 65535, .wHour = 65535, .wMinute = 65535, .wSecond = 65535, .wMilliseconds = 65535}, calendarMonthOutOfRange},
        {{.wYear = 2000, .wMonth = 2, .wDay = 29, .wHour = 24, .wMinute = 60, .wSecond = 60, .wMilliseconds = 1000}, calendarHourOutOfRange},
        {{.wYear = 0, .wMonth = 0, .wDay = 0}, calendarYearOutOfRange},
    };
    for (const auto& c : invalid) {
        const SystemTime& date = c.date;
        FileTime ticks{0x12345678u, 0x9ABCDEFu};
        EXPECT_EQ(calendarToFileTime(&date, &ticks), 0)
            << date.wYear << "-" << date.wMonth << "-" << date.wDay << " " << date.wHour << ":"
            << date.wMinute << ":" << date.wSecond << "." << date.wMilliseconds;
        EXPECT_EQ(calendarDateProblem(&date), c.problem)
            << date.wYear << "-" << date.wMonth << "-" << date.wDay << " " << date.wHour << ":"
            << date.wMinute << ":" << date.wSecond << "." << date.wMilliseconds;
    }
}

// Years divisible by 100 are leap years only if 400 divides them too, hence 28 days for February
// 1900 but 29 for 2000. A month outside 1 to 12 yields 0 days.
TEST(Calendar, DaysInMonthFollowTheGregorianLeapRule) {
    const struct {
        int year;
        int month;
        int days;
    } cases[] = {{2001, 1, 31}, {2001, 2, 28}, {2004, 2, 29}, {1900, 2, 28}, {2000, 2, 29},
                 {2001, 4, 30}, {2001, 12, 31}, {2001, 0, 0},  {2001, 13, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(calendarDaysInMonth(c.year, c.month), c.days) << c.year << "-" << c.month;
    }
}

// This direction reaches further than the other: it yields dates in 30828, a year that
// calendarToFileTime refuses, so the largest count cannot make the round trip.
TEST(Calendar, ConvertsTicksUpToTheHighBitOnly) {
    // The largest count: 30828-09-14 02:48:05.477, a Thursday.
    FileTime largest = fileTimeOf(0x7FFFFFFFFFFFFFFFull);
    SystemTime date{};
    ASSERT_EQ(fileTimeToCalendar(&largest, &date), 1);
    EXPECT_EQ(date.wYear, 30828);
    EXPECT_EQ(date.wMonth, 9);
    EXPECT_EQ(date.wDay, 14);
    EXPECT_EQ(date.wDayOfWeek, 4);
    EXPECT_EQ(date.wHour, 2);
    EXPECT_EQ(date.wMinute, 48);
    EXPECT_EQ(date.wSecond, 5);
    // The last second holds 4775807 ticks, or 477.5807 milliseconds; the fraction is cut off, not
    // rounded up to 478.
    EXPECT_EQ(date.wMilliseconds, 477);

    // The first value is one past the largest accepted count, the second has all bits set.
    for (uint64_t ticks : {0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull}) {
        FileTime tooLarge = fileTimeOf(ticks);
        EXPECT_EQ(fileTimeToCalendar(&tooLarge, &date), 0);
    }
}

TEST(Calendar, DropsTicksFinerThanAMillisecond) {
    // 9999 ticks is one short of a full millisecond, so rounding to the nearest would show up as
    // 1.
    FileTime ticks = fileTimeOf(116444736000000000ull + 9999);
    SystemTime date{};
    ASSERT_EQ(fileTimeToCalendar(&ticks, &date), 1);
    EXPECT_EQ(date.wYear, 1970);
    EXPECT_EQ(date.wSecond, 0);
    EXPECT_EQ(date.wMilliseconds, 0);
}

// Every day's first instant from 1601 to past 2100 converts to a date that
// converts back to the same count, and consecutive days follow each other.
TEST(Calendar, RoundTripsEveryDayForFiveCenturies) {
    const uint64_t ticksPerDay = 864000000000ull;
    SystemTime previous{};
    // 365 * 510 is 186150 days, which ends in the year 2110 and so passes the non-leap centuries
    // 1700, 1800, 1900 and 2100 as well as the leap year 2000.
    for (uint64_t day = 0; day < 365u * 510u; day++) {
        // The offset is a whole number of milliseconds, so nothing is cut off and the count must
        // come back exactly.
        uint64_t ticks = day * ticksPerDay + 12345670000ull;  // 00:20:34.567
        FileTime in = fileTimeOf(ticks);
        SystemTime date{};
        ASSERT_EQ(fileTimeToCalendar(&in, &date), 1) << day;
        FileTime out{};
        ASSERT_EQ(calendarToFileTime(&date, &out), 1) << day;
        ASSERT_EQ(ticksOf(out), ticks) << day;
        // Day 0, 1601-01-01, was a Monday, which is 1 when Sunday is 0; hence the added one.
        ASSERT_EQ(date.wDayOfWeek, (day + 1) % 7) << day;
        // Day 0 has no predecessor to compare with. From 1601-12-31 to 1602-01-01, only the
        // nextYear case holds.
        if (day > 0) {
            bool nextDay = date.wDay == previous.wDay + 1 && date.wMonth == previous.wMonth;
            bool nextMonth = date.wDay == 1 && date.wMonth == previous.wMonth + 1 &&
                             date.wYear == previous.wYear;
            bool nextYear = date.wDay == 1 && date.wMonth == 1 && previous.wMonth == 12 &&
                            previous.wDay == 31 && date.wYear == previous.wYear + 1;
            ASSERT_TRUE(nextDay || nextMonth || nextYear) << day;
        }
        previous = date;
    }
}

}  // namespace
