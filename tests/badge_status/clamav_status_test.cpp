// badge-status on a ClamAV host (the fake platform playing ClamAV): for
// each of clamd.conf's, the databases' and clamd's cases, the lines name
// the step that decided, and the JSON, --check and --prometheus agree with
// the badge itself, which asks the host exactly the same.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "badge/driver.h"
#include "badge_status/monitoring.h"
#include "badge_status/status_report.h"
#include "json_reader.h"
#include "tests/support/badge_fixture.h"

namespace {

const int64_t tenDaysAgo = 1797067800;    // 2026-12-12 09:30 UTC; the fake's clock is ten days on
// 1797067800 - 1792747800 is 4,320,000 s, or 50 days, so this lies 60 days before the fake's
// clock.
const int64_t sixtyDaysAgo = 1792747800;
const std::string pong("PONG", 5);

// One host state and what each form of output must say about it. A new case must fill all the
// fields, since the one test below checks them all.
struct ClamavCase {
    const char* name;
    // Runs six times per case, each time on a freshly reset fake, so it has to build the whole
    // host state itself and keep nothing between calls.
    std::function<void()> setUp;
    const char* badge;           // the metrics' keyword
    const char* statusText;
    // Given without newlines. The test puts one on both sides, so it must match a whole line of
    // the report and not just part of one.
    std::string line;            // a line the report must hold
    std::string outcome;         // scanner.outcome in the JSON
    // Zero also means that clamd was never asked, and the test then takes the expected reason from
    // the definitions instead of the scanner.
    size_t clamdRequests;
};

std::vector<ClamavCase> cases() {
    // The expected date in the first case is 14 days after the database's: 12/12 09:30 gives 12/26
    // 093000. The stale case fits the same sum, 60 - 14 = 46 days. The 44 bytes of the VERSION
    // reply are 43 characters and the closing NUL.
    return {
        {"protected", [] { fakeInstallClamav(tenDaysAgo); }, "protected", "Updated: 12/26 093000",
         "zVERSION: \"ClamAV 1.4.6/27400/Tue Nov 10 12:00:00 2026\\0\" (44 bytes) in 0 ms",
         "enabled", 2},
        {"no clamd.conf",
         [] {
             fakeInstallClamav(tenDaysAgo);
             fakePlatform.clamdConfigPath = "/srv/missing.conf";
         },
         "not_installed", "(Not installed here)",
         "clamd.conf /srv/missing.conf: could not be read, No such file or directory: "
         "counts as ClamAV not installed",
         "notAsked", 0},
        {"the Example line",
         [] {
             fakeInstallClamav(tenDaysAgo);
             fakeAddClamavFile("/etc/clamav/clamd.conf", "LocalSocket /x\nExample\n");
         },
         "not_installed", "(Not installed here)",
         "clamd.conf /etc/clamav/clamd.conf: not taken, line 2: its Example line is still there, "
         "so clamd does not run with it: counts as ClamAV not installed",
         "notAsked", 0},
        {"a database that is a FIFO",
         [] {
             fakeInstallClamav(tenDaysAgo);
             // Drops the last file the install added before the FIFO takes the name daily.cvd, so
             // this case depends on the order in which the fake holds its files.
             fakePlatform.clamavFiles.pop_back();
             fakePlatform.clamavFifos.push_back("/var/lib/clamav/daily.cvd");
         },
         "not_installed", "(Not installed here)", "database daily.cvd: is a FIFO, not a file: not read",
         "notAsked", 0},
        {"a garbage header",
         [] {
             fakeInstallClamav(tenDaysAgo);
             // Five characters replace five, so 27400 becomes 2x400 and whatever follows in the
             // header keeps its offset. Only the version field is spoiled.
             fakeAddClamavFile("/var/lib/clamav/daily.cvd",
                               fakeDatabaseHeader(tenDaysAgo, 27400).replace(35, 5, "2x400"));
         },
         "not_installed", "(Not installed here)",
         "database daily.cvd: its header its version field is not a number: not taken", "notAsked", 0},
        {"stale", [] { fakeInstallClamav(sixtyDaysAgo); }, "update_now", "Update now",
         "definitions: stale, 46 days old or older", "notAsked", 0},
        {"clamd not running",
         [] {
             fakeInstallClamav(tenDaysAgo);
             fakePlatform.pingAnswer = {clamdRefused, ECONNREFUSED, ""};
         },
         "not_running", "(Not running here)", "zPING: connection refused, no clamd listens there",
         "refused", 2},
        {"clamd gives no answer in time",
         [] {
             fakeInstallClamav(tenDaysAgo);
             // Shows the same badge as a refused connection. Only the report's lines and the JSON
             // outcome, noAnswer against refused, tell the two apart.
             fakePlatform.pingAnswer = {clamdTimedOut, 0, ""};
         },
         "not_running", "(Not running here)",
         "as a FastCGI application: the badge's process would now answer \"(Not running here)\" at "
         "once, without asking clamd, for 30 s",
         "noAnswer", 2},
        {"no database loaded",
         [] {
             fakeInstallClamav(tenDaysAgo);
             // The length 13 takes in the closing NUL after the 12 characters. The reply lacks the
             // "/27400/date" part that the protected case has, and so names no database.
             fakePlatform.versionAnswer = {clamdAnswered, 0, std::string("ClamAV 1.4.6", 13)};
         },
         "not_enabled", "(Not enabled here)",
         "scanner: running, but the reply to VERSION names no loaded database: not enabled",
         "noDatabase", 2},
        {"VERSION fails after PONG",
         [] {
             fakeInstallClamav(tenDaysAgo);
             fakePlatform.versionAnswer = {clamdReceiveFailed, ECONNRESET, ""};
         },
         "not_enabled", "(Not enabled here)",
         "zVERSION: the reply could not be received, Connection reset by peer",
         "receiveFailed", 2},
    };
}

// Resets before setUp, so no run sees the requests, paths or files of the one before. Afterwards
// fakePlatform still holds this run's record, which the caller must read before the next call. The
// options come by value because the program name is inserted in front as argv[0].
ProgramRun runStatus(const std::function<void()>& setUp, std::vector<std::string> options) {
    resetFakePlatform();
    setUp();
    options.insert(options.begin(), "/usr/lib/cgi-bin/badge-status");
    return runProgram(statusMain, options);
}

TEST(ClamavStatus, EveryFormAgreesWithTheBadge) {
    for (const ClamavCase& c : cases()) {
        SCOPED_TRACE(c.name);
        resetFakePlatform();
        c.setUp();
        char name[] = "/usr/lib/cgi-bin/badge";
        char* argv[] = {name, nullptr};
        EXPECT_EQ(badgeMain(1, argv), 0);
        // rfind with position 0 only tries the start, so the output must begin with the header,
        // the blank line and the first bytes of a GIF.
        EXPECT_EQ(fakePlatform.standardOutput.rfind("Content-type: Image/gif\r\n\r\nGIF8", 0), 0u);
        // Copied, because the reset before the next run would otherwise take the badge's record
        // away.
        const std::vector<std::string> badgeClamd = fakePlatform.clamdRequests;
        const std::vector<std::string> badgePaths = fakePlatform.pathsRead;
        EXPECT_EQ(badgeClamd.size(), c.clamdRequests);
        BadgeDecision decision;
        // The badge's output is an image, so its text is checked by deciding again on an identical
        // host.
        resetFakePlatform();
        c.setUp();
        decideBadge(&decision);
        EXPECT_STREQ(statusLine(decision), c.statusText);

        const int exit = std::string(c.badge) == "protected" ? statusExitProtected : statusExitWarning;
        ProgramRun text = runStatus(c.setUp, {});
        EXPECT_EQ(text.status, exit);
        // Compares the requests themselves and their order, not just how many there were.
        EXPECT_EQ(fakePlatform.clamdRequests, badgeClamd) << "badge-status asks what the badge asks";
        EXPECT_EQ(fakePlatform.pathsRead, badgePaths);
        EXPECT_NE(text.out.find("\nproduct: ClamAV\n"), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("\n" + c.line + "\n"), std::string::npos) << text.out;
        EXPECT_NE(text.out.find(std::string("\nstatus text: ") + c.statusText + "\n"),
                  std::string::npos);

        ProgramRun json = runStatus(c.setUp, {"--json"});
        bool ok = false;
        JsonValue report = readJson(json.out, &ok);
        // A failed ASSERT leaves the whole test, so the cases after this one would not run either.
        ASSERT_TRUE(ok) << json.out;
        EXPECT_EQ(report.at("product")->text, "clamav");
        EXPECT_EQ(report.at("decision.statusText")->text, c.statusText);
        EXPECT_EQ(report.at("scanner.outcome")->text, c.outcome);
        // The fake still holds the JSON run's setup, so the case without clamd.conf expects
        // /srv/missing.conf here.
        EXPECT_EQ(report.at("clamav.config.path")->text, fakePlatform.clamdConfigPath);
        EXPECT_EQ(json.status, exit);

        ProgramRun check = runStatus(c.setUp, {"--check"});
        EXPECT_EQ(check.status, exit);
        const std::string state = exit == statusExitProtected ? "BADGE OK - protected (" : "BADGE WARNING - ";
        EXPECT_EQ(check.out.rfind(state + c.statusText, 0), 0u) << check.out;
        // Why: clamd's answer once it was asked, else the definitions.
        std::string why = c.clamdRequests ? report.at("scanner.verdict")->text
                                          : report.at("definitions.verdict")->text;
        for (char& character : why) {
            if (character == ';') character = ',';  // as the check line writes it for Nagios
        }
        // The stale case has only the start of its check line tested, not the verdict.
        if (std::string(c.badge) != "update_now") {
            EXPECT_NE(check.out.find(why), std::string::npos) << check.out;
        }

        ProgramRun metrics = runStatus(c.setUp, {"--prometheus", "/srv/metrics/badge.prom"});
        EXPECT_EQ(metrics.status, exit);
        // Must be an ASSERT, as files[0] is read next.
        ASSERT_EQ(fakePlatform.files.size(), 1u);
        const std::string& metricsText = fakePlatform.files[0].second;
        EXPECT_NE(metricsText.find(std::string("badge_state{badge=\"") + c.badge + "\"} 1\n"),
                  std::string::npos);
        EXPECT_NE(metricsText.find("badge_product{product=\"clamav\"} 1\n"), std::string::npos);
        EXPECT_NE(check.out.find("ClamAV: "), std::string::npos) << check.out;
    }
}

}  // namespace
