// badge-status --check and --prometheus on the fake platform: for every
// badge, a missing template and records with no age, the one line a
// monitoring system reads and its exit status, and the metrics a textfile
// collector reads; both ask the host what the report asks.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "badge_status/monitoring.h"
#include "badge_status/status_report.h"
#include "badge_version.h"
#include "tests/support/badge_fixture.h"

namespace {

// Puts the fake host into a known state, runs statusMain with one set of options and compares the
// line, file and exit status that come out. baseHost and hostWith reset the shared fakePlatform,
// so switches for the scanner, the template or failing writes are set after them and before
// runMain. Metrics files pass through readExposition, which turns the text into a map of samples
// and a list of format faults. The local and UTC clocks are set hours apart, so that a mix-up of
// the two shows in the results. The update time's conversion is also tested directly, without the
// program.
const SystemTime localNow{.wYear = 2026, .wMonth = 12, .wDayOfWeek = 2, .wDay = 22, .wHour = 10, .wMinute = 30};
const SystemTime utcNow{.wYear = 2026, .wMonth = 12, .wDayOfWeek = 2, .wDay = 22, .wHour = 23, .wMinute = 59, .wSecond = 58};
// Same time of day as localNow, so the age is three days exactly. The next record is 52 days old,
// 30 to the end of November and 22 more, which is past the 45-day limit.
const SystemTime threeDaysAgo{.wYear = 2026, .wMonth = 12, .wDayOfWeek = 6, .wDay = 19, .wHour = 10, .wMinute = 30};
const SystemTime fiftyTwoDaysAgo{.wYear = 2026, .wMonth = 10, .wDayOfWeek = 6, .wDay = 31, .wHour = 10, .wMinute = 30};
const uint32_t windows98 = 0xC0000A04u;
const char programName[] = "/srv/www/cgi-bin/badge-status";
const char metricsPath[] = "/var/lib/node_exporter/textfile/badge.prom";

// A time of day as an independent calendar counts it, in seconds since
// 1970-01-01.
int64_t secondsAt(int y, unsigned m, unsigned d, int h = 0, int min = 0, int sec = 0) {
    using namespace std::chrono;
    sys_seconds at = sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min} + seconds{sec};
    return at.time_since_epoch().count();
}

// The check's UTC time.
int64_t utcNowSeconds() { return secondsAt(2026, 12, 22, 23, 59, 58); }

// The fake host's clocks read 10:30:00 local and 23:59:58 UTC: 13 h 30 min
// behind UTC, to the whole minute. Its updates, in UTC, are the stored
// local time plus that.
const int64_t hostBehindUtc = 13 * 3600 + 30 * 60;
// The record of 19 December 10:30 gives 10:30 + 13:30, that is 20 December 00:00 UTC or
// 1797724800.
std::string updatedAt(int y, unsigned m, unsigned d, int h, int min) {
    return std::to_string(secondsAt(y, m, d, h, min) + hostBehindUtc);
}

// With no update recorded, this is the host the badge calls not installed. The clocks are set
// after the reset so that it cannot overwrite them.
void baseHost() {
    resetFakePlatform();
    fakePlatform.localTime = localNow;
    fakePlatform.utcTime = utcNow;
}

void hostWith(const SystemTime& stored) {
    baseHost();
    recordUpdate(stored);
}

// Clears nothing itself, so the tests reset the host before each call and then read one run's
// output, files and requests.
ProgramRun runMain(std::vector<std::string> options) {
    options.insert(options.begin(), programName);
    return runProgram(statusMain, options);
}

// The samples of a text exposition, by name and labels as written; the
// HELP and TYPE lines of each family must come before its samples.
struct Exposition {
    std::map<std::string, std::string> samples;
    std::vector<std::string> problems;
};

