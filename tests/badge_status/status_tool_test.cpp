// badge-status against the fake platform: for every badge and both missing
// templates, the lines it prints, its JSON and its exit status; and that it
// asks the host exactly what the badge asks and decides as the badge does.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "badge/driver.h"
#include "badge_version.h"
#include "badge_status/status_report.h"
#include "image/bitmap_font.h"
#include "json_reader.h"
#include "tests/support/badge_fixture.h"

namespace {

// Stored dates are aged against this local clock, so moving it shifts the expected ages and the
// 46-day verdicts throughout the file. A record stamped 2026-12-12 10:30, for instance, reads as
// exactly 10 days 0 hours old.
const SystemTime localNow{.wYear = 2026, .wMonth = 12, .wDayOfWeek = 2, .wDay = 22, .wHour = 10, .wMinute = 30};  // Tuesday 2026-12-22 10:30
const SystemTime tenDaysAgo{.wYear = 2026, .wMonth = 12, .wDayOfWeek = 6, .wDay = 12, .wHour = 10, .wMinute = 30};
// 8 days left in October, 30 in November and 22 in December make 60 days, well past the 46 at
// which definitions turn stale.
const SystemTime sixtyDaysAgo{.wYear = 2026, .wMonth = 10, .wDayOfWeek = 5, .wDay = 23, .wHour = 10, .wMinute = 30};
// The low byte is the major version, the next byte the minor and the high word the build: 0x0A is
// 10, 0x00 is 0 and 0x4A61 is 19041. With the top bit clear, the probe goes to the service over
// local RPC.
const uint32_t windowsNt10 = 0x4A61000Au;   // 10.0, build 19041
// Low byte 0x04 and next byte 0x0A read as 4.10. The set top bit marks the Windows 95 family and
// sends the probe to the scanner device instead of the service.
const uint32_t windows98 = 0xC0000A04u;     // 4.10, high bit set
// Written with forward slashes on purpose of the expected lines: the report shows the same path
// with backslashes, as "\srv\www\cgi-bin\badge-status", and says the module was found by that
// name.
const char programName[] = "/srv/www/cgi-bin/badge-status";
const std::string cgiHeader = "Content-type: Image/gif\r\n\r\n";

// Runs main with argv[0] programName and the given options.
ProgramRun runMain(int (*entry)(int, char**), std::vector<std::string> options) {
    // The vector is taken by value, so putting the program name in front leaves the caller's list
    // as it was. The case tables can therefore pass their options straight in.
    options.insert(options.begin(), programName);
    return runProgram(entry, options);
}

// Splits at each newline and drops the newline itself. A closing newline adds no empty last line:
// "a\nb\n" gives "a" and "b", while "a\n\nb" keeps the empty line in the middle. Empty text gives
// an empty vector.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // Text after the last newline still counts as a line. Here end becomes the text's size, so
        // start moves past it and the loop stops.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Every expected line is printed, in this order (other lines may lie
// between them); no printed line starts with one of the absent prefixes.
void expectLines(const std::string& out, const std::vector<std::string>& expected,
                 const std::vector<std::string>& absent) {
    std::vector<std::string> lines = linesOf(out);
    // First line still open to a match. It only moves forward, which is what enforces the order of
    // the expected lines.
    size_t at = 0;
    for (const std::string& want : expected) {
        size_t found = at;
        while (found < lines.size() && lines[found] != want) found++;
        EXPECT_LT(found, lines.size()) << "missing or out of order: " << want << "\nin:\n" << out;
        // Stepping past the match means a line expected twice has to be printed twice. After a
        // miss the position stays put, so the later expected lines are still searched for and one
        // missing line doesn't make them all fail.
        if (found < lines.size()) at = found + 1;
    }
    for (const std::string& prefix : absent) {
        for (const std::string& line : lines) {
            // With start position 0, rfind can match only at the beginning of the line. The prefix
            // "device" thus rejects "device reply: ..." but lets "scanner: not running, the device
            // could not be opened" pass.
            EXPECT_NE(line.rfind(prefix, 0), 0u) << "unexpected: " << line;
        }
    }
    // back() on an empty string is undefined, so the check has to stop here first. The ASSERT
    // leaves only this helper; the calling test goes on.
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
}

std::string bits(RegistryView view) {
    int native = sizeof(void*) == 8 ? 64 : 32;
    // 96 is 64 + 32, so subtracting the native width gives the other one: 96 - 64 = 32 in a 64-bit
    // build, 96 - 32 = 64 in a 32-bit build. The expected lines thus suit whichever width the test
    // is built for.
    int width = view == registryViewNative ? native : 96 - native;
    return std::to_string(width) + "-bit";
}

// Reads the size from the embedded template table, so the expected byte counts follow the
// templates when these are replaced. A name that isn't in the table gives 0.
uint32_t templateSize(const char* resourceName) {
    for (int i = 0; i < embeddedTemplateCount; i++) {
        // One side is made a std::string so that the characters are compared, not the two
        // pointers.
        if (std::string(embeddedTemplates[i].resourceName) == resourceName) {
            return embeddedTemplates[i].size;
        }
    }
    return 0;
}

// Both templates are expected to have the same frame and loop counts; only the size depends on the
// resource. Replacing a template with one of another frame count means changing this line and the
// numbers in JsonCarriesWhatTheLinesSay.
std::string foundLine(const char* resourceName) {
    return "template found: " + std::to_string(templateSize(resourceName)) +
           " bytes, 17 frames, loop count 29285";
}

// Gives a host on which nothing is recorded, which the report calls not installed. The reset wipes
// whatever was set before, so a case must call this first and make its own changes afterwards.
void baseHost() {
    resetFakePlatform();
    fakePlatform.localTime = localNow;
    // Set well apart from the local clock so that the two can't be confused. The protected badge's
    // text, "Updated: 12/26 235958", carries this clock's 23:59:58, while ages are measured from
    // the local 10:30.
    fakePlatform.utcTime = {.wYear = 2026, .wMonth = 12, .wDayOfWeek = 2, .wDay = 22, .wHour = 23, .wMinute = 59, .wSecond = 58};
    fakePlatform.version = windowsNt10;
}

// The record has to be written after baseHost, whose reset would otherwise remove it. Cases then
// change single settings on top, such as the version, the reply or the presence of the key.
void hostWith(const SystemTime& stored) {
    baseHost();
    recordUpdate(stored);
}

struct HostCase {
    const char* name;
    // A function rather than a finished state, because checkCase builds the same host afresh
    // before each of its three runs.
    std::function<void()> setUp;
    // 0 for a protected badge, 1 for a warning and 2 when the template can't be used, whichever
    // badge was decided.
    int exitStatus;
    // The first three are compared as true or false, enabled as a number. A service reply of 1
    // gives 1 and a device reply of 7 gives 7, while a service reply of 2 or a failed call gives
    // 0. A failed call still leaves running at 1; only a missing binding or device makes it 0.
    int present, fresh, running, enabled;
    // Whole lines, in printed order.
    std::vector<std::string> lines;
    // Only the beginnings of lines, used to show that a step was skipped.
    std::vector<std::string> absent;
};

// The badge, run on the same host, draws what the report decided: the
// report's template with its status text at its x, or, when the report
// says the template is missing, only the error line.
void expectBadgeAgrees(const ProgramRun& badge, const JsonValue& decision, int exitStatus) {
    // The field must exist in every report. It holds JSON null when the template was found, so a
    // null pointer here means the report has lost the field, not that nothing is missing.
    const JsonValue* missing = decision.at("missing");
    ASSERT_NE(missing, nullptr);
    // Without a template the badge exits with 1 and writes nothing to standard output, not even
    // the CGI header. The tool uses 2 for the same host, so the two exit statuses are not meant to
    // be equal.
    if (exitStatus == statusExitTemplateMissing) {
        EXPECT_EQ(badge.status, 1);
        EXPECT_EQ(badge.out, "");
        // The report quotes the badge's error line, so the search includes both quotation marks.
        // That makes it an exact match of the whole line: any extra character the badge wrote, a
        // trailing newline included, would fail it.
        EXPECT_NE(missing->text.find("\"" + badge.err + "\""), std::string::npos) << badge.err;
        return;
    }
    // A warning badge is still a successful run, so 0 is expected here for report statuses 0 and 1
    // alike.
    ASSERT_EQ(badge.status, 0) << badge.err;
    // Must hold before the header is cut off below, since substr throws when its start lies past
    // the end of the text.
    ASSERT_EQ(badge.out.substr(0, cgiHeader.size()), cgiHeader);
    std::string gif = badge.out.substr(cgiHeader.size());
    // The image goes in as pointer and length, because GIF data may contain zero bytes that would
    // end a C string early.
    PaletteImage* drawn = decodeBytes(reinterpret_cast<const uint8_t*>(gif.data()), gif.size());
    // The expected picture is rebuilt from the report alone: its resource name picks the template,
    // and its x and status text are drawn on it in the palette colour nearest to black. A wrong
    // field in the report therefore shows up as differing pixels.
    PaletteImage* expected = decodeTemplate(decision.at("resource")->text.c_str());
    ASSERT_NE(drawn, nullptr);
    ASSERT_NE(expected, nullptr);
    drawString(expected, &builtinFont, static_cast<int>(decision.at("x")->numberValue), 47,
               decision.at("statusText")->text.c_str(), nearestColor(expected, 0, 0, 0));
    // Pixels are compared rather than GIF bytes, so the two sides need not come from the same
    // encoding.
    EXPECT_TRUE(samePixels(drawn, expected));
}

// Runs one host three times, as text report, JSON report and badge, and checks them against the
// table and against one another. Each run starts from a fresh setUp so that neither output nor
// recorded requests carry over from the run before.
void checkCase(const HostCase& c) {
    SCOPED_TRACE(c.name);
    c.setUp();
    ProgramRun text = runMain(statusMain, {});
    // Taken before the next setUp, whose reset would discard the recorded requests. This copy is
    // the yardstick for both the JSON run and the badge.
    HostRequests toolAsked = hostRequests();
    EXPECT_EQ(text.status, c.exitStatus);
    // The tool reports its findings on standard output alone, even when it exits with 1 or 2.
    EXPECT_EQ(text.err, "");
    expectLines(text.out, c.lines, c.absent);
    EXPECT_EQ(linesOf(text.out).back(), "exit status: " + std::to_string(c.exitStatus));

    c.setUp();
    ProgramRun json = runMain(statusMain, {"--json"});
    EXPECT_EQ(json.status, c.exitStatus);
    // The output format must not change what is probed.
    EXPECT_EQ(hostRequests(), toolAsked);
    bool ok = false;
    JsonValue report = readJson(json.out, &ok);
    // Everything below looks fields up in the parsed report, so there is no point in going on with
    // text that isn't valid JSON.
    ASSERT_TRUE(ok) << json.out;
    EXPECT_EQ(json.out.back(), '\n');
    // The first newline being the last character proves that the whole object sits on one line.
    EXPECT_EQ(json.out.find('\n'), json.out.size() - 1) << "one line";
    EXPECT_EQ(report.at("exitStatus")->numberValue, c.exitStatus);
    EXPECT_EQ(report.at("definitions.present")->flag, c.present != 0);
    EXPECT_EQ(report.at("definitions.fresh")->flag, c.fresh != 0);
    EXPECT_EQ(report.at("scanner.running")->flag, c.running != 0);
    // Compared as a number and not as a flag, since the device's reply is passed on unchanged, for
    // example 7.
    EXPECT_EQ(report.at("scanner.enabled")->numberValue, c.enabled);
    // The version word only as the probe read it, which it does only when fresh.
    EXPECT_EQ(report.at("scanner.asked")->flag, c.fresh != 0);
    EXPECT_EQ(report.at("scanner.versionWord")->kind == JsonValue::null, c.fresh == 0);
    const JsonValue* decision = report.at("decision");
    ASSERT_NE(decision, nullptr);
    // The JSON says what the lines say.
    expectLines(text.out,
                {"scanner: " + report.at("scanner.verdict")->text,
                 "badge: " + decision->at("badge")->text,
                 "status text: " + decision->at("statusText")->text},
                {});
    // Depends on the exit status and not on the badge: a protected host without its template has
    // all four state values set and still reports false here.
    EXPECT_EQ(decision->at("templateFound")->flag, c.exitStatus != statusExitTemplateMissing);

    c.setUp();
    // argv takes pointers to writable characters, which the constant programName can't supply. The
    // text must stay equal to programName, or the badge and the tool would look for their
    // templates under different module names.
    char badgeName[] = "/srv/www/cgi-bin/badge-status";
    char* badgeArgv[] = {badgeName, nullptr};
    int badgeStatus = badgeMain(1, badgeArgv);
    // badgeMain is called directly, so its output is gathered here from the fake platform into the
    // same form that runProgram returns.
    ProgramRun badge{badgeStatus, fakePlatform.standardOutput, fakePlatform.standardError};
    // Guards both directions: a probe added to the tool alone, or a step dropped from it, makes
    // the requests differ even when the verdict stays the same.
    EXPECT_EQ(hostRequests(), toolAsked) << "the badge asks the host what the report asks";
    expectBadgeAgrees(badge, *decision, c.exitStatus);
}

class StatusTool : public testing::Test {
protected:
    // Runs once per test, not once per table row. The loops below therefore call baseHost again,
    // directly or through a case's setUp.
    void SetUp() override { baseHost(); }
};

// One full report, line for line: fresh definitions and an enabled scanner
// behind the service.
TEST_F(StatusTool, ProtectedHostReportsEveryStep) {
    recordUpdate(tenDaysAgo);
    fakePlatform.reply = 1;
    ProgramRun run = runMain(statusMain, {});
    EXPECT_EQ(run.status, statusExitProtected);
    EXPECT_EQ(run.err, "");
    // The value bytes are eight 16-bit words, low byte first: ea 07 is 0x07EA, 2026; then month
    // 12, weekday 6, day 12, hour 10 and minute 30 (1e), with seconds and milliseconds 0.
    std::vector<std::string> expected = {
        "account: IUSR",
        "product: the Windows scanner (registry record, device or service)",
        "registry key: HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvolin\\Ostrovane\\Virus Defs\\LastUpdate",
        "open in the native registry view (" + bits(registryViewNative) + "): status 0 (success)",
        "query of value SystemTime: status 0 (success)",
        "value size: 16 bytes of type REG_BINARY",
        "value bytes: ea 07 0c 00 06 00 0c 00 0a 00 1e 00 00 00 00 00",
        "stored date: 2026-12-12 10:30:00.000",
        "local clock: 2026-12-22 10:30:00.000",
        "age: 10 days 0 hours",
        "definitions: fresh, less than 46 days old",
        "version word: 0x4a61000a, Windows NT 10.0 build 19041",
        "scanner path: the scanner service over local RPC",
        "compose string binding: status 0 (success)",
        "string binding: ncalrpc:[Kestosvc]",
        "binding from the string binding: status 0 (success)",
        "call of operation 0 with command 1: status 0 (success)",
        "service reply: 1",
        "reply code: 1, scanning enabled",
        "unbind: status 0 (success)",
        "scanner: running, scanning enabled",
        "badge: protected",
        "status text: Updated: 12/26 235958",
        "template: resource #102 of type GIF, the protected template",
        "template module: \"\\srv\\www\\cgi-bin\\badge-status\", found by that name",
        foundLine("#102"),
        "exit status: 0",
    };
    // Unlike expectLines, this compares the complete list, so an added, dropped or reordered line
    // fails. A change to the report's wording has to be made here as well as in the tables.
    EXPECT_EQ(linesOf(run.out), expected);
}

TEST_F(StatusTool, EachBadgeGivesItsLinesAndExitStatus) {
    // The view's width depends on the build, so these two beginnings are put together at run time
    // and each case adds the status it expects.
    const std::string native = "open in the native registry view (" + bits(registryViewNative) + ")";
    const std::string other = "open in the other registry view (" + bits(registryViewOther) + ")";
    // After the set-up, the five numbers are exit status, present, fresh, running and enabled, in
    // HostCase's order. "1, 1, 1, 1, 0" is thus a warning from a running scanner that isn't
    // enabled. A host that is not fresh has 0 for the last two, because the scanner isn't asked at
    // all.
    const HostCase cases[] = {
        {"protected through the service",
         [] { hostWith(tenDaysAgo); fakePlatform.reply = 1; },
         0, 1, 1, 1, 1,
         {native + ": status 0 (success)", "definitions: fresh, less than 46 days old",
          "service reply: 1", "scanner: running, scanning enabled", "badge: protected",
          "status text: Updated: 12/26 235958", foundLine("#102")},
         {"device"}},
        {"protected through the device",
         [] {
             // The device counterpart of the case above. A reply of 7 counts as enabled here,
             // whereas the service path accepts only 1, and the absent prefixes show that no RPC
             // step was tried.
             hostWith(tenDaysAgo);
             fakePlatform.version = windows98;
             fakePlatform.devicePresent = true;
             fakePlatform.deviceReply = 7;
         },
         0, 1, 1, 1, 7,
         {"version word: 0xc0000a04, Windows 95 family 4.10", "scanner path: the scanner device",
          "device \\\\.\\KESTO: opened",
          "device request with control code 2: succeeded, 4 bytes returned",
          "device reply: 0x00000007 (7)", "scanner: running, scanning enabled",
          "badge: protected", "status text: Updated: 12/26 235958"},
         {"string binding", "call of operation"}},
        {"not installed",
         [] { baseHost(); },
         1, 0, 0, 0, 0,
         {native + ": status 2 (not found)", other + ": status 2 (not found)",
          "query of value SystemTime: not made, as the key did not open",
          "definitions: no update time recorded",
          "scanner: not asked, as the definitions are not fresh", "badge: warning",
          "status text: (Not installed here)",
          "template: resource #103 of type GIF, the warning template", foundLine("#103")},
         {"value size", "stored date", "local clock", "age", "version word", "scanner path",
          "compose", "call"}},
        {"update now",
         [] { hostWith(sixtyDaysAgo); fakePlatform.reply = 1; },
         1, 1, 0, 0, 0,
         {"stored date: 2026-10-23 10:30:00.000", "age: 60 days 0 hours",
          "definitions: stale, 46 days old or older",
          "scanner: not asked, as the definitions are not fresh", "status text: Update now",
          foundLine("#103")},
         {"version word", "scanner path", "compose", "call", "device"}},
        {"not running: no service binding",
         [] { hostWith(tenDaysAgo); fakePlatform.bindingStatus = 1722; },
         1, 1, 1, 0, 0,
         {"compose string binding: status 0 (success)",
          "binding from the string binding: status 1722 (the RPC server is unavailable)",
          "scanner: not running, no binding to the service could be made",
          "status text: (Not running here)"},
         {"call of operation", "reply code", "unbind"}},
        {"not running: no device",
         [] { hostWith(tenDaysAgo); fakePlatform.version = windows98; },
         1, 1, 1, 0, 0,
         {"device \\\\.\\KESTO: could not be opened, status 2 (not found)",
          "scanner: not running, the device could not be opened (status 2 (not found))",
          "status text: (Not running here)"},
         {"device request", "device reply"}},
        {"not running: the device refuses this account",
         [] {
             hostWith(tenDaysAgo);
             fakePlatform.version = windows98;
             // A refused open gives the same verdict as a missing device, not running. Only the
             // reported status tells them apart: 5 (access denied) against 2 (not found).
             fakePlatform.deviceOpenError = 5;
         },
         1, 1, 1, 0, 0,
         {"device \\\\.\\KESTO: could not be opened, status 5 (access denied)",
          "scanner: not running, the device could not be opened (status 5 (access denied))"},
         {}},
        {"not enabled: no service listening",
         [] { hostWith(tenDaysAgo); fakePlatform.callStatus = 1722; },
         1, 1, 1, 1, 0,
         {"call of operation 0 with command 1: status 1722 (the RPC server is unavailable)",
          "reply code: 3, the client's code for a failed call", "unbind: status 0 (success)",
          "scanner: not listening, no service takes calls at the endpoint; a failed call counts "
          "as not enabled",
          "status text: (Not enabled here)"},
         {"service reply"}},
        {"not enabled: the endpoint is not registered",
         [] { hostWith(tenDaysAgo); fakePlatform.callStatus = 1753; },
         1, 1, 1, 1, 0,
         {"call of operation 0 with command 1: status 1753 (no service listens at the endpoint)",
          "scanner: not listening, no service takes calls at the endpoint; a failed call counts "
          "as not enabled"},
         {"service reply"}},
        {"not enabled: the call fails",
         [] { hostWith(tenDaysAgo); fakePlatform.callStatus = 1726; },
         1, 1, 1, 1, 0,
         {"call of operation 0 with command 1: status 1726 (the remote procedure call failed)",
          "reply code: 3, the client's code for a failed call", "unbind: status 0 (success)",
          "scanner: the call failed (status 1726 (the remote procedure call failed)); a failed "
          "call counts as not enabled",
          "status text: (Not enabled here)"},
         {"service reply", "as a FastCGI application"}},
        {"not enabled: no answer in time, the cancelled call then fails",
         [] {
             // Two things happen to one call: the tool stops waiting after 5 s, and the call later
             // ends with 1726. The verdict must name the timeout, so "scanner: the call failed" is
             // listed as absent. The next case leaves callStatus alone and gets 1818, the call was
             // cancelled.
             hostWith(tenDaysAgo);
             fakePlatform.callGivenUp = true;
             fakePlatform.callStatus = 1726;
         },
         1, 1, 1, 1, 0,
         {"call of operation 0 with command 1: no answer within 5 s, given up on (then status "
          "1726 (the remote procedure call failed))",
          "reply code: 3, the client's code for a failed call",
          "scanner: no answer within 5 s, the call was given up on; a failed call counts as not "
          "enabled",
          "as a FastCGI application: the badge's process would now answer \"(Not enabled "
          "here)\" at once, without calling the service, for 30 s and for as long as this call "
          "has not ended",
          "status text: (Not enabled here)"},
         {"service reply", "scanner: the call failed"}},
        {"not enabled: no answer in time, the call never ends",
         [] { hostWith(tenDaysAgo); fakePlatform.callGivenUp = true; },
         1, 1, 1, 1, 0,
         {"call of operation 0 with command 1: no answer within 5 s, given up on (then status "
          "1818 (the call was cancelled))",
          "scanner: no answer within 5 s, the call was given up on; a failed call counts as not "
          "enabled",
          "as a FastCGI application: the badge's process would now answer \"(Not enabled "
          "here)\" at once, without calling the service, for 30 s and for as long as this call "
          "has not ended"},
         {"service reply"}},
        {"not enabled: reply 2",
         [] { hostWith(tenDaysAgo); fakePlatform.reply = 2; },
         1, 1, 1, 1, 0,
         {"service reply: 2", "reply code: 2, not 1: scanning not enabled",
          "scanner: running, the reply 2 does not say scanning is enabled (only 1 does)",
          "status text: (Not enabled here)"},
         {}},
        {"not enabled: reply -1",
         [] { hostWith(tenDaysAgo); fakePlatform.reply = -1; },
         1, 1, 1, 1, 0,
         {"service reply: -1", "reply code: 3, the client's code for a reply of -1",
          "scanner: running, the reply -1 does not say scanning is enabled (only 1 does)",
          "status text: (Not enabled here)"},
         {}},
        {"not enabled: device reply 0",
         [] {
             hostWith(tenDaysAgo);
             fakePlatform.version = windows98;
             // No device reply is set, so the request succeeds and returns 0. That is a running
             // scanner with scanning off, not a failed request.
             fakePlatform.devicePresent = true;
         },
         1, 1, 1, 1, 0,
         {"device request with control code 2: succeeded, 4 bytes returned",
          "device reply: 0x00000000 (0)",
          "scanner: running, the device's reply 0 says scanning is not enabled",
          "status text: (Not enabled here)"},
         {}},
        {"not enabled: the device request fails",
         [] {
             hostWith(tenDaysAgo);
             fakePlatform.version = windows98;
             fakePlatform.devicePresent = true;
             // The device opens but the request fails with status 1 and 0 bytes. Because the open
             // succeeded the scanner still counts as running, and without a reply it counts as not
             // enabled.
             fakePlatform.deviceWrites = false;
         },
         1, 1, 1, 1, 0,
         {"device request with control code 2: failed with status 1 (incorrect function: the "
          "device does not take this request), 0 bytes returned",
          "scanner: running, but the device request failed (status 1 (incorrect function: the "
          "device does not take this request)) and gave no state: not enabled",
          "status text: (Not enabled here)"},
         {}},
        {"protected template missing",
         [] {
             hostWith(tenDaysAgo);
             fakePlatform.reply = 1;
             // The decision stays protected, with all four state values at 1. Only the exit status
             // changes, from 0 to 2, so a missing template outranks the scanner's good state.
             fakePlatform.hiddenResource = "#102";
         },
         2, 1, 1, 1, 1,
         {"badge: protected", "template: resource #102 of type GIF, the protected template",
          "template missing: no resource #102 of type GIF in the program; the badge writes only "
          "\"ERROR! - cannot read LUMBRAE.GIF!\" to standard error"},
         {"template found"}},
        {"warning template missing",
         [] { baseHost(); fakePlatform.hiddenResource = "#103"; },
         2, 0, 0, 0, 0,
         {"badge: warning", "status text: (Not installed here)",
          "template missing: no resource #103 of type GIF in the program; the badge writes only "
          "\"ERROR! - cannot read LUMBRAX.GIF!\" to standard error"},
         {"template found"}},
        {"warning template not a GIF",
         [] {
             baseHost();
             fakePlatform.replacedResource = "#103";
             // The resource is found this time, but three bytes are too few for a GIF. The badge's
             // error line and the exit status are the same as for a missing resource; only the
             // report's reason differs.
             fakePlatform.replacementBytes = {'G', 'I', 'F'};
         },
         2, 0, 0, 0, 0,
         {"template missing: resource #103 (3 bytes) does not decode as a GIF; the badge writes "
          "only \"ERROR! - cannot read LUMBRAX.GIF!\" to standard error"},
         {"template found"}},
    };
    for (const HostCase& c : cases) checkCase(c);
}

// A missing template is reported in the module that was searched: the
// program itself, whether argv[0] names it or names no module, or a DLL of
// the process that argv[0] names, which holds no templates.
TEST_F(StatusTool, TemplateMissingNamesTheModuleSearched) {
    // Each case starts from baseHost with no update recorded, so the badge is the warning one and
    // the message names its template, LUMBRAX.GIF.
    const std::string badgeWrites =
        "; the badge writes only \"ERROR! - cannot read LUMBRAX.GIF!\" to standard error";
    // The first two rows hide no resource: the template is missing because argv[0] leads to a DLL
    // without one. The last two search the program itself, which does hold #103, so it has to be
    // hidden for the search to fail.
    const struct {
        const char* name;
        const char* argv0;
        // Makes the lookup by name fail, after which the program's own module is searched.
        bool moduleMissing;
        // The DLL the fake process has loaded. In the second row it is spelled with backslashes
        // although argv[0] has slashes, because the lookup uses the converted name.
        const char* otherModule;
        const char* hidden;
        std::string templateModule, missing;
    } cases[] = {
        {"a DLL named as the program", "kernel32.dll", false, "kernel32.dll", "",
         "template module: \"kernel32.dll\", found by that name",
         "template missing: no resource #103 of type GIF in \"kernel32.dll\", the module found by "
         "that name, not the program" + badgeWrites},
        {"a DLL named by a path with slashes", "C:/windows/system32/kernel32.dll", false,
         "C:\\windows\\system32\\kernel32.dll", "",
         "template module: \"C:\\windows\\system32\\kernel32.dll\", found by that name",
         "template missing: no resource #103 of type GIF in "
         "\"C:\\windows\\system32\\kernel32.dll\", the module found by that name, not the "
         "program" + badgeWrites},
        {"the program by its name", programName, false, "kernel32.dll", "#103",
         "template module: \"\\srv\\www\\cgi-bin\\badge-status\", found by that name",
         "template missing: no resource #103 of type GIF in the program" + badgeWrites},
        {"a name that finds no module", "nothing.exe", true, "", "#103",
         "template module: \"nothing.exe\" names no module: the program's own module instead",
         "template missing: no resource #103 of type GIF in the program" + badgeWrites},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        baseHost();
        // Set after baseHost, whose reset would clear all three settings.
        fakePlatform.moduleMissing = c.moduleMissing;
        fakePlatform.otherModuleName = c.otherModule;
        fakePlatform.hiddenResource = c.hidden;
        // Calls runProgram itself because argv[0] is what varies here; runMain would put
        // programName in its place.
        ProgramRun run = runProgram(statusMain, {c.argv0});
        EXPECT_EQ(run.status, statusExitTemplateMissing);
        expectLines(run.out, {"badge: warning", c.templateModule, c.missing}, {"template found"});
    }
}

// The definitions part of the report for records that are odd in one way
// or another, and for the key in the other registry view.
TEST_F(StatusTool, DefinitionsLinesSayWhatTheRecordHolds) {
    const std::string native = "open in the native registry view (" + bits(registryViewNative) + ")";
    const std::string other = "open in the other registry view (" + bits(registryViewOther) + ")";
    // Stores raw bytes of any length, where recordUpdate stores a whole record. It starts from
    // baseHost, so it must mark both key and value as present, and a case that wants another value
    // type has to set it after this call.
    auto withValue = [](std::vector<uint8_t> bytes) {
        baseHost();
        fakePlatform.keyPresent = true;
        fakePlatform.valuePresent = true;
        fakePlatform.value = bytes;
    };
    // A well-formed 16-byte record to cut or extend. Its first 6 bytes hold year, month and
    // weekday, so the 6-byte case reads day 0 and is no valid date.
    std::vector<uint8_t> ten = fakeRecordBytes(tenDaysAgo);
    // Besides odd records, the rows pin the limit: 45 days 23 hours is still fresh, exactly 46
    // days is stale. They also separate two failures: a record with no usable value gives "(Not
    // installed here)", one with an invalid date gives "Update now".
    const struct {
        const char* name;
        std::function<void()> setUp;
        std::vector<std::string> lines;
        std::vector<std::string> absent;
    } cases[] = {
        {"key in the other view only",
         [] {
             // The native open ends in status 2, not found, which is what leads to the second try
             // in the other view. The value is then read from there as usual.
             hostWith(tenDaysAgo);
             fakePlatform.keyPresent = false;
             fakePlatform.otherViewKeyPresent = true;
         },
         {native + ": status 2 (not found)", other + ": status 0 (success)",
          "definitions: fresh, less than 46 days old"},
         {}},
        {"native key refused",
         [] {
             // The key does exist in the other view here, yet that view must not be tried: status
             // 5 is a refusal, not an absence. The update time then counts as not recorded.
             hostWith(tenDaysAgo);
             fakePlatform.keyPresent = false;
             fakePlatform.missingKeyStatus = 5;
             fakePlatform.otherViewKeyPresent = true;
         },
         {native + ": status 5 (access denied)",
          "query of value SystemTime: not made, as the key did not open",
          "definitions: no update time recorded"},
         {"open in the other"}},
        {"no value under the key",
         [] { hostWith(tenDaysAgo); fakePlatform.valuePresent = false; },
         {"query of value SystemTime: status 2 (not found)", "definitions: no update time recorded"},
         {"value size", "value bytes"}},
        {"value of 20 bytes",
         [withValue, ten] {
             // Four bytes beyond the 16-byte buffer. The query returns 234 and the whole value is
             // dropped, even though its first 16 bytes would make a valid date. A value that is
             // too short is treated differently: it is filled up with zeros and kept.
             std::vector<uint8_t> bytes = ten;
             bytes.resize(20);
             withValue(bytes);
         },
         {"query of value SystemTime: status 234 (more data than the buffer holds)",
          "value size: 20 bytes of type REG_BINARY, longer than the 16-byte record: taken as no value",
          "definitions: no update time recorded", "status text: (Not installed here)"},
         {"value bytes", "stored date"}},
        {"value of 6 bytes",
         [withValue, ten] { withValue(std::vector<uint8_t>(ten.begin(), ten.begin() + 6)); },
         {"value size: 6 bytes of type REG_BINARY, shorter than the 16-byte record: the rest reads as 0",
          "value bytes: ea 07 0c 00 06 00",
          "stored date: no valid date, day 0 is not within 1 to 31 (its fields read "
          "2026-12-00 00:00:00.000)",
          "local clock: 2026-12-22 10:30:00.000",
          "age: not computed, as one of the two times is no valid date",
          "definitions: stale, the stored record is no valid date", "status text: Update now"},
         {}},
        {"an empty value",
         [withValue] { withValue({}); },
         {"value size: 0 bytes of type REG_BINARY, shorter than the 16-byte record: the rest reads as 0",
          "value bytes: none",
          "stored date: no valid date, year 0 is not within 1601 to 30827 (its fields read "
          "0000-00-00 00:00:00.000)"},
         {}},
        {"month 13",
         [] { hostWith({.wYear = 2026, .wMonth = 13, .wDay = 1}); },
         {"stored date: no valid date, month 13 is not within 1 to 12 (its fields read "
          "2026-13-01 00:00:00.000)",
          "status text: Update now"},
         {}},
        {"30 February",
         [] { hostWith({.wYear = 2026, .wMonth = 2, .wDay = 30}); },
         {"stored date: no valid date, day 30 is not within 1 to 28 (its fields read "
          "2026-02-30 00:00:00.000)"},
         {}},
        {"a day and a half ahead of the clock",
         [] {
             // From 22 December 10:30 to 23 December 22:30 is 36 hours, shown as 1 day 12 hours.
             // An update time in the future counts as fresh, so the scanner is asked and the badge
             // can be protected.
             hostWith({.wYear = 2026, .wMonth = 12, .wDayOfWeek = 3, .wDay = 23, .wHour = 22, .wMinute = 30});
             fakePlatform.reply = 1;
         },
         {"age: 1 day 12 hours, the update time lying ahead of the local clock",
          "definitions: fresh, the update time lies ahead of the local clock", "badge: protected"},
         {}},
        {"45 days 23 hours old",
         [] { hostWith({.wYear = 2026, .wMonth = 11, .wDayOfWeek = 6, .wDay = 6, .wHour = 11, .wMinute = 30}); },
         {"age: 45 days 23 hours", "definitions: fresh, less than 46 days old"},
         {}},
        {"exactly 46 days old",
         [] { hostWith({.wYear = 2026, .wMonth = 11, .wDayOfWeek = 6, .wDay = 6, .wHour = 10, .wMinute = 30}); },
         {"age: 46 days 0 hours", "definitions: stale, 46 days old or older"},
         {}},
        {"local clock no date",
         [] {
             hostWith(tenDaysAgo);
             // The stored date is good, but without a valid clock no age can be worked out, and
             // the definitions then count as stale rather than fresh.
             fakePlatform.localTime = {.wYear = 2026, .wMonth = 12, .wDay = 32};
         },
         {"stored date: 2026-12-12 10:30:00.000",
          "local clock: no valid date, day 32 is not within 1 to 31 (its fields read "
          "2026-12-32 00:00:00.000)",
          "definitions: stale, the local clock is no valid date"},
         {}},
        // The type beside the size: the badge takes the bytes whatever it is.
        {"a string of 17 bytes",
         [withValue] {
             const char text[] = "2026-12-22 10:00";
             // sizeof counts the closing zero: 16 characters and the terminator make 17 bytes, one
             // more than the record holds.
             withValue(std::vector<uint8_t>(text, text + sizeof text));
             // Type 1 is REG_SZ. It must follow withValue, whose reset would put the type back.
             fakePlatform.valueType = 1;
         },
         {"value size: 17 bytes of type REG_SZ, longer than the 16-byte record: taken as no value",
          "definitions: no update time recorded"},
         {}},
        {"a 4-byte number",
         [withValue] {
             // Read as a record, these bytes give year 1 and month 0, with zeros filled in after
             // them, so the size decides how they are treated and not the REG_DWORD type.
             withValue({1, 0, 0, 0});
             fakePlatform.valueType = 4;
         },
         {"value size: 4 bytes of type REG_DWORD, shorter than the 16-byte record: the rest "
          "reads as 0",
          "value bytes: 01 00 00 00"},
         {}},
        {"a type of no name",
         [withValue, ten] {
             withValue(ten);
             // A type number without a name is printed as the bare number. The 16 bytes are still
             // used and found fresh.
             fakePlatform.valueType = 42;
         },
         {"value size: 16 bytes of type 42, which names no type", "definitions: fresh, less than 46 days old"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp();
        ProgramRun run = runMain(statusMain, {});
        expectLines(run.out, c.lines, c.absent);
        // The JSON run gets its own fresh host, so nothing printed by the text run is left in its
        // output.
        c.setUp();
        ProgramRun json = runMain(statusMain, {"--json"});
        bool ok = false;
        readJson(json.out, &ok);
        // Only checks that the odd values, such as an empty one or an unnamed type, still give
        // valid JSON. The fields themselves are compared in checkCase and in
        // JsonCarriesWhatTheLinesSay.
        EXPECT_TRUE(ok) << json.out;
    }
}

// Every field of the JSON report for one host, where the text has a line.
TEST_F(StatusTool, JsonCarriesWhatTheLinesSay) {
    recordUpdate(tenDaysAgo);
    // Together these settings fill as many parts of the report as one host can: two registry
    // opens, a readable record, and a service call that fails after a good binding.
    fakePlatform.keyPresent = false;
    fakePlatform.otherViewKeyPresent = true;
    fakePlatform.callStatus = 1722;
    ProgramRun run = runMain(statusMain, {"--json"});
    EXPECT_EQ(run.status, statusExitWarning);
    bool ok = false;
    JsonValue report = readJson(run.out, &ok);
    ASSERT_TRUE(ok) << run.out;
    // Paths are dotted, one name per nested object.
    const struct {
        const char* path;
        const char* text;
    } strings[] = {
        {"registry.root", "HKEY_LOCAL_MACHINE"},
        {"registry.key", "SOFTWARE\\Tarvolin\\Ostrovane\\Virus Defs\\LastUpdate"},
        {"registry.value", "SystemTime"},
        {"registry.query.meaning", "success"},
        {"registry.query.bytes", "ea 07 0c 00 06 00 0c 00 0a 00 1e 00 00 00 00 00"},
        {"definitions.stored.fields", "2026-12-12 10:30:00.000"},
        {"definitions.localClock.fields", "2026-12-22 10:30:00.000"},
        {"definitions.verdict", "fresh, less than 46 days old"},
        {"scanner.version", "0x4a61000a, Windows NT 10.0 build 19041"},
        {"scanner.path", "service"},
        {"scanner.service.stringBinding", "ncalrpc:[Kestosvc]"},
        {"scanner.service.call.meaning", "the RPC server is unavailable"},
        {"scanner.outcome", "notListening"},
        {"scanner.verdict",
         "not listening, no service takes calls at the endpoint; a failed call counts as not "
         "enabled"},
        {"registry.query.typeName", "REG_BINARY"},
        {"account", "IUSR"},
        {"decision.badge", "warning"},
        {"decision.statusText", "(Not enabled here)"},
        {"decision.resource", "#103"},
        {"decision.module", "\\srv\\www\\cgi-bin\\badge-status"},
    };
    for (const auto& s : strings) {
        const JsonValue* value = report.at(s.path);
        // A missing field must stop the test here, because the next two lines go through the
        // pointer.
        ASSERT_NE(value, nullptr) << s.path;
        // Checked apart from the text so that a null or a number in this place is reported as the
        // wrong kind of value.
        EXPECT_EQ(value->kind, JsonValue::string) << s.path;
        EXPECT_EQ(value->text, s.text) << s.path;
    }
    // Compared as doubles, which hold any 32-bit integer exactly, the version word included. The
    // reply code is 3 although no reply arrived: it is the client's code for the failed call.
    const struct {
        const char* path;
        double number;
    } numbers[] = {
        {"registry.query.status", 0},       {"registry.query.size", 16},
        {"registry.query.type", 3},
        {"definitions.age.days", 10},        {"definitions.age.hours", 0},
        {"scanner.versionWord", windowsNt10}, {"scanner.service.compose.status", 0},
        {"scanner.service.binding.status", 0}, {"scanner.service.call.status", 1722},
        {"scanner.service.replyCode", 3},     {"scanner.service.unbind.status", 0},
        {"scanner.enabled", 0},              {"decision.x", 10},
        {"decision.templateSize", static_cast<double>(templateSize("#103"))},
        {"decision.frames", 17},             {"decision.loopCount", 29285},
        {"exitStatus", 1},
    };
    for (const auto& n : numbers) {
        const JsonValue* value = report.at(n.path);
        ASSERT_NE(value, nullptr) << n.path;
        EXPECT_EQ(value->kind, JsonValue::number) << n.path;
        EXPECT_EQ(value->numberValue, n.number) << n.path;
    }
    // These fields must be present and hold JSON null: no reply came because the call failed, the
    // device was not used on the service path, and the template was found.
    const char* nulls[] = {"scanner.service.reply", "scanner.device", "decision.missing"};
    for (const char* path : nulls) {
        ASSERT_NE(report.at(path), nullptr) << path;
        EXPECT_EQ(report.at(path)->kind, JsonValue::null) << path;
    }
    // One entry for each open, in the order tried. The ASSERT on the size protects the indexing
    // below it.
    const JsonValue* opens = report.at("registry.opens");
    ASSERT_NE(opens, nullptr);
    ASSERT_EQ(opens->elements.size(), 2u);
    EXPECT_EQ(opens->elements[0].at("view")->text, "native");
    EXPECT_EQ(opens->elements[0].at("status")->numberValue, 2);
    EXPECT_EQ(opens->elements[0].at("meaning")->text, "not found");
    EXPECT_EQ(opens->elements[1].at("view")->text, "other");
    EXPECT_EQ(opens->elements[1].at("status")->numberValue, 0);
    EXPECT_EQ(report.at("definitions.age.ahead")->flag, false);
    EXPECT_EQ(report.at("scanner.asked")->flag, true);
}

// A program name with quotes, backslashes, a tab and bytes beyond ASCII,
// some not UTF-8, still makes one valid JSON object that reads back as the
// name the loader used.
TEST_F(StatusTool, JsonEscapesTheProgramName) {
    // Each hex escape ends at the first character that isn't a hex digit, here a backslash, a
    // space or the dot of ".exe". Putting a letter from a to f or a digit right after one would
    // change the byte.
    std::string name = "C:/odd \"name\"\\\tcaf\xc3\xa9 \xff.exe";
    // Copied into a vector because argv needs writable characters, and closed by hand with the
    // zero that the copied range leaves out.
    std::vector<char> argv0(name.begin(), name.end());
    argv0.push_back('\0');
    char json[] = "--json";
    char* argv[] = {argv0.data(), json, nullptr};
    EXPECT_EQ(statusMain(2, argv), statusExitWarning);
    const std::string& out = fakePlatform.standardOutput;
    for (char c : out) {
        // Bytes from 0x80 up fail whether char is signed or not: as negative values they are below
        // 0x20, as positive ones above 0x7E. Anything beyond ASCII must therefore have been
        // escaped.
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "not printable ASCII: " << int(c);
    }
    bool ok = false;
    JsonValue report = readJson(out, &ok);
    ASSERT_TRUE(ok) << out;
    // The slash has become a backslash, the valid two-byte character c3 a9 came through unchanged,
    // and the stray ff was replaced by ef bf bd, the UTF-8 form of U+FFFD.
    EXPECT_EQ(report.at("decision.module")->text, "C:\\odd \"name\"\\\tcaf\xc3\xa9 \xef\xbf\xbd.exe");
}

TEST_F(StatusTool, OptionsOtherThanJsonAndHelpAreRefused) {
    // A refused option puts the usage on standard error with the usage status, while a request for
    // help puts it on standard output with 0. "json" without dashes is refused too, as is any
    // extra word after a valid option.
    const struct {
        std::vector<std::string> options;
        int status;
        bool usageOnStdout;
        bool usageOnStderr;
    } cases[] = {
        {{"--verbose"}, statusExitUsage, false, true},
        {{"--json", "extra"}, statusExitUsage, false, true},
        {{"json"}, statusExitUsage, false, true},
        {{"--help"}, 0, true, false},
        {{"-h"}, 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[0]);
        baseHost();
        ProgramRun run = runMain(statusMain, c.options);
        EXPECT_EQ(run.status, c.status);
        // rfind from position 0 tests only how the output begins, so the usage text may go on
        // after its first line without changes here.
        EXPECT_EQ(run.out.rfind("usage: badge-status [--json]\n", 0) == 0, c.usageOnStdout);
        EXPECT_EQ(run.err.rfind("usage: badge-status [--json]\n", 0) == 0, c.usageOnStderr);
        if (!c.usageOnStdout) {
            // Whoever reads standard output as a report gets nothing at all when the options are
            // refused.
            EXPECT_EQ(run.out, "");
        }
        // Opening the registry would have left an entry here, so an empty list shows that the
        // options are dealt with before the host is probed.
        EXPECT_TRUE(fakePlatform.viewsAsked.empty()) << "nothing probed";
    }
}

// --version prints the project's version (the one the Windows version
// resource and the release archive carry) wherever it stands among the
// options, and probes nothing.
TEST_F(StatusTool, VersionOptionPrintsTheProjectVersionOnly) {
    const std::string expected = std::string("badge-status ") + BADGE_VERSION + "\n";
    // The program name has no dot, so both must come from the version, which therefore needs three
    // parts. An ASSERT, since the comparisons below would mean little with a malformed version.
    ASSERT_EQ(std::count(expected.begin(), expected.end(), '.'), 2) << expected;
    // The option wins on either side of --json: the output must be the plain version line and not
    // a JSON object.
    for (const auto& options : std::vector<std::vector<std::string>>{
             {"--version"}, {"--json", "--version"}, {"--version", "--json"}}) {
        SCOPED_TRACE(options[0]);
        baseHost();
        ProgramRun run = runMain(statusMain, options);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(fakePlatform.viewsAsked.empty()) << "nothing probed";
        // The template lookup is recorded separately from the registry, so it needs a check of its
        // own.
        EXPECT_TRUE(fakePlatform.resourcesAsked.empty()) << "no template looked up";
    }
}

}  // namespace
