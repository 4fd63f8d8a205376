#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/calendar.h"
#include "platform/fake/fake_platform.h"
#include "status/definitions.h"

namespace {

// A FileTime counts in units of 100 nanoseconds, so 10,000 ticks make a millisecond. Both
// constants are unsigned: a negative multiple needs a cast to int64_t first, or the product wraps
// to a huge positive number.
const uint64_t ticksPerSecond = 10000000ull;
const uint64_t ticksPerDay = 86400ull * ticksPerSecond;

// The registry value: the record's eight fields, little-endian.
std::vector<uint8_t> recordBytes(const SystemTime& time) { return fakeRecordBytes(time); }

// The local time shifted by a signed number of ticks.
SystemTime shifted(const SystemTime& time, int64_t ticks) {
    // The way there and back goes through the calendar functions, so month ends and leap years
    // need no handling here. Both conversions are expected to succeed; the time passed in must
    // therefore be a real date.
    FileTime fileTime{};
    EXPECT_EQ(calendarToFileTime(&time, &fileTime), 1);
    // Adding a negative shift cast to unsigned wraps modulo 2^64 and so subtracts: for -10000 the
    // sum is the old count less 10000, one millisecond earlier.
    uint64_t count = (static_cast<uint64_t>(fileTime.dwHighDateTime) << 32 | fileTime.dwLowDateTime) +
                     static_cast<uint64_t>(ticks);
    // The low half comes first in FileTime; the cast to 32 bits drops the upper half of the count.
    FileTime moved{static_cast<uint32_t>(count), static_cast<uint32_t>(count >> 32)};
    SystemTime result{};
    EXPECT_EQ(fileTimeToCalendar(&moved, &result), 1);
    return result;
}

// Makes the value readable in the native view and leaves the clock and the other view's state
// alone. A test that wants the key missing must clear keyPresent after this call, not before it.
void installValue(const std::vector<uint8_t>& bytes) {
    fakePlatform.keyPresent = true;
    fakePlatform.valuePresent = true;
    fakePlatform.value = bytes;
}

// The text buffer as the driver has it, with a marker behind the 9 bytes.
struct TextBuffer {
    // The longest text takes 8 characters and the NUL, 9 bytes in all, which leaves 7 marker bytes
    // to show a write past the end.
    char bytes[16];
    TextBuffer() { std::memset(bytes, '#', sizeof bytes); }
    // Tells whether the bytes from this index to the end still hold the marker; 0 asks that
    // nothing was written at all.
    bool untouched(size_t from) const {
        for (size_t i = from; i < sizeof bytes; i++) {
            if (bytes[i] != '#') return false;
        }
        return true;
    }
};

// Pins the local clock to 22 December 2026, 10:30:15.250, so the ages and the expected "12/26"
// texts do not depend on the day the tests run.
class Definitions : public testing::Test {
protected:
    void SetUp() override {
        resetFakePlatform();
        fakePlatform.localTime = {.wYear = 2026, .wMonth = 12, .wDayOfWeek = 2, .wDay = 22,
                                  .wHour = 10, .wMinute = 30, .wSecond = 15, .wMilliseconds = 250};
    }
};

// The age is signed: a positive one puts the stored time in the past, a negative one in the
// future.
struct AgeCase {
    const char* name;
    int64_t age;  // ticks the stored time lies before the local time
    int fresh;
};

// The rows close in on the limit from both sides: 46 days less 10,000 ticks, one millisecond, is
// fresh and 46 days exactly is stale. The long ages matter because an age can be read as a date
// counted from 1 January 1601: 365 days give 1 January 1602 and 3652 days 1 January 1611, where
// month and day look like no age at all and only the year shows that the record is old.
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
        // The reset clears what the previous row left, so the clock has to be set again before the
        // stored time is derived from it.
        resetFakePlatform();
        fakePlatform.localTime = {.wYear = 2026, .wMonth = 12, .wDayOfWeek = 2, .wDay = 22,
                                  .wHour = 10, .wMinute = 30, .wSecond = 15, .wMilliseconds = 250};
        // The sign is turned because shifted moves forward for positive ticks: an age of one day
        // becomes a shift of minus one day.
        installValue(recordBytes(shifted(fakePlatform.localTime, -c.age)));
        TextBuffer text;
        // Starts at a value the check does not report, so the 1 expected below must have been
        // written by the call.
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
    // 47 days would be past the 46-day limit, so reading the UTC clock here would turn the result
    // to 0.
    EXPECT_EQ(checkDefinitions(text.bytes, &present), 1);
}