// Walks the text line by line and notes faults instead of asserting, so a test can compare the
// list with an empty one and see them together. A blank line or another kind of comment is taken
// for a sample and reported, since no such family has been described.
Exposition readExposition(const std::string& text) {
    Exposition e;
    std::map<std::string, int> described;  // family: 1 HELP, 2 HELP and TYPE
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line needs its line end too; without one it is reported and not read.
        if (end == std::string::npos) {
            e.problems.push_back("no line end at the end");
            break;
        }
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.rfind("# HELP ", 0) == 0) {
            std::string name = line.substr(7, line.find(' ', 7) - 7);
            if (described.count(name)) e.problems.push_back("HELP twice: " + name);
            described[name] = 1;
        } else if (line.rfind("# TYPE ", 0) == 0) {
            std::string rest = line.substr(7);
            std::string name = rest.substr(0, rest.find(' '));
            // An unknown family enters the map as 0, so a TYPE without its HELP is caught here; so
            // is a second TYPE, which finds 2.
            if (described[name] != 1) e.problems.push_back("TYPE not after HELP: " + name);
            if (rest != name + " gauge") e.problems.push_back("not a gauge: " + line);
            described[name] = 2;
        } else {
            // The value follows the last space, since a label's value may contain spaces itself.
            // From badge_state{badge="protected"} 1 come the key up to the closing brace, the
            // family badge_state and the value 1. A sample without labels has no brace, and its
            // whole key is the family.
            size_t space = line.rfind(' ');
            std::string key = line.substr(0, space);
            std::string family = key.substr(0, key.find('{'));
            if (described[family] != 2) e.problems.push_back("no HELP and TYPE before " + key);
            if (e.samples.count(key)) e.problems.push_back("sample twice: " + key);
            e.samples[key] = line.substr(space + 1);
        }
    }
    return e;
}

const char* const badgeKeywords[] = {"protected", "not_installed", "update_now", "not_running",
                                     "not_enabled"};

// One host and what both output forms must say of it. A case lists the metrics that matter to it,
// not the full set. Those in absent must not appear at all: a fact that was not found out leaves
// its sample out instead of giving it 0.
struct MonitoringCase {
    const char* name;
    std::function<void()> setUp;
    int exitStatus;
    std::string check;   // the whole line, without its line end
    const char* shown;   // the badge_state that is 1; none: all 0
    std::map<std::string, std::string> metrics;  // beside badge_state and the timestamp
    std::vector<std::string> absent;
};

std::map<std::string, std::string> withState(const MonitoringCase& c) {
    std::map<std::string, std::string> all = c.metrics;
    for (const char* keyword : badgeKeywords) {
        // The null test comes first because a std::string cannot be built from a null pointer.
        // Null leaves the five states at 0, as when the template is missing.
        bool shown = c.shown && std::string(c.shown) == keyword;
        all[std::string("badge_state{badge=\"") + keyword + "\"}"] = shown ? "1" : "0";
    }
    all["badge_check_timestamp_seconds"] = std::to_string(utcNowSeconds());
    all["badge_build_info{version=\"" BADGE_VERSION "\"}"] = "1";
    return all;
}

