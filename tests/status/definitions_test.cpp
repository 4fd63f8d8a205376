#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/calendar.h"
#include "platform/fake/fake_platform.h"
#include "status/definitions.h"

namespace {

const uint64_t ticksPerSecond = 10000000ull;
const uint64_t ticksPerDay = 86400ull * ticksPerSecond;

// The registry value: the record's eight fields, little-endian.
std::vector<uint8_t> recordBytes(const SystemTime& time) {
    const uint16_t fields[8] = {time.wYear,   time.wMonth,  time.wDayOfWeek, time.wDay,
                                time.wHour,   time.wMinute, time.wSecond,    time.wMilliseconds};
    std::vector<uint8_t> bytes;
    for (uint16_t field : fields) {
        bytes.push_back(static_cast<uint8_t>(field));
        bytes.push_back(static_cast<uint8_t>(field >> 8));
    }
    return bytes;
}

// The local time shifted by a signed number of ticks.
SystemTime shifted(const SystemTime& time, int64_t ticks) {
    FileTime fileTime{};
    EXPECT_EQ(calendarToFileTime(&time, &fileTime), 1);
    uint64_t count = (static_cast<uint64_t>(fileTime.dwHighDateTime) << 32 | fileTime.dwLowDateTime) +
                     static_cast<uint64_t>(ticks);
    FileTime moved{static_cast<uint32_t>(count), static_cast<uint32_t>(count >> 32)};
    SystemTime result{};
    EXPECT_EQ(fileTimeToCalendar(&moved, &result), 1);
    return result;
}

void installValue(const std::vector<uint8_t>& bytes) {
    fakePlatform.keyPresent = true;
    fakePlatform.valuePresent = true;
    fakePlatform.value = bytes;
}

// The text buffer as the driver has it, with a marker behind the 9 bytes.
struct TextBuffer {
    char bytes[16];
    TextBuffer() { std::memset(bytes, '#', sizeof bytes); }
    bool untouched(size_t from) const {
        for (size_t i = from; i < sizeof bytes; i++) {
            if (bytes[i] != '#') return false;
        }
        return true;
    }
};

class Definitions : public testing::Test {
protected:
    void SetUp() override {
        resetFakePlatform();
        fakePlatform.localTime = {.wYear = 2026, .wMonth = 12, .wDayOfWeek = 2, .wDay = 22,
                                  .wHour = 10, .wMinute = 30, .wSecond = 15, .wMilliseconds = 250};
    }
};

struct AgeCase {
    const char* name;
    int64_t age;  // ticks the stored time lies before the local time
    int fresh;
};

const AgeCase ageCases[] = {
    {"equal", 0, 1},
    {"one tick old", 1, 1},
    {"thirty days 23:59:59", 30 * ticksPerDay + 86399 * ticksPerSecond, 1},
    {"thirty-one days, 1 February", 31 * ticksPerDay, 1},
    {"45 days 23:59:59", 45 * ticksPerDay + 86399 * ticksPerSecond, 1},
    {"45 days 23:59:59.999", 46 * ticksPerDay - 10000, 1},
    {"exactly 46 days", 46 * ticksPerDay, 0},
    {"46 days and a second", 46 * ticksPerDay + ticksPerSecond, 0},
    {"59 days, 1 March", 59 * ticksPerDay, 0},
    {"a year", 365 * ticksPerDay, 0},
    {"over a year", 400 * ticksPerDay, 0},
    {"ten years", 3652 * static_cast<int64_t>(ticksPerDay), 0},
    {"a minute in the future", -60 * static_cast<int64_t>(ticksPerSecond), 1},
    {"a year in the future", -365 * static_cast<int64_t>(ticksPerDay), 1},
};

TEST_F(Definitions, FreshExactlyBelow46DaysOrInTheFuture) {
    for (const AgeCase& c : ageCases) {
        SCOPED_TRACE(c.name);
        resetFakePlatform();
        fakePlatform.localTime = {.wYear = 2026, .wMonth = 12, .wDayOfWeek = 2, .wDay = 22,
                                  .wHour = 10, .wMinute = 30, .wSecond = 15, .wMilliseconds = 250};
        installValue(recordBytes(shifted(fakePlatform.localTime, -c.age)));
        TextBuffer text;
        int present = -1;
        EXPECT_EQ(checkDefinitions(text.bytes, &present), c.fresh);
        EXPECT_EQ(present, 1);
    }
}

TEST_F(Definitions, ComparesWithLocalTimeNotUtc) {
    // Three days behind local time but 47 days behind the UTC clock.
    fakePlatform.utcTime = shifted(fakePlatform.localTime, 44 * ticksPerDay);
    installValue(recordBytes(shifted(fakePlatform.localTime, -3 * static_cast<int64_t>(ticksPerDay))));
    TextBuffer text;
    int present = 0;
    EXPECT_EQ(checkDefinitions(text.bytes, &present), 1);
}

TEST_F(Definitions, WritesMonthAndTwoDigitYear) {
    struct Case {
        SystemTime stored;
        const char* text;
    };
    const Case cases[] = {
        {{.wYear = 1999, .wMonth = 12, .wDayOfWeek = 5, .wDay = 31,
          .wHour = 23, .wMinute = 59, .wSecond = 59, .wMilliseconds = 0}, "12/99"},
        {{.wYear = 2000, .wMonth = 1, .wDayOfWeek = 6, .wDay = 1,
          .wHour = 0, .wMinute = 0, .wSecond = 0, .wMilliseconds = 0}, "01/00"},
        {{.wYear = 1997, .wMonth = 7, .wDayOfWeek = 2, .wDay = 15,
          .wHour = 8, .wMinute = 30, .wSecond = 0, .wMilliseconds = 0}, "07/97"},
        {{.wYear = 2026, .wMonth = 13, .wDayOfWeek = 0, .wDay = 1,
          .wHour = 0, .wMinute = 0, .wSecond = 0, .wMilliseconds = 0}, "13/26"},          // not a date: still written
        {{.wYear = 65535, .wMonth = 65535, .wDayOfWeek = 0, .wDay = 1,
          .wHour = 0, .wMinute = 0, .wSecond = 0, .wMilliseconds = 0}, "65535/35"},   // the longest text, 8 characters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        installValue(recordBytes(c.stored));
        TextBuffer text;
        int present = 0;
        checkDefinitions(text.bytes, &present);
        EXPECT_EQ(present, 1);
        EXPECT_STREQ(text.bytes, c.text);
        EXPECT_TRUE(text.untouched(std::strlen(c.text) + 1));
        EXPECT_TRUE(text.untouched(9));
    }
}

TEST_F(Definitions, ReadsTheProductsKeyAndClosesIt) {
    installValue(recordBytes(fakePlatform.localTime));
    TextBuffer text;
    int present = 0;
    checkDefinitions(text.bytes, &present);
    EXPECT_EQ(fakePlatform.lastKeyPath, "SOFTWARE\\Tarvolin\\Ostrovane\\Virus Defs\\LastUpdate");
    EXPECT_EQ(fakePlatform.lastValueName, "SystemTime");
    EXPECT_EQ(fakePlatform.keysOpened, 1);
    EXPECT_EQ(fakePlatform.keysClosed, 1);
    EXPECT_EQ(fakePlatform.invalidHandleUses, 0);
}

// The native registry view first; the other view only when the key is not
// found in the native one (a key that is there but refused is not looked
// for elsewhere).
TEST_F(Definitions, LooksInTheOtherRegistryViewOnlyWhenTheKeyIsNotFound) {
    struct Case {
        const char* name;
        bool nativeKey;
        long missingStatus;
        bool otherKey;
        int present;
        std::vector<RegistryView> asked;
    };
    const std::vector<RegistryView> nativeOnly = {registryViewNative};
    const std::vector<RegistryView> both = {registryViewNative, registryViewOther};
    const Case cases[] = {
        {"native view", true, 2, true, 1, nativeOnly},
        {"other view only", false, 2, true, 1, both},
        {"neither view", false, 2, false, 0, both},
        {"native access denied", false, 5, true, 0, nativeOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetFakePlatform();
        fakePlatform.localTime = {.wYear = 2026, .wMonth = 12, .wDay = 22, .wHour = 10};
        installValue(recordBytes(fakePlatform.localTime));
        fakePlatform.keyPresent = c.nativeKey;
        fakePlatform.missingKeyStatus = c.missingStatus;
        fakePlatform.otherViewKeyPresent = c.otherKey;
        TextBuffer text;
        int present = 7;
        EXPECT_EQ(checkDefinitions(text.bytes, &present), c.present);
        EXPECT_EQ(present, c.present);
        EXPECT_EQ(fakePlatform.viewsAsked, c.asked);
        EXPECT_EQ(fakePlatform.keysOpened, fakePlatform.keysClosed);
    }
}

TEST_F(Definitions, NoUsableValueIsNotPresent) {
    struct Case {
        const char* name;
        bool keyPresent;
        bool valuePresent;
        size_t length;
        int keysClosed;
    };
    const Case cases[] = {
        {"no key", false, false, 16, 0},
        {"no value", true, false, 16, 1},
        {"20 bytes", true, true, 20, 1},
        {"17 bytes", true, true, 17, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetFakePlatform();
        std::vector<uint8_t> bytes = recordBytes({.wYear = 2026, .wMonth = 12, .wDayOfWeek = 2, .wDay = 22,
                                                  .wHour = 10, .wMinute = 0, .wSecond = 0, .wMilliseconds = 0});
        bytes.resize(c.length, 0);
        fakePlatform.keyPresent = c.keyPresent;
        fakePlatform.valuePresent = c.valuePresent;
        fakePlatform.value = bytes;
        TextBuffer text;
        int present = 7;
        EXPECT_EQ(checkDefinitions(text.bytes, &present), 0);
        EXPECT_EQ(present, 0);
        EXPECT_TRUE(text.untouched(0));
        EXPECT_EQ(fakePlatform.keysClosed, c.keysClosed);
        EXPECT_EQ(fakePlatform.invalidHandleUses, 0);
    }
}

TEST_F(Definitions, ShorterValueLeavesTheRestOfTheRecordZero) {
    SystemTime recent = shifted(fakePlatform.localTime, -2 * static_cast<int64_t>(ticksPerDay));
    recent.wMilliseconds = 0;

    // All but the milliseconds: a valid, recent date once the rest is zero.
    std::vector<uint8_t> bytes = recordBytes(recent);
    bytes.resize(14);
    installValue(bytes);
    TextBuffer text;
    int present = 0;
    EXPECT_EQ(checkDefinitions(text.bytes, &present), 1);
    EXPECT_EQ(present, 1);

    // Only year and month: day 0 is no date, so stale, but the text is there.
    bytes.resize(4);
    installValue(bytes);
    TextBuffer shortText;
    EXPECT_EQ(checkDefinitions(shortText.bytes, &present), 0);
    EXPECT_EQ(present, 1);
    EXPECT_STREQ(shortText.bytes, "12/26");

    // Nothing at all: year 0 and month 0.
    bytes.clear();
    installValue(bytes);
    TextBuffer emptyText;
    EXPECT_EQ(checkDefinitions(emptyText.bytes, &present), 0);
    EXPECT_EQ(present, 1);
    EXPECT_STREQ(emptyText.bytes, "00/00");
}

TEST_F(Definitions, InvalidStoredDateIsStale) {
    const SystemTime invalid[] = {
        {.wYear = 2026, .wMonth = 13, .wDayOfWeek = 0, .wDay = 1,
         .wHour = 0, .wMinute = 0, .wSecond = 0, .wMilliseconds = 0},
        {.wYear = 2026, .wMonth = 2, .wDayOfWeek = 0, .wDay = 30,
         .wHour = 0, .wMinute = 0, .wSecond = 0, .wMilliseconds = 0},
        {.wYear = 2026, .wMonth = 12, .wDayOfWeek = 0, .wDay = 2,
         .wHour = 24, .wMinute = 0, .wSecond = 0, .wMilliseconds = 0},
        {.wYear = 2026, .wMonth = 12, .wDayOfWeek = 0, .wDay = 2,
         .wHour = 22, .wMinute = 0, .wSecond = 0, .wMilliseconds = 1000},
        {.wYear = 1600, .wMonth = 12, .wDayOfWeek = 0, .wDay = 31,
         .wHour = 0, .wMinute = 0, .wSecond = 0, .wMilliseconds = 0},
        {.wYear = 0, .wMonth = 0, .wDayOfWeek = 0, .wDay = 0,
         .wHour = 0, .wMinute = 0, .wSecond = 0, .wMilliseconds = 0},
    };
    for (const SystemTime& stored : invalid) {
        installValue(recordBytes(stored));
        TextBuffer text;
        int present = 0;
        EXPECT_EQ(checkDefinitions(text.bytes, &present), 0) << stored.wYear << "-" << stored.wMonth;
        EXPECT_EQ(present, 1);
    }
}

TEST_F(Definitions, InvalidLocalClockIsStale) {
    installValue(recordBytes(fakePlatform.localTime));
    fakePlatform.localTime.wMonth = 0;
    TextBuffer text;
    int present = 0;
    EXPECT_EQ(checkDefinitions(text.bytes, &present), 0);
    EXPECT_EQ(present, 1);
}

TEST(FileTimeDifference, SubtractsWithBorrowAndTellsOrder) {
    struct Case {
        FileTime now;
        FileTime stored;
        FileTime difference;
        int notEarlier;
    };
    const Case cases[] = {
        {{5, 7}, {5, 7}, {0, 0}, 1},
        {{10, 7}, {3, 7}, {7, 0}, 1},
        {{0, 1}, {1, 0}, {0xFFFFFFFFu, 0}, 1},                     // borrow
        {{0x10, 0x20}, {0x20, 0x10}, {0xFFFFFFF0u, 0x0F}, 1},      // borrow
        {{3, 7}, {10, 7}, {0xFFFFFFF9u, 0xFFFFFFFFu}, 0},          // same high, earlier
        {{0xFFFFFFFFu, 6}, {0, 7}, {0xFFFFFFFFu, 0xFFFFFFFFu}, 0}, // lower high
        {{0, 0x80000000u}, {1, 0x7FFFFFFFu}, {0xFFFFFFFFu, 0}, 1},
    };
    for (const Case& c : cases) {
        FileTime difference{1, 1};
        EXPECT_EQ(fileTimeDifference(&c.now, &c.stored, &difference), c.notEarlier);
        EXPECT_EQ(difference.dwLowDateTime, c.difference.dwLowDateTime);
        EXPECT_EQ(difference.dwHighDateTime, c.difference.dwHighDateTime);
    }
}

}  // namespace