// The text is made from the raw month and year fields, before or apart from any date check: the
// year is taken modulo 100, so 65535 gives 35, and both parts are padded to two digits but not cut
// to them.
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
        // The result is ignored, since the rows lie years apart and some are no dates; only the
        // text and the present flag count here.
        checkDefinitions(text.bytes, &present);
        EXPECT_EQ(present, 1);
        EXPECT_STREQ(text.bytes, c.text);
        // The first check wants the marker right behind the NUL, so shorter texts must not be
        // padded. The second states the fixed limit of 9 bytes for callers with a buffer of that
        // size.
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
    // Exact counts rather than equal ones: a check that opened nothing would also have opened and
    // closed alike.
    EXPECT_EQ(fakePlatform.keysOpened, 1);
    EXPECT_EQ(fakePlatform.keysClosed, 1);
    EXPECT_EQ(fakePlatform.invalidHandleUses, 0);
}

// The native registry view first; the other view only when the key is not
// found in the native one (a key that is there but refused is not looked
// for elsewhere).
TEST_F(Definitions, LooksInTheOtherRegistryViewOnlyWhenTheKeyIsNotFound) {
    // missingStatus is the status the fake gives for a native key that is not there: 2 sends the
    // check on to the other view, 5 ends the search at once.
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
        // These three must follow installValue, which marks the native key as present.
        fakePlatform.keyPresent = c.nativeKey;
        fakePlatform.missingKeyStatus = c.missingStatus;
        fakePlatform.otherViewKeyPresent = c.otherKey;
        TextBuffer text;
        int present = 7;
        // The stored time equals the local time, so a record that is found is also fresh and one
        // expected number serves for both result and flag.
        EXPECT_EQ(checkDefinitions(text.bytes, &present), c.present);
        EXPECT_EQ(present, c.present);
        EXPECT_EQ(fakePlatform.viewsAsked, c.asked);
        EXPECT_EQ(fakePlatform.keysOpened, fakePlatform.keysClosed);
    }
}