TEST(Monitoring, CheckLineAndMetricsFollowEachBadge) {
    // The performance data reads value;warning;critical;minimum: 3;45;;0 is three days, a warning
    // above 45, no critical limit and a floor of 0, while U marks an age not known. In "12/26
    // 235958" the month and year are the stored record's, but the time is the UTC clock's. Two
    // failures differ in the metrics: a binding that cannot be made gives running 0, a call that
    // fails gives running 1 with enabled 0.
    const MonitoringCase cases[] = {
        {"protected", [] { hostWith(threeDaysAgo); fakePlatform.reply = 1; }, 0,
         "BADGE OK - protected (Updated: 12/26 235958), definitions 3 days old, scanner running, "
         "scanning enabled | definitions_age_days=3;45;;0",
         "protected",
         {{"badge_template_found", "1"}, {"badge_definitions_recorded", "1"},
          {"badge_definitions_updated_timestamp_seconds", updatedAt(2026, 12, 19, 10, 30)},
          {"badge_scanner_running", "1"},
          {"badge_scanner_enabled", "1"}},
         {}},
        {"protected through the device",
         [] {
             // On this host a device answers for the scanner, and its reply of 7 counts as
             // enabled, where the service's reply has to be 1.
             hostWith(threeDaysAgo);
             fakePlatform.version = windows98;
             fakePlatform.devicePresent = true;
             fakePlatform.deviceReply = 7;
         },
         0,
         "BADGE OK - protected (Updated: 12/26 235958), definitions 3 days old, scanner running, "
         "scanning enabled | definitions_age_days=3;45;;0",
         "protected",
         {{"badge_scanner_running", "1"}, {"badge_scanner_enabled", "1"}},
         {}},
        {"not installed", [] { baseHost(); }, 1,
         "BADGE WARNING - (Not installed here): no update time recorded | "
         "definitions_age_days=U;45;;0",
         "not_installed",
         {{"badge_template_found", "1"}, {"badge_definitions_recorded", "0"}},
         {"badge_definitions_updated_timestamp_seconds", "badge_scanner_running",
          "badge_scanner_enabled"}},
        {"update now", [] { hostWith(fiftyTwoDaysAgo); fakePlatform.reply = 1; }, 1,
         "BADGE WARNING - Update now: definitions 52 days old | definitions_age_days=52;45;;0",
         "update_now",
         {{"badge_definitions_recorded", "1"},
          {"badge_definitions_updated_timestamp_seconds", updatedAt(2026, 10, 31, 10, 30)}},
         {"badge_scanner_running", "badge_scanner_enabled"}},
        {"not running", [] { hostWith(threeDaysAgo); fakePlatform.bindingStatus = 1722; }, 1,
         "BADGE WARNING - (Not running here): definitions 3 days old, scanner not running, no "
         "binding to the service could be made | definitions_age_days=3;45;;0",
         "not_running",
         {{"badge_definitions_updated_timestamp_seconds", updatedAt(2026, 12, 19, 10, 30)},
          {"badge_scanner_running", "0"},
          {"badge_scanner_enabled", "0"}},
         {}},
        {"not enabled", [] { hostWith(threeDaysAgo); fakePlatform.reply = 2; }, 1,
         "BADGE WARNING - (Not enabled here): definitions 3 days old, scanner running, the reply "
         "2 does not say scanning is enabled (only 1 does) | definitions_age_days=3;45;;0",
         "not_enabled",
         {{"badge_scanner_running", "1"}, {"badge_scanner_enabled", "0"}},
         {}},
        {"not enabled: no service listening",
         [] { hostWith(threeDaysAgo); fakePlatform.callStatus = 1722; }, 1,
         "BADGE WARNING - (Not enabled here): definitions 3 days old, scanner not listening, no "
         "service takes calls at the endpoint, a failed call counts as not enabled | "
         "definitions_age_days=3;45;;0",
         "not_enabled",
         {{"badge_scanner_running", "1"}, {"badge_scanner_enabled", "0"}},
         {}},
        {"stored record no date", [] { hostWith({.wYear = 2026, .wMonth = 13, .wDay = 1}); }, 1,
         "BADGE WARNING - Update now: definitions stale, the stored record is no valid date | "
         "definitions_age_days=U;45;;0",
         "update_now",
         {{"badge_definitions_recorded", "1"}},
         {"badge_definitions_updated_timestamp_seconds", "badge_scanner_running"}},
        {"a day and a half ahead of the clock",
         [] {
             // The record is 36 hours ahead of local 10:30. The text names the one whole day, and
             // the age in the performance data stops at 0 instead of going negative, while the
             // timestamp keeps the future date.
             hostWith({.wYear = 2026, .wMonth = 12, .wDayOfWeek = 3, .wDay = 23, .wHour = 22, .wMinute = 30});
             fakePlatform.reply = 1;
         },
         0,
         "BADGE OK - protected (Updated: 12/26 235958), definitions dated 1 day ahead of the "
         "local clock, scanner running, scanning enabled | definitions_age_days=0;45;;0",
         "protected",
         {{"badge_definitions_updated_timestamp_seconds", updatedAt(2026, 12, 23, 22, 30)}},
         {}},
        {"exactly 46 days old",
         [] { hostWith({.wYear = 2026, .wMonth = 11, .wDayOfWeek = 6, .wDay = 6, .wHour = 10, .wMinute = 30}); },
         1, "BADGE WARNING - Update now: definitions 46 days old | definitions_age_days=46;45;;0",
         "update_now",
         {{"badge_definitions_updated_timestamp_seconds", updatedAt(2026, 11, 6, 10, 30)}},
         {}},
        {"45 days 23 hours 59 minutes old",
         [] {
             // One minute short of 46 days. Ages are counted in whole days, so this is 45 and
             // still protected, while the entry above, at exactly 46, asks for an update. The
             // record is from November, and the badge's text accordingly says 11/26.
             hostWith({.wYear = 2026, .wMonth = 11, .wDayOfWeek = 5, .wDay = 6, .wHour = 10,
                       .wMinute = 31});
             fakePlatform.reply = 1;
         },
         0,
         "BADGE OK - protected (Updated: 11/26 235958), definitions 45 days old, scanner "
         "running, scanning enabled | definitions_age_days=45;45;;0",
         "protected",
         {{"badge_definitions_updated_timestamp_seconds", updatedAt(2026, 11, 6, 10, 31)}},
         {}},
        {"protected template missing",
         [] {
             // The host is otherwise the protected one, so exit status 2 and the five badge states
             // at 0 come from the template alone. The scanner is still asked, and
             // badge_scanner_enabled stays 1.
             hostWith(threeDaysAgo);
             fakePlatform.reply = 1;
             fakePlatform.hiddenResource = "#102";
         },
         2,
         "BADGE CRITICAL - the protected badge (Updated: 12/26 235958) cannot be made: no "
         "resource #102 of type GIF in the program, the badge writes only \"ERROR! - cannot read "
         "LUMBRAE.GIF!\" to standard error | definitions_age_days=3;45;;0",
         nullptr,
         {{"badge_template_found", "0"}, {"badge_scanner_enabled", "1"}},
         {}},
        {"warning template missing",
         [] { baseHost(); fakePlatform.hiddenResource = "#103"; }, 2,
         "BADGE CRITICAL - the warning badge ((Not installed here)) cannot be made: no resource "
         "#103 of type GIF in the program, the badge writes only \"ERROR! - cannot read "
         "LUMBRAX.GIF!\" to standard error | definitions_age_days=U;45;;0",
         nullptr,
         {{"badge_template_found", "0"}, {"badge_definitions_recorded", "0"}},
         {}},
    };
    for (const MonitoringCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The host is set up anew for each of the three runs, so that hostRequests covers one run
        // and nothing left by it reaches the next. The --json run is the standard that the other
        // two are held to.
        c.setUp();
        runMain({"--json"});
        const HostRequests reportAsked = hostRequests();

        c.setUp();
        ProgramRun check = runMain({"--check"});
        EXPECT_EQ(check.status, c.exitStatus);
        EXPECT_EQ(check.out, c.check + "\n");
        EXPECT_EQ(check.err, "");
        EXPECT_EQ(hostRequests(), reportAsked);

        c.setUp();
        ProgramRun metrics = runMain({"--prometheus", metricsPath});
        EXPECT_EQ(metrics.status, c.exitStatus);
        EXPECT_EQ(metrics.out, "") << "nothing on standard output";
        EXPECT_EQ(metrics.err, "");
        EXPECT_EQ(hostRequests(), reportAsked);
        ASSERT_EQ(fakePlatform.files.size(), 1u);
        EXPECT_EQ(fakePlatform.files[0].first, metricsPath);
        Exposition e = readExposition(fakePlatform.files[0].second);
        EXPECT_EQ(e.problems, std::vector<std::string>{});
        // Looks up what the case expects and passes over samples it does not name; the full count
        // is checked once, in the test of the whole file.
        for (const auto& [key, value] : withState(c)) {
            auto found = e.samples.find(key);
            ASSERT_NE(found, e.samples.end()) << key;
            EXPECT_EQ(found->second, value) << key;
        }
        for (const std::string& key : c.absent) EXPECT_EQ(e.samples.count(key), 0u) << key;
    }
}

