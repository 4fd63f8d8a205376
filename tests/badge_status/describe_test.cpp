/*
 * Pins the exact wording and numbers that describe.h gives for status codes, time differences,
 * UTF-16 text, bytes, calendar fields and registry views. The tests call the functions directly
 * with tables of inputs and expected results, and need no fake platform or order. Most rows sit on
 * a limit, such as one tick short of an hour, half a surrogate pair or the largest value of a
 * field.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "badge_status/describe.h"

namespace {

// A number without a known meaning is still printed, only without the brackets, and
// statusMeaning() returns null for it.
TEST(DescribeStatus, KnownNumbersHaveTheirMeaning) {
    const struct {
        long status;
        const char* text;
    } cases[] = {
        {0, "status 0 (success)"},
        {2, "status 2 (not found)"},
        {5, "status 5 (access denied)"},
        {234, "status 234 (more data than the buffer holds)"},
        {1722, "status 1722 (the RPC server is unavailable)"},
        {1753, "status 1753 (no service listens at the endpoint)"},
        {1818, "status 1818 (the call was cancelled)"},
        {1999, "status 1999"},
        {-1, "status -1"},
    };
    for (const auto& c : cases) EXPECT_EQ(describeStatus(c.status), c.text);
    EXPECT_EQ(statusMeaning(1999), nullptr);
}

TEST(DescribeAge, WholeDaysAndHoursOfTheDifference) {
    // A FileTime counts steps of 100 nanoseconds, so an hour is 3600 * 10,000,000 of them.
    const uint64_t hour = 36000000000ull;
    // Parts of an hour are dropped, never rounded up. With ahead set, the difference was taken the
    // wrong way round and has wrapped below zero: 0 - 36 * hour has to be negated again to give 36
    // hours, which is 1 day and 12 hours. The last row is the largest whole number of hours in 64
    // bits, 21350398 days and 5 hours.
    const struct {
        uint64_t ticks;
        int ahead;
        uint64_t days;
        int hours;
    } cases[] = {
        {0, 0, 0, 0},
        {hour - 1, 0, 0, 0},
        {hour, 0, 0, 1},
        {25 * hour, 0, 1, 1},
        {46 * 24 * hour - 1, 0, 45, 23},
        {46 * 24 * hour, 0, 46, 0},
        {0 - 36 * hour, 1, 1, 12},     // ahead: the difference has wrapped
        {0 - (hour - 1), 1, 0, 0},
        {0xFFFFFFFFFFFFFFFFull / hour * hour, 0, 0xFFFFFFFFFFFFFFFFull / hour / 24,
         static_cast<int>(0xFFFFFFFFFFFFFFFFull / hour % 24)},
    };
    for (const auto& c : cases) {
        // FileTime holds the low 32 bits first, then the high ones.
        FileTime difference{static_cast<uint32_t>(c.ticks), static_cast<uint32_t>(c.ticks >> 32)};
        Age age = ageOf(&difference, c.ahead);
        EXPECT_EQ(age.days, c.days) << c.ticks;
        EXPECT_EQ(age.hours, c.hours) << c.ticks;
        EXPECT_EQ(age.ahead, c.ahead) << c.ticks;
    }
}

TEST(DescribeText, WideTextBecomesUtf8) {
    const struct {
        std::u16string wide;
        std::string utf8;
    } cases[] = {
        {u"ncalrpc:[Kestosvc]", "ncalrpc:[Kestosvc]"},
        {u"", ""},
        {u"caf\u00e9", "caf\xc3\xa9"},
        {u"\u20ac", "\xe2\x82\xac"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},
        {std::u16string(1, char16_t(0xD83D)) + u"x", "\xef\xbf\xbdx"},  // high surrogate alone
        {std::u16string(1, char16_t(0xDE00)), "\xef\xbf\xbd"},         // low surrogate alone
        {std::u16string(1, char16_t(0xD83D)), "\xef\xbf\xbd"},         // high one at the end
    };
    for (const auto& c : cases) EXPECT_EQ(utf8FromWide(c.wide.c_str()), c.utf8);
}

TEST(DescribeText, BytesDatesAndViews) {
    const uint8_t bytes[] = {0x00, 0xff, 0x0a};
    EXPECT_EQ(hexBytes(bytes, 0), "");
    EXPECT_EQ(hexBytes(bytes, 3), "00 ff 0a");

    // The longest text the fields can give, 41 characters: each number outgrows its zero padding.
    // The day of the week is not printed.
    const SystemTime largest{.wYear = 65535, .wMonth = 65535, .wDayOfWeek = 65535, .wDay = 65535, .wHour = 65535, .wMinute = 65535, .wSecond = 65535, .wMilliseconds = 65535};
    EXPECT_EQ(formatFields(&largest), "65535-65535-65535 65535:65535:65535.65535");
    const SystemTime date{.wYear = 1997, .wMonth = 7, .wDayOfWeek = 2, .wDay = 15, .wHour = 8, .wMinute = 30, .wSecond = 5, .wMilliseconds = 7};
    EXPECT_EQ(formatFields(&date), "1997-07-15 08:30:05.007");
    EXPECT_EQ(dateProblem(&date), "");
    // 2001 is not a leap year, so February ends at 28.
    const SystemTime leapDay{.wYear = 2001, .wMonth = 2, .wDay = 29};
    EXPECT_EQ(dateProblem(&leapDay), "day 29 is not within 1 to 28");
    const SystemTime late{.wYear = 2001, .wMonth = 2, .wDay = 28, .wHour = 23, .wMinute = 59, .wSecond = 59, .wMilliseconds = 1000};
    EXPECT_EQ(dateProblem(&late), "millisecond 1000 is not within 0 to 999");

    EXPECT_STREQ(viewName(registryViewNative), "native");
    EXPECT_STREQ(viewName(registryViewOther), "other");
    EXPECT_EQ(viewBits(registryViewNative), static_cast<int>(sizeof(void*) * 8));
    // One view is 32 bits and the other 64, whichever way the test itself is built.
    EXPECT_EQ(viewBits(registryViewNative) + viewBits(registryViewOther), 96);
}

}  // namespace