// A value longer than the 16-byte record is refused whole, not cut to size, and then counts the
// same as a missing one. A shorter value is accepted, as the next test shows.
TEST_F(Definitions, NoUsableValueIsNotPresent) {
    struct Case {
        const char* name;
        bool keyPresent;
        bool valuePresent;
        size_t length;
        // A key that was opened must be closed even when its value cannot be used; with no key
        // there is nothing to close.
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
        // The added bytes are zero and the first 16 still hold a real date, so in the 17 and 20
        // byte rows the length alone makes the value unusable.
        bytes.resize(c.length, 0);
        fakePlatform.keyPresent = c.keyPresent;
        fakePlatform.valuePresent = c.valuePresent;
        fakePlatform.value = bytes;
        TextBuffer text;
        int present = 7;
        EXPECT_EQ(checkDefinitions(text.bytes, &present), 0);
        EXPECT_EQ(present, 0);
        // Without a usable value the caller's text stays as it was, with not even a NUL written,
        // so callers must look at the present flag before they read it.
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
    // Cuts off the last two bytes, the milliseconds field, and keeps the other seven fields.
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
    // An empty value still counts as present, unlike a missing one, so text is written here while
    // the stale result comes from the zero date.
    installValue(bytes);
    TextBuffer emptyText;
    EXPECT_EQ(checkDefinitions(emptyText.bytes, &present), 0);
    EXPECT_EQ(present, 1);
    EXPECT_STREQ(emptyText.bytes, "00/00");
}

// The value's registry type is not looked at: the 16 bytes of a recent
// record read the same whether the updater stored them as binary data, a
// string, a number or a type no program defines.
TEST_F(Definitions, AnyValueTypeIsTakenAsTheRecord) {
    SystemTime recent = shifted(fakePlatform.localTime, -2 * static_cast<int64_t>(ticksPerDay));
    for (uint32_t type : {0u, 1u, 3u, 4u, 11u, 0x7FFFu}) {
        SCOPED_TRACE(type);
        installValue(recordBytes(recent));
        fakePlatform.valueType = type;
        TextBuffer text;
        int present = 0;
        EXPECT_EQ(checkDefinitions(text.bytes, &present), 1);
        EXPECT_EQ(present, 1);
    }
}

TEST_F(Definitions, InvalidStoredDateIsStale) {
    // One field out of range at a time: month 13, 30 February, hour 24, 1000 milliseconds, a year
    // before the 1601 epoch, and last a record of zeros. The two rows of 2 December lie about 20
    // days back, so they would pass as fresh if the bad hour or millisecond were carried over into
    // the next unit.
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
        // Present means that a record was read, not that it holds a date.
        EXPECT_EQ(present, 1);
    }
}

TEST_F(Definitions, InvalidLocalClockIsStale) {
    // The record is copied before the clock is spoiled, so the stored date stays valid and only
    // the local one fails to convert.
    installValue(recordBytes(fakePlatform.localTime));
    fakePlatform.localTime.wMonth = 0;
    TextBuffer text;
    int present = 0;
    EXPECT_EQ(checkDefinitions(text.bytes, &present), 0);
    EXPECT_EQ(present, 1);
}