// Values are not checked, so month 13 or day 32 goes through and makes the invalid clock or record
// some cases need. The casts are there because braces do not let an int narrow to a 16-bit field.
// The weekday stays 0, and the expected conversions hold without it.
SystemTime at(int y, int m, int d, int h, int min, int sec = 0, int ms = 0) {
    return SystemTime{.wYear = static_cast<uint16_t>(y), .wMonth = static_cast<uint16_t>(m),
                      .wDay = static_cast<uint16_t>(d), .wHour = static_cast<uint16_t>(h),
                      .wMinute = static_cast<uint16_t>(min), .wSecond = static_cast<uint16_t>(sec),
                      .wMilliseconds = static_cast<uint16_t>(ms)};
}

// The stored local time becomes a Unix time by the host's offset from UTC
// at the check (local clock less UTC clock, to the whole minute), so that
// the check's time less the update's is the age the badge counts.
TEST(Monitoring, UpdateTimeIsTheStoredLocalTimeLessTheOffsetAtTheCheck) {
    // At UTC+14, local 12:00 on the 4th less 22:00 UTC on the 3rd is 14 hours, so the stored 10:00
    // becomes 20:00 on the 3rd. At UTC-3:30, 08:30:00 less 12:00:25 is -3:30:25; the nearest
    // minute is -3:30, and 08:00 becomes 11:30. The nearest minute is needed because 14 hours less
    // 5 seconds would otherwise be cut to 13:59. Half a second before 1970 rounds down to -1, not
    // to 0. A UTC time of 0 stands for a clock not known.
    const struct {
        const char* name;
        SystemTime stored, localNow;
        int64_t utcNow;
        int converted;
        int64_t seconds;
    } cases[] = {
        {"UTC+14", at(2027, 1, 4, 10, 0), at(2027, 1, 4, 12, 0), secondsAt(2027, 1, 3, 22, 0), 1,
         secondsAt(2027, 1, 3, 20, 0)},
        {"UTC-12, across the year's end", at(2026, 12, 31, 23, 0), at(2027, 1, 1, 1, 0),
         secondsAt(2027, 1, 1, 13, 0), 1, secondsAt(2027, 1, 1, 11, 0)},
        {"UTC+5:45", at(2026, 6, 1, 0, 0), at(2026, 6, 2, 5, 45), secondsAt(2026, 6, 2, 0, 0), 1,
         secondsAt(2026, 5, 31, 18, 15)},
        {"the UTC clock read 5 s after the local one", at(2027, 1, 4, 10, 0),
         at(2027, 1, 4, 12, 0), secondsAt(2027, 1, 3, 22, 0, 5), 1, secondsAt(2027, 1, 3, 20, 0)},
        {"UTC-3:30, the UTC clock 25 s later", at(2026, 3, 1, 8, 0), at(2026, 3, 2, 8, 30),
         secondsAt(2026, 3, 2, 12, 0, 25), 1, secondsAt(2026, 3, 1, 11, 30)},
        {"stored in summer time, checked in winter time: the check's offset",
         at(2026, 7, 1, 12, 0), at(2026, 12, 1, 12, 0), secondsAt(2026, 12, 1, 11, 0), 1,
         secondsAt(2026, 7, 1, 11, 0)},
        {"ahead of the local clock", at(2026, 12, 25, 0, 0), at(2026, 12, 22, 0, 0),
         secondsAt(2026, 12, 22, 0, 0), 1, secondsAt(2026, 12, 25, 0, 0)},
        {"milliseconds dropped", at(2026, 12, 1, 10, 0, 0, 999), at(2026, 12, 22, 0, 0),
         secondsAt(2026, 12, 22, 0, 0), 1, secondsAt(2026, 12, 1, 10, 0)},
        {"before 1970, rounded down", at(1969, 12, 31, 23, 59, 59, 500), at(2026, 12, 22, 0, 0),
         secondsAt(2026, 12, 22, 0, 0), 1, -1},
        {"stored record no date", at(2026, 13, 1, 0, 0), at(2026, 12, 22, 0, 0),
         secondsAt(2026, 12, 22, 0, 0), 0, 0},
        {"local clock no date", at(2026, 12, 1, 0, 0), at(2026, 12, 32, 0, 0),
         secondsAt(2026, 12, 22, 0, 0), 0, 0},
        {"UTC clock not known", at(2026, 12, 1, 0, 0), at(2026, 12, 22, 0, 0), 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A value that no case expects, so the check below shows that a failed conversion leaves
        // the caller's variable alone.
        int64_t seconds = 12345;
        EXPECT_EQ(updateUnixSeconds(&c.stored, &c.localNow, c.utcNow, &seconds), c.converted);
        EXPECT_EQ(seconds, c.converted ? c.seconds : 12345);
    }
}

// ClamAV's databases state their build time in UTC: that is the update's
// Unix time, whatever the host's zone; none without a readable database.
TEST(Monitoring, ClamavUpdateTimeIsTheNewestDatabasesBuildTime) {
    const int64_t built = 1797067800;  // 2026-12-12 09:30 UTC
    // A local offset wrongly applied would move the result by 3600, 18000 or 50400 seconds, so one
    // of these zones at least would show it whatever the fake's default.
    for (int offsetMinutes : {60, -300, 14 * 60}) {
        SCOPED_TRACE(offsetMinutes);
        resetFakePlatform();
        fakeInstallClamav(built);
        fakePlatform.localOffsetMinutes = offsetMinutes;
        runMain({"--prometheus", metricsPath});
        ASSERT_EQ(fakePlatform.files.size(), 1u);
        Exposition e = readExposition(fakePlatform.files[0].second);
        EXPECT_EQ(e.samples["badge_definitions_updated_timestamp_seconds"], std::to_string(built));
        EXPECT_EQ(e.samples["badge_product{product=\"clamav\"}"], "1");
    }
    resetFakePlatform();
    fakePlatform.product = productClamav;
    // ClamAV is chosen but its configuration file does not exist. The update time is then left out
    // of the file, not written as 0, and the badge becomes not_installed.
    fakePlatform.clamdConfigPath = "/srv/missing.conf";
    runMain({"--prometheus", metricsPath});
    ASSERT_EQ(fakePlatform.files.size(), 1u);
    Exposition e = readExposition(fakePlatform.files[0].second);
    EXPECT_EQ(e.samples.count("badge_definitions_updated_timestamp_seconds"), 0u);
    EXPECT_EQ(e.samples["badge_state{badge=\"not_installed\"}"], "1");
}

// The whole file for one host: every family described, in this order.
TEST(Monitoring, PrometheusFileIsTheTextExpositionFormat) {
    // A protected host has a value for each family, so no optional sample drops out and the
    // complete order can be compared.
    hostWith(threeDaysAgo);
    fakePlatform.reply = 1;
    ProgramRun run = runMain({"--prometheus", metricsPath});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(fakePlatform.files.size(), 1u);
    const std::string& text = fakePlatform.files[0].second;
    std::vector<std::string> families;
    for (size_t at = text.find("# TYPE "); at != std::string::npos; at = text.find("# TYPE ", at + 1)) {
        families.push_back(text.substr(at + 7, text.find(' ', at + 7) - at - 7));
    }
    EXPECT_EQ(families, (std::vector<std::string>{
                            "badge_state", "badge_product", "badge_template_found",
                            "badge_definitions_recorded",
                            "badge_definitions_updated_timestamp_seconds", "badge_scanner_running",
                            "badge_scanner_enabled", "badge_check_timestamp_seconds",
                            "badge_build_info"}));
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // The line end in front ties the match to the start of a line, and the two samples in one
    // string fix their order as well.
    EXPECT_NE(text.find("\nbadge_product{product=\"windows\"} 1\nbadge_product{product=\"clamav\"} 0\n"),
              std::string::npos);
    EXPECT_NE(text.find("\nbadge_state{badge=\"protected\"} 1\nbadge_state{badge=\"not_installed\"} 0\n"),
              std::string::npos);
    // Five badge states and two products make seven; the other seven families have one sample
    // apiece.
    EXPECT_EQ(readExposition(text).samples.size(), 14u);
}

// A write that fails: exit status 4, why on standard error, the old file
// kept; the next write that succeeds replaces it.
TEST(Monitoring, FailedMetricsWriteKeepsTheOldFile) {
    hostWith(threeDaysAgo);
    fakePlatform.reply = 1;
    // Put in after hostWith, whose reset would otherwise take the old file away again.
    fakePlatform.files = {{metricsPath, "badge_state{badge=\"protected\"} 1\n"}};
    fakePlatform.fileWriteFails = true;
    ProgramRun run = runMain({"--prometheus", metricsPath});
    EXPECT_EQ(run.status, statusExitNotWritten);
    EXPECT_EQ(run.out, "");
    // The name in the message is the temporary file's. The new text goes there first, so a failure
    // at this point has not touched the metrics file a collector may be reading.
    EXPECT_EQ(run.err, std::string("badge-status: could not create ") + metricsPath +
                           ".1.tmp: No space left on device\n");
    ASSERT_EQ(fakePlatform.files.size(), 1u);
    EXPECT_EQ(fakePlatform.files[0].second, "badge_state{badge=\"protected\"} 1\n");

    hostWith(fiftyTwoDaysAgo);
    fakePlatform.files = {{metricsPath, "old"}};
    run = runMain({"--prometheus", metricsPath});
    // A successful write does not make the status 0: it is the badge's own, here a warning for
    // definitions 52 days old.
    EXPECT_EQ(run.status, statusExitWarning);
    ASSERT_EQ(fakePlatform.files.size(), 1u);
    EXPECT_NE(fakePlatform.files[0].second.find("badge_state{badge=\"update_now\"} 1\n"),
              std::string::npos);
}

// A check that cannot run is UNKNOWN (exit 3) with its reason on standard
// output, where the monitoring system looks, and nothing on standard error,
// which Icinga 2 shows beside it; other option errors print the usage on
// standard error only. Neither probes the host.
TEST(Monitoring, OptionsThatCannotRunAreUnknown) {
    // An empty out means that the error belongs on standard error with the usage. --check moves it
    // to standard output wherever it stands: in the second entry the unknown option comes before
    // it, so the stream cannot be chosen as soon as a bad option is met. --check given twice
    // counts as two modes, and an empty file name as none.
    const struct {
        std::vector<std::string> options;
        std::string out;
    } cases[] = {
        {{"--check", "--json"},
         "BADGE UNKNOWN - only one of --json, --check and --prometheus at a time\n"},
        {{"--verbose", "--check"}, "BADGE UNKNOWN - option \"--verbose\" not understood\n"},
        {{"--check", "--prometheus"}, "BADGE UNKNOWN - --prometheus needs the file to write\n"},
        {{"--check", "--check"},
         "BADGE UNKNOWN - only one of --json, --check and --prometheus at a time\n"},
        {{"--prometheus"}, ""},
        {{"--prometheus", ""}, ""},
        {{"--json", "--prometheus", metricsPath}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options.back());
        baseHost();
        ProgramRun run = runMain(c.options);
        EXPECT_EQ(run.status, statusExitUsage);
        EXPECT_EQ(run.out, c.out);
        if (c.out.empty()) {
            EXPECT_EQ(run.err.rfind("usage: badge-status", 0), 0u) << run.err;
        } else {
            EXPECT_EQ(run.err, "");
        }
        EXPECT_TRUE(fakePlatform.viewsAsked.empty()) << "nothing probed";
        // Not even a temporary file may be begun, which matters most for the entry that does name
        // a metrics file.
        EXPECT_EQ(fakePlatform.fileWrites, 0);
    }
}

// Standard output that takes nothing: the check did not get out.
TEST(Monitoring, CheckNotWrittenExitsFour) {
    hostWith(threeDaysAgo);
    fakePlatform.reply = 1;
    // The host is protected and would give status 0, so the 4 comes from the lost output alone.
    // Otherwise a monitoring system would take an empty answer for OK.
    fakePlatform.stdoutCapacity = 0;
    EXPECT_EQ(runMain({"--check"}).status, statusExitNotWritten);
}

}  // namespace
