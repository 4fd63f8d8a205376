/*
 * Runs the badge's main function in process and checks what a web server would see: exit status,
 * standard output and standard error. The GIF after the header is decoded again and compared with
 * the template, on which the test draws the expected text itself. All input comes from the global
 * fakePlatform, which also counts what the program asked of it. The Driver fixture resets it
 * before a test, and tests that run the program repeatedly must reset it between runs. The last
 * two tests call the decision table and the clock formatter directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "badge/decision.h"
#include "badge/driver.h"
#include "tests/support/badge_fixture.h"
#include "image/bitmap_font.h"
#include "tests/support/memory_sink.h"

namespace {

// The empty line made by the second CRLF ends the CGI header. Tests cut the output at
// header.size() to get at the GIF, so this must match the program's header byte for byte.
const std::string header = "Content-type: Image/gif\r\n\r\n";

// Local time of the host, and a recorded update some days before it.
const SystemTime localNow{.wYear = 2026, .wMonth = 12, .wDayOfWeek = 2, .wDay = 22,
                          .wHour = 10, .wMinute = 30, .wSecond = 0, .wMilliseconds = 0};
const SystemTime tenDaysAgo{.wYear = 2026, .wMonth = 12, .wDayOfWeek = 6, .wDay = 12,
                            .wHour = 10, .wMinute = 30, .wSecond = 0, .wMilliseconds = 0};
// 60 days before localNow and in another month, which counts as stale; tenDaysAgo counts as fresh.
const SystemTime sixtyDaysAgo{.wYear = 2026, .wMonth = 10, .wDayOfWeek = 5, .wDay = 23,
                              .wHour = 10, .wMinute = 30, .wSecond = 0, .wMilliseconds = 0};

// Passes argv[0] and no further argument; the test of arguments calls runProgram itself.
ProgramRun runBadge(const char* programName = "/srv/www/cgi-bin/badge") {
    return runProgram(badgeMain, {programName});
}

class Driver : public ::testing::Test {
protected:
    void SetUp() override { SetUpHost(); }
    // Static so that a lambda without captures can call it to rebuild the host in the middle of a
    // test.
    static void SetUpHost() {
        resetFakePlatform();
        fakePlatform.localTime = localNow;
        // Differs from the local 10:30:00 in hours, minutes and seconds alike, so a clock taken
        // from local time could not pass as 235958.
        fakePlatform.utcTime = {.wYear = 2026, .wMonth = 12, .wDayOfWeek = 2, .wDay = 22,
                                .wHour = 23, .wMinute = 59, .wSecond = 58, .wMilliseconds = 0};
        fakePlatform.version = 0x0000000Au;  // Windows NT 10.0: the service path
    }
};

// Checks a successful run: the header, then a stream whose frames equal the
// template's with text drawn at x in the colour nearest to black.
void expectBadge(const ProgramRun& run, const char* resourceName, const char* text, int x) {
    // A failed ASSERT leaves this helper but not the test that called it, so checks after
    // expectBadge still run. The size check below also keeps the later substr within the output.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ASSERT_GT(run.out.size(), header.size());
    EXPECT_EQ(run.out.substr(0, header.size()), header);
    EXPECT_TRUE(fakePlatform.binaryMode);
    // In text mode Windows would write each line feed as CR LF, which corrupts a GIF. Binary mode
    // must therefore be on before the first byte goes out, not merely at some point in the run.
    EXPECT_EQ(fakePlatform.bytesBeforeBinaryMode, 0u);
    std::string gif = run.out.substr(header.size());
    EXPECT_EQ(gif.substr(0, 6), "GIF87a");
    // 0x3b is the GIF trailer, so the stream was finished and not cut off after some frame.
    EXPECT_EQ(gif.back(), '\x3b');

    PaletteImage* badge = decodeBytes(reinterpret_cast<const uint8_t*>(gif.data()), gif.size());
    PaletteImage* expected = decodeTemplate(resourceName);
    ASSERT_NE(badge, nullptr);
    ASSERT_NE(expected, nullptr);
    int color = nearestColor(expected, 0, 0, 0);
    EXPECT_EQ(color, 0);
    // The text goes into the first frame alone. The frames after it are compared with the
    // untouched template, so text drawn on a later frame would fail.
    drawString(expected, &builtinFont, x, 47, text, color);
    int frames = 0;
    // The loop runs on while either chain has a frame left, and the ASSERT then catches the
    // shorter one. Stopping at the end of one chain would hide surplus frames in the other.
    for (PaletteImage *a = badge, *b = expected; a || b; a = a->next, b = b->next, frames++) {
        ASSERT_TRUE(a && b) << "frame counts differ at " << frames;
        EXPECT_TRUE(samePixels(a, b)) << resourceName << " frame " << frames << " text " << text;
        EXPECT_EQ(a->left, b->left);
        EXPECT_EQ(a->top, b->top);
        EXPECT_EQ(a->delay, b->delay);
    }
    EXPECT_EQ(frames, 17);
}

// The host is left as the fixture made it, with no update recorded. The zero counters show that
// the answer was reached without binding to the service or opening the device.
TEST_F(Driver, NoUpdateRecordedIsNotInstalledAndNeverProbes) {
    expectBadge(runBadge(), "#103", "(Not installed here)", 6);
    EXPECT_EQ(fakePlatform.calls, 0);
    EXPECT_EQ(fakePlatform.bindingsMade, 0);
    EXPECT_EQ(fakePlatform.devicesOpened, 0);
}

TEST_F(Driver, StaleDefinitionsAskForAnUpdateAndNeverProbe) {
    recordUpdate(sixtyDaysAgo);
    fakePlatform.reply = 1;  // an enabled scanner must not make it protected
    expectBadge(runBadge(), "#103", "Update now", 30);
    EXPECT_EQ(fakePlatform.calls, 0);
    EXPECT_EQ(fakePlatform.bindingsMade, 0);
}

TEST_F(Driver, FreshButNoServiceBindingIsNotRunning) {
    recordUpdate(tenDaysAgo);
    // The binding itself fails, so no call can be made. A binding that works but whose call fails
    // leads to "(Not enabled here)" instead.
    fakePlatform.bindingStatus = 1722;
    expectBadge(runBadge(), "#103", "(Not running here)", 8);
}

TEST_F(Driver, FreshButNoScannerDeviceIsNotRunning) {
    recordUpdate(tenDaysAgo);
    fakePlatform.version = 0xC0000A04u;  // Windows 95 family: the device path
    fakePlatform.devicePresent = false;
    expectBadge(runBadge(), "#103", "(Not running here)", 8);
}

TEST_F(Driver, FreshButScanningNotEnabledIsNotEnabled) {
    // The first three replies arrive by a successful call but are not 1. The last pairs the
    // enabling reply 1 with a failed call: the status must win over the reply.
    struct Case { int32_t reply; long callStatus; } cases[] = {{2, 0}, {0, 0}, {-1, 0}, {1, 1726}};
    for (auto c : cases) {
        // Resets the counters too; without it the check for exactly one call would fail from the
        // second case on.
        SetUp();
        recordUpdate(tenDaysAgo);
        fakePlatform.reply = c.reply;
        fakePlatform.callStatus = c.callStatus;
        expectBadge(runBadge(), "#103", "(Not enabled here)", 10);
        EXPECT_EQ(fakePlatform.calls, 1) << c.reply;
    }
}

TEST_F(Driver, FreshAndEnabledIsProtectedWithUpdateMonthAndUtcClock) {
    recordUpdate(tenDaysAgo);
    fakePlatform.reply = 1;
    // Local time is 22:10; the clock digits must come from UTC.
    expectBadge(runBadge(), "#102", "Updated: 12/26 235958", 3);
}

TEST_F(Driver, EnabledDeviceReplyIsProtected) {
    // The year 2000 checks that month and year keep their leading zeros: January 2000 must print
    // as 01/00. The fake's current date is 5 days later, so the update is fresh.
    recordUpdate({.wYear = 2000, .wMonth = 1, .wDayOfWeek = 0, .wDay = 15,
                  .wHour = 0, .wMinute = 0, .wSecond = 0, .wMilliseconds = 0});
    fakePlatform.localTime = {.wYear = 2000, .wMonth = 1, .wDayOfWeek = 0, .wDay = 20,
                              .wHour = 0, .wMinute = 0, .wSecond = 0, .wMilliseconds = 0};
    fakePlatform.utcTime = {.wYear = 2000, .wMonth = 1, .wDayOfWeek = 0, .wDay = 20,
                            .wHour = 0, .wMinute = 0, .wSecond = 0, .wMilliseconds = 0};
    // Just the high bit is set, which is enough to choose the device path. The device's reply 7
    // then counts as enabled, although a service reply other than 1 would not.
    fakePlatform.version = 0x80000000u;
    fakePlatform.devicePresent = true;
    fakePlatform.deviceReply = 7;
    expectBadge(runBadge(), "#102", "Updated: 01/00 000000", 3);
}

// The badge reads no argument but argv[0] and no environment variable: a
// query string, which web servers also pass as arguments when it has no
// "=", and the CGI variables change no byte of its answer.
TEST_F(Driver, ArgumentsAndQueryStringLeaveTheBadgeUnchanged) {
    auto protectedHost = [] {
        SetUpHost();
        recordUpdate(tenDaysAgo);
        fakePlatform.reply = 1;
    };
    protectedHost();
    // The baseline for all the argument lists below. It is a copy of the run's result, so the
    // resets that follow do not touch it.
    const ProgramRun plain = runBadge();
    ASSERT_EQ(plain.status, 0);
    const std::vector<std::vector<std::string>> argumentLists = {
        {"json"}, {"--json"}, {"a", "b"}, {"%20", ""}, {"--help"}};
    for (const auto& arguments : argumentLists) {
        SCOPED_TRACE(arguments[0]);
        protectedHost();
        fakeSetEnvironment("GATEWAY_INTERFACE", "CGI/1.1");
        // The query string repeats the first argument, as a web server would hand over both for a
        // query without "=".
        fakeSetEnvironment("QUERY_STRING", arguments[0]);
        fakeSetEnvironment("REMOTE_ADDR", "192.0.2.7");
        std::vector<std::string> words = {"/srv/www/cgi-bin/badge"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        const ProgramRun run = runProgram(badgeMain, words);
        EXPECT_EQ(run.status, plain.status);
        EXPECT_EQ(run.out, plain.out);
        EXPECT_EQ(run.err, "");
        // Stricter than equal output: a program that read a variable and then ignored it would
        // fail here.
        EXPECT_EQ(fakePlatform.environmentReads, 0);
        EXPECT_EQ(fakePlatform.accountReads, 0);
        // Its argv[0] is ANSI-code-page text on Windows, looked up as it is.
        EXPECT_FALSE(fakePlatform.moduleNamesUtf8);
    }
}

TEST_F(Driver, MissingTemplateWritesOnlyTheErrorLine) {
    struct Case { const char* hidden; bool fresh; const char* error; } cases[] = {
        {"#102", true, "ERROR! - cannot read LUMBRAE.GIF!"},
        {"#103", false, "ERROR! - cannot read LUMBRAX.GIF!"},
    };
    for (auto c : cases) {
        SetUp();
        // Freshness together with reply 1 selects #102; the untouched host selects #103. Hiding
        // the template that is not selected would not provoke the error.
        if (c.fresh) {
            recordUpdate(tenDaysAgo);
            fakePlatform.reply = 1;
        }
        fakePlatform.hiddenResource = c.hidden;
        ProgramRun run = runBadge();
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.error);
        // Empty output means that the template is read before the header is sent. Otherwise the
        // server would already have the start of a successful response when the error appears.
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(Driver, UndecodableTemplateWritesOnlyTheErrorLine) {
    fakePlatform.replacedResource = "#103";
    // The bytes open with the GIF signature and the resource is found, so the failure has to come
    // from decoding. It must be reported just like a missing template.
    fakePlatform.replacementBytes = {'G', 'I', 'F', '8', '9', 'a', 111, 0, 58, 0, 0x80, 0, 0};
    ProgramRun run = runBadge();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "ERROR! - cannot read LUMBRAX.GIF!");
    EXPECT_EQ(run.out, "");
}

TEST_F(Driver, TextColourIsTheUsedEntryNearestToBlack) {
    // A template whose base frame never uses entry 0: entry 1 (dark grey) is
    // the nearest used colour and must carry the text.
    PaletteImage* base = createImage(111, 58);
    base->colorCount = 3;
    // Entry 0 is exact black and would win if unused entries were considered. Among the used ones,
    // entry 1 is at squared distance 3 x 40 x 40 = 4800 from black, far nearer than entry 2.
    const int rgb[3][3] = {{0, 0, 0}, {40, 40, 40}, {250, 250, 250}};
    for (int i = 0; i < 3; i++) {
        base->red[i] = rgb[i][0];
        base->green[i] = rgb[i][1];
        base->blue[i] = rgb[i][2];
    }
    for (int x = 0; x < 111; x++)
        for (int y = 0; y < 58; y++) setPixel(base, x, y, y < 5 ? 1 : 2);
    std::vector<uint8_t> bytes = writer_test::writeToBytes(base);

    fakePlatform.replacedResource = "#103";
    fakePlatform.replacementBytes = bytes;
    ProgramRun run = runBadge();
    ASSERT_EQ(run.status, 0) << run.err;
    std::string gif = run.out.substr(header.size());
    PaletteImage* badge = decodeBytes(reinterpret_cast<const uint8_t*>(gif.data()), gif.size());
    ASSERT_NE(badge, nullptr);
    PaletteImage* expected = decodeBytes(bytes.data(), bytes.size());
    // Colour 1 is written out instead of asking nearestColor, because a wrong answer from that
    // function would otherwise appear on both sides and cancel out.
    drawString(expected, &builtinFont, 6, 47, "(Not installed here)", 1);
    EXPECT_TRUE(samePixels(badge, expected));
    // This pixel, at 9,49, is entry 2 in the template. The check shows that text was really drawn,
    // which the comparison above would miss if drawString drew nothing.
    EXPECT_EQ(getPixel(badge, 6 + 3, 47 + 2), 1);  // a pixel of the "(" glyph
}

// Standard output that stops taking bytes (the web server went away, or
// the descriptor is closed) must not end as a success.
TEST_F(Driver, ResponseNotWrittenWholeEndsWithFailureStatus) {
    const size_t whole = runBadge().out.size();
    ASSERT_GT(whole, header.size());
    // The cuts fall before the first byte, inside the 27-byte header, exactly between header and
    // image, in the middle, and one byte before the end. The last two are the ones a check of the
    // header alone would miss.
    for (size_t capacity : {size_t{0}, size_t{10}, header.size(), whole / 2, whole - 1}) {
        SetUp();
        fakePlatform.stdoutCapacity = capacity;
        ProgramRun run = runBadge();
        EXPECT_EQ(run.status, 1) << "stdout took " << capacity << " of " << whole;
        EXPECT_EQ(run.err, "");
    }
    SetUp();
    // The boundary case: room for exactly the whole response is a success, so the failures above
    // come from the missing bytes and not from having a limit.
    fakePlatform.stdoutCapacity = whole;
    EXPECT_EQ(runBadge().status, 0);
}

// The whole response, header and animation, goes out in one write: through
// a pipe every write wakes the web server.
TEST_F(Driver, ResponseGoesOutInOneWrite) {
    ProgramRun run = runBadge();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fakePlatform.stdoutWrites, 1);
    EXPECT_EQ(run.out.substr(0, header.size()), header);
}

// A template whose badge is larger than the response buffer: the response
// is gathered whole in memory and goes out in one write, and a write that
// is not taken whole still ends the run with the failure status.
TEST_F(Driver, ResponseLargerThanItsBufferGoesOutWholeInOneWrite) {
    // One frame of 160,000 pixels. Filled with noise it hardly compresses, which makes the encoded
    // file large.
    PaletteImage* base = createImage(400, 400);
    ASSERT_NE(base, nullptr);
    base->colorCount = 256;
    for (int i = 0; i < 256; i++) {
        base->red[i] = i;
        base->green[i] = 255 - i;
        base->blue[i] = i / 2;
    }
    uint32_t noise = 1;
    for (int x = 0; x < 400; x++)
        for (int y = 0; y < 400; y++) {
            // A fixed seed gives the same picture in each run, and unsigned overflow wraps by
            // definition. The top byte is a valid index into the 256 colours: the first step gives
            // 1103527590, whose top byte is 65.
            noise = noise * 1103515245u + 12345u;
            setPixel(base, x, y, static_cast<int>(noise >> 24));
        }
    std::vector<uint8_t> bytes = writer_test::writeToBytes(base);
    releaseChain(base);

    fakePlatform.replacedResource = "#103";
    fakePlatform.replacementBytes = bytes;
    ProgramRun run = runBadge();
    ASSERT_EQ(run.status, 0) << run.err;
    // 3 << 16 is 196,608 bytes. The check guards the test's own premise: if the noise compressed
    // well, the large response would not be exercised.
    ASSERT_GT(run.out.size(), size_t{3} << 16);
    EXPECT_EQ(fakePlatform.stdoutWrites, 1);
    EXPECT_EQ(run.out.substr(0, header.size()), header);
    std::string gif = run.out.substr(header.size());
    PaletteImage* badge = decodeBytes(reinterpret_cast<const uint8_t*>(gif.data()), gif.size());
    ASSERT_NE(badge, nullptr);
    PaletteImage* expected = decodeBytes(bytes.data(), bytes.size());
    ASSERT_NE(expected, nullptr);
    drawString(expected, &builtinFont, 6, 47, "(Not installed here)", nearestColor(expected, 0, 0, 0));
    EXPECT_TRUE(samePixels(badge, expected));
    EXPECT_EQ(badge->next, nullptr);
    const size_t whole = run.out.size();

    // 65,536 bytes stop well inside the response, and whole - 1 leaves out just its last byte.
    for (size_t capacity : {size_t{1} << 16, whole - 1}) {
        SetUp();
        // SetUp has dropped the replacement, so it is put back before each run. With the ordinary
        // template the response would have another length.
        fakePlatform.replacedResource = "#103";
        fakePlatform.replacementBytes = bytes;
        fakePlatform.stdoutCapacity = capacity;
        EXPECT_EQ(runBadge().status, 1) << "stdout took " << capacity << " of " << whole;
    }
}

// A product of the other width keeps its key in the other registry view.
TEST_F(Driver, UpdateRecordedOnlyInTheOtherRegistryViewIsFound) {
    recordUpdate(tenDaysAgo);
    fakePlatform.keyPresent = false;
    // The key is absent from the first view and present in the other, so the full protected badge
    // shows that the search went on after the first miss.
    fakePlatform.otherViewKeyPresent = true;
    fakePlatform.reply = 1;
    expectBadge(runBadge(), "#102", "Updated: 12/26 235958", 3);
}

// Calls chooseBadge without a host, including combinations that the probes would not produce, such
// as a scanner enabled though nothing is installed. Absence outranks staleness, staleness outranks
// the scanner's answers, and a nonzero enabled outranks running being 0.
TEST(ChooseBadge, FirstMatchingRowWins) {
    struct Case {
        int present, fresh, running, enabled;
        const char* resource;
        const char* text;
        int x;
    } cases[] = {
        {1, 1, 1, 1, "#102", nullptr, 3},
        {1, 1, 0, 5, "#102", nullptr, 3},  // a nonzero device reply counts as enabled
        {0, 0, 0, 0, "#103", "(Not installed here)", 6},
        {0, 0, 1, 1, "#103", "(Not installed here)", 6},
        {1, 0, 1, 1, "#103", "Update now", 30},
        {1, 1, 0, 0, "#103", "(Not running here)", 8},
        {1, 1, 1, 0, "#103", "(Not enabled here)", 10},
    };
    for (auto c : cases) {
        BadgeChoice choice = chooseBadge(c.present, c.fresh, c.running, c.enabled);
        EXPECT_STREQ(choice.resourceName, c.resource);
        if (c.text) {
            EXPECT_STREQ(choice.text, c.text);
            EXPECT_STREQ(choice.errorText, "ERROR! - cannot read LUMBRAX.GIF!");
        } else {
            // A null text tells the caller that there is no fixed wording; the driver then draws
            // the update month and the clock in its place.
            EXPECT_EQ(choice.text, nullptr);
            EXPECT_STREQ(choice.errorText, "ERROR! - cannot read LUMBRAE.GIF!");
        }
        EXPECT_EQ(choice.x, c.x);
    }
}

TEST(FormatClock, SixDigitsOfUtcTime) {
    // The middle case has 999 milliseconds at second 5 and expects 142305, so the fraction is
    // dropped and not rounded up to 06. The others check leading zeros and the last second of the
    // day.
    struct Case { SystemTime utc; const char* digits; } cases[] = {
        {{.wYear = 2026, .wMonth = 1, .wDayOfWeek = 0, .wDay = 1,
          .wHour = 0, .wMinute = 0, .wSecond = 0, .wMilliseconds = 0}, "000000"},
        {{.wYear = 2026, .wMonth = 1, .wDayOfWeek = 0, .wDay = 1,
          .wHour = 14, .wMinute = 23, .wSecond = 5, .wMilliseconds = 999}, "142305"},
        {{.wYear = 2026, .wMonth = 1, .wDayOfWeek = 0, .wDay = 1,
          .wHour = 23, .wMinute = 59, .wSecond = 59, .wMilliseconds = 0}, "235959"},
    };
    for (auto c : cases) {
        resetFakePlatform();
        fakePlatform.utcTime = c.utc;
        // Local time would print as 090909, which is none of the expected values.
        fakePlatform.localTime = {.wYear = 2026, .wMonth = 1, .wDayOfWeek = 0, .wDay = 1,
                                  .wHour = 9, .wMinute = 9, .wSecond = 9, .wMilliseconds = 0};
        // The buffer starts full of X so that formatClock has to write the terminator itself: six
        // digits without one would read as 000000X.
        char out[8] = "XXXXXXX";
        formatClock(out);
        EXPECT_STREQ(out, c.digits);
    }
}

}  // namespace