// What the check records when given a trace, and that the trace changes
// nothing: the same result, text, present flag and registry requests as
// the run without one.
TEST_F(Definitions, TraceRecordsEachStepAndChangesNoResult) {
    const SystemTime now{.wYear = 2026, .wMonth = 12, .wDay = 22, .wHour = 10};
    const SystemTime fourDaysAgo{.wYear = 2026, .wMonth = 12, .wDay = 18, .wHour = 4};
    const SystemTime aDayAhead{.wYear = 2026, .wMonth = 12, .wDay = 23, .wHour = 10};
    const SystemTime month13{.wYear = 2026, .wMonth = 13, .wDay = 1};
    // From opens onward the fields are the expected trace, in the order the check goes through its
    // steps; a step that is not reached is expected to read 0.
    struct Case {
        const char* name;
        bool nativeKey;
        long missingStatus;
        bool otherKey;
        bool valuePresent;
        std::vector<uint8_t> value;
        SystemTime localNow;
        std::vector<RegistryOpenTrace> opens;
        int queried;
        long queryStatus;
        uint32_t valueSize;
        uint32_t bytesRead;
        int compared, storedValid, localValid, differenceTaken, inFuture, ageValid, fresh;
    };
    std::vector<uint8_t> recent = recordBytes(fourDaysAgo);
    std::vector<uint8_t> twentyBytes = recent;
    twentyBytes.resize(20);
    std::vector<uint8_t> sixBytes = recent;
    sixBytes.resize(6);
    const RegistryOpenTrace nativeFound{registryViewNative, 0};
    const RegistryOpenTrace nativeMissing{registryViewNative, 2};
    // A missing value gives query status 2 and one too long 234, both with 0 bytes read. Six bytes
    // reach only to the day of the week, so the day is 0. An invalid stored date does not stop the
    // local one from being converted, hence storedValid 0 beside localValid 1, but no difference
    // is taken. A time in the future is fresh without an age, so ageValid stays 0 there.
    const Case cases[] = {
        {"native view", true, 2, false, true, recent, now, {nativeFound}, 1, 0, 16, 16,
         1, 1, 1, 1, 0, 1, 1},
        {"other view only", false, 2, true, true, recent, now,
         {nativeMissing, {registryViewOther, 0}}, 1, 0, 16, 16, 1, 1, 1, 1, 0, 1, 1},
        {"neither view", false, 2, false, true, recent, now,
         {nativeMissing, {registryViewOther, 2}}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"native access denied", false, 5, true, true, recent, now, {{registryViewNative, 5}},
         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"no value", true, 2, false, false, recent, now, {nativeFound}, 1, 2, 16, 0,
         0, 0, 0, 0, 0, 0, 0},
        {"20 bytes", true, 2, false, true, twentyBytes, now, {nativeFound}, 1, 234, 20, 0,
         0, 0, 0, 0, 0, 0, 0},
        {"6 bytes: day 0", true, 2, false, true, sixBytes, now, {nativeFound}, 1, 0, 6, 6,
         1, 0, 1, 0, 0, 0, 0},
        {"month 13", true, 2, false, true, recordBytes(month13), now, {nativeFound}, 1, 0, 16, 16,
         1, 0, 1, 0, 0, 0, 0},
        {"local clock no date", true, 2, false, true, recent, SystemTime{.wYear = 2026},
         {nativeFound}, 1, 0, 16, 16, 1, 1, 0, 0, 0, 0, 0},
        {"a day ahead", true, 2, false, true, recordBytes(aDayAhead), now, {nativeFound}, 1, 0,
         16, 16, 1, 1, 1, 1, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both runs must start from the same host state, and the fake's record of requests must
        // start empty, or the two lists of views could not be compared.
        auto setUpHost = [&c] {
            resetFakePlatform();
            fakePlatform.keyPresent = c.nativeKey;
            fakePlatform.missingKeyStatus = c.missingStatus;
            fakePlatform.otherViewKeyPresent = c.otherKey;
            fakePlatform.valuePresent = c.valuePresent;
            fakePlatform.value = c.value;
            fakePlatform.localTime = c.localNow;
        };
        setUpHost();
        TextBuffer plainText;
        int plainPresent = 7;
        int plainFresh = checkDefinitions(plainText.bytes, &plainPresent);
        // Copied now because the next reset clears the list.
        std::vector<RegistryView> plainViews = fakePlatform.viewsAsked;

        setUpHost();
        TextBuffer text;
        int present = 7;
        DefinitionsTrace trace;
        // Every field must be set afresh: start from bytes no field would hold.
        std::memset(static_cast<void*>(&trace), 0x5A, sizeof trace);
        int fresh = checkDefinitions(text.bytes, &present, &trace);
        EXPECT_EQ(fresh, plainFresh);
        EXPECT_EQ(present, plainPresent);
        EXPECT_EQ(std::memcmp(text.bytes, plainText.bytes, sizeof text.bytes), 0);
        EXPECT_EQ(fakePlatform.viewsAsked, plainViews);
        EXPECT_EQ(fakePlatform.keysOpened, fakePlatform.keysClosed);

        EXPECT_STREQ(trace.keyPath, "SOFTWARE\\Tarvolin\\Ostrovane\\Virus Defs\\LastUpdate");
        EXPECT_STREQ(trace.valueName, "SystemTime");
        // Stops the test on a wrong count, since the loop below indexes the trace by the expected
        // number of opens.
        ASSERT_EQ(trace.opensTried, static_cast<int>(c.opens.size()));
        for (size_t i = 0; i < c.opens.size(); i++) {
            EXPECT_EQ(trace.opens[i].view, c.opens[i].view) << i;
            EXPECT_EQ(trace.opens[i].status, c.opens[i].status) << i;
        }
        EXPECT_EQ(trace.queried, c.queried);
        EXPECT_EQ(trace.queryStatus, c.queryStatus);
        EXPECT_EQ(trace.valueSize, c.valueSize);
        // Also fatal on a mismatch, because this count sets the range of bytes read from the trace
        // in the next check.
        ASSERT_EQ(trace.bytesRead, c.bytesRead);
        EXPECT_EQ(std::vector<uint8_t>(trace.record, trace.record + trace.bytesRead),
                  std::vector<uint8_t>(c.value.begin(), c.value.begin() + c.bytesRead));
        EXPECT_EQ(trace.compared, c.compared);
        EXPECT_EQ(trace.storedValid, c.storedValid);
        EXPECT_EQ(trace.localValid, c.localValid);
        EXPECT_EQ(trace.differenceTaken, c.differenceTaken);
        EXPECT_EQ(trace.inFuture, c.inFuture);
        EXPECT_EQ(trace.ageValid, c.ageValid);
        EXPECT_EQ(trace.fresh, fresh);
        EXPECT_EQ(fresh, c.fresh);
        // The two times are looked at only in rows where the check got as far as comparing them.
        if (c.compared) {
            EXPECT_EQ(std::memcmp(&trace.localNow, &c.localNow, sizeof c.localNow), 0);
            // The year is the record's first field, low byte first: 0xEA and 0x07 give 0x07EA,
            // which is 2026.
            EXPECT_EQ(trace.stored.wYear, c.value[0] | c.value[1] << 8);
        }
    }
}

// The recorded difference is now - stored: four days and six hours here,
// the 1601 date that follows from it 5 January, 06:00.
TEST_F(Definitions, TraceHoldsTheAgeAsTicksAndAs1601Date) {
    fakePlatform.localTime = {.wYear = 2026, .wMonth = 12, .wDay = 22, .wHour = 10};
    installValue(recordBytes({.wYear = 2026, .wMonth = 12, .wDay = 18, .wHour = 4}));
    TextBuffer text;
    int present = 0;
    DefinitionsTrace trace{};
    EXPECT_EQ(checkDefinitions(text.bytes, &present, &trace), 1);
    uint64_t ticks = static_cast<uint64_t>(trace.difference.dwHighDateTime) << 32 |
                     trace.difference.dwLowDateTime;
    // 3,672,000,000,000 ticks, more than 32 bits can hold, so both halves of the difference take
    // part.
    EXPECT_EQ(ticks, 4 * ticksPerDay + 6 * 3600 * ticksPerSecond);
    EXPECT_EQ(trace.sinceEpoch.wYear, 1601);
    EXPECT_EQ(trace.sinceEpoch.wMonth, 1);
    // Age zero is 1 January, so the day of the month is one more than the full days of age.
    EXPECT_EQ(trace.sinceEpoch.wDay, 5);
    EXPECT_EQ(trace.sinceEpoch.wHour, 6);
}

TEST(FileTimeDifference, SubtractsWithBorrowAndTellsOrder) {
    struct Case {
        FileTime now;
        FileTime stored;
        FileTime difference;
        int notEarlier;
    };
    // The halves are listed low first. A stored time later than now still gets a difference,
    // wrapped modulo 2^64: 3 less 10 is -7, written as 0xFFFFFFF9 and 0xFFFFFFFF, and only the
    // return value of 0 marks it. In the last row the high halves lie on either side of
    // 0x80000000, so a signed comparison would get their order wrong.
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
        // No row expects 1 in both halves, so a difference left unwritten would show.
        FileTime difference{1, 1};
        EXPECT_EQ(fileTimeDifference(&c.now, &c.stored, &difference), c.notEarlier);
        EXPECT_EQ(difference.dwLowDateTime, c.difference.dwLowDateTime);
        EXPECT_EQ(difference.dwHighDateTime, c.difference.dwHighDateTime);
    }
}

}  // namespace
