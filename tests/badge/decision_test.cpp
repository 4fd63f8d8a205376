// probeAndDecide: the badge's questions in the badge's order, the same with
// and without traces, and the row of the decision table they lead to.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "badge/decision.h"
#include "tests/support/badge_fixture.h"
#include "platform/win32_status.h"

namespace {

const SystemTime localNow{.wYear = 2026, .wMonth = 12, .wDay = 22, .wHour = 10, .wMinute = 30};
const SystemTime tenDaysAgo{.wYear = 2026, .wMonth = 12, .wDay = 12, .wHour = 10, .wMinute = 30};
// 60 days before localNow: 8 left of October after the 23rd, 30 of November and 22 of December.
const SystemTime sixtyDaysAgo{.wYear = 2026, .wMonth = 10, .wDay = 23, .wHour = 10, .wMinute = 30};
// In the GetVersion layout the set high bit marks the non-NT family, and the low bytes 0x04 and
// 0x0A give version 4.10. The scanner is then asked through its device, not the service.
const uint32_t windows98 = 0xC0000A04u;

// The reset comes first so that counters and settings of an earlier run do not leak into this one.
// setUp comes last, so a row can override anything set here, the local time included.
void host(const std::function<void()>& setUp) {
    resetFakePlatform();
    fakePlatform.localTime = localNow;
    setUp();
}

TEST(ProbeAndDecide, AsksWhatTheBadgeNeedsAndPicksItsRow) {
    const struct {
        const char* name;
        std::function<void()> setUp;
        // enabled carries the scanner's own answer and not a plain flag: the device row expects
        // its reply 5 to come through unchanged.
        int present, fresh, scannerAsked, running, enabled;
        const char* resource;
        const char* text;       // the fixed warning text, or none
        const char* statusText; // the buffer after the probes
        // versionReads is 1 exactly in the rows that ask the scanner. calls stays 0 where the
        // binding fails, since there is nothing to call through, and on the device path, which
        // uses no RPC.
        int versionReads, calls;
    } cases[] = {
        {"nothing recorded", [] {},
         0, 0, 0, 0, 0, "#103", "(Not installed here)", "Updated: ", 0, 0},
        {"stale", [] { recordUpdate(sixtyDaysAgo); fakePlatform.reply = 1; },
         1, 0, 0, 0, 0, "#103", "Update now", "Updated: 10/26", 0, 0},
        {"fresh, enabled", [] { recordUpdate(tenDaysAgo); fakePlatform.reply = 1; },
         1, 1, 1, 1, 1, "#102", nullptr, "Updated: 12/26", 1, 1},
        {"fresh, no binding",
         [] { recordUpdate(tenDaysAgo); fakePlatform.bindingStatus = rpcServerUnavailable; },
         1, 1, 1, 0, 0, "#103", "(Not running here)", "Updated: 12/26", 1, 0},
        {"fresh, the call fails",
         [] { recordUpdate(tenDaysAgo); fakePlatform.callStatus = rpcServerUnavailable; },
         1, 1, 1, 1, 0, "#103", "(Not enabled here)", "Updated: 12/26", 1, 1},
        {"fresh, device reply 5",
         [] {
             recordUpdate(tenDaysAgo);
             fakePlatform.version = windows98;
             fakePlatform.devicePresent = true;
             fakePlatform.deviceReply = 5;
         },
         1, 1, 1, 1, 5, "#102", nullptr, "Updated: 12/26", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host(c.setUp);
        BadgeDecision plain;
        probeAndDecide(&plain, nullptr, nullptr);
        HostRequests plainAsked = hostRequests();

        // The same host is built afresh, so the request counters start again from zero. Without
        // this the second run's counts would add to the first's, and the comparison with
        // plainAsked would mean nothing.
        host(c.setUp);
        BadgeDecision traced;
        DefinitionsTrace definitions{};
        ScannerTrace scanner{};
        probeAndDecide(&traced, &definitions, &scanner);
        EXPECT_EQ(hostRequests(), plainAsked) << "traces change nothing that is asked";

        for (const BadgeDecision* d : {&plain, &traced}) {
            EXPECT_EQ(d->present, c.present);
            EXPECT_EQ(d->fresh, c.fresh);
            EXPECT_EQ(d->scannerAsked, c.scannerAsked);
            EXPECT_EQ(d->running, c.running);
            EXPECT_EQ(d->enabled, c.enabled);
            EXPECT_STREQ(d->choice.resourceName, c.resource);
            // EXPECT_STREQ treats null and an empty string as different, so both sides turn null
            // into "". A null text and an empty one therefore pass alike here.
            EXPECT_STREQ(d->choice.text ? d->choice.text : "", c.text ? c.text : "");
            EXPECT_STREQ(d->statusText, c.statusText);
        }
        EXPECT_EQ(plainAsked.versionReads, c.versionReads);
        EXPECT_EQ(plainAsked.calls, c.calls);
        // The traces record what was asked: the scanner's only when it was.
        EXPECT_EQ(definitions.fresh, c.fresh);
        EXPECT_EQ(scanner.running, c.running);
        // The trace starts value-initialised, so a version of 0 shows that the scanner step was
        // never entered. fakePlatform still holds the settings of the traced run at this point.
        EXPECT_EQ(scanner.version, c.scannerAsked ? fakePlatform.version : 0u);
    }
}

// Each row of the decision table as either product gives it: the same
// three answers lead to the same badge, whichever product was asked.
const int64_t clamavTenDaysAgo = 1797067800;    // 2026-12-12 09:30 UTC, 10:30 local
// 4,320,000 seconds before clamavTenDaysAgo, which is 50 days of 86,400 seconds, so both products
// see the same calendar dates as sixtyDaysAgo and tenDaysAgo.
const int64_t clamavSixtyDaysAgo = 1792747800;  // 2026-10-23 09:30 UTC

// A row holds two ways to set up the host and one set of expected answers. The RPC call count and
// the resource name are left to the test above; what is added here is that neither product's probe
// touches the other's sources.
TEST(ProbeAndDecide, BothProductsLeadToTheSameRows) {
    const struct {
        const char* name;
        std::function<void()> windows;
        std::function<void()> clamav;
        int present, fresh, scannerAsked, running, enabled;
        const char* text;
        const char* statusText;
        // Requests expected at the ClamAV daemon. It is 0 unless the definitions are fresh,
        // because stale or absent ones settle the badge before the scanner is asked.
        size_t clamdRequests;
    } rows[] = {
        {"nothing recorded", [] {}, [] { fakePlatform.product = productClamav; },
         0, 0, 0, 0, 0, "(Not installed here)", "Updated: ", 0},
        {"stale", [] { recordUpdate(sixtyDaysAgo); fakePlatform.reply = 1; },
         [] { fakeInstallClamav(clamavSixtyDaysAgo); },
         1, 0, 0, 0, 0, "Update now", "Updated: 10/26", 0},
        {"fresh, enabled", [] { recordUpdate(tenDaysAgo); fakePlatform.reply = 1; },
         [] { fakeInstallClamav(clamavTenDaysAgo); },
         1, 1, 1, 1, 1, nullptr, "Updated: 12/26", 2},
        {"fresh, not running",
         [] { recordUpdate(tenDaysAgo); fakePlatform.bindingStatus = rpcServerUnavailable; },
         [] {
             fakeInstallClamav(clamavTenDaysAgo);
             // A PING without an answer does not end the probe: this row still expects two
             // requests, so VERSION is sent as well, and both running and enabled come out 0.
             fakePlatform.pingAnswer = {clamdNoSocket, ENOENT, ""};
         },
         1, 1, 1, 0, 0, "(Not running here)", "Updated: 12/26", 2},
        {"fresh, not enabled",
         [] { recordUpdate(tenDaysAgo); fakePlatform.callStatus = rpcServerUnavailable; },
         [] {
             fakeInstallClamav(clamavTenDaysAgo);
             // The length 13 is the 12 visible characters plus the closing NUL, which the plain
             // string constructor would drop. The daemon counts as running here, but an answer
             // with nothing after the program version leaves enabled at 0.
             fakePlatform.versionAnswer = {clamdAnswered, 0, std::string("ClamAV 1.4.6", 13)};
         },
         1, 1, 1, 1, 0, "(Not enabled here)", "Updated: 12/26", 2},
    };
    for (const auto& row : rows) {
        for (PlatformProduct product : {productWindowsScanner, productClamav}) {
            SCOPED_TRACE(std::string(row.name) + (product == productClamav ? " (ClamAV)" : ""));
            host(product == productClamav ? row.clamav : row.windows);
            BadgeDecision plain;
            probeAndDecide(&plain, nullptr, nullptr, nullptr);
            HostRequests plainAsked = hostRequests();
            // Copied now, because the next host call resets the fake platform and the traced run
            // then fills these lists again.
            std::vector<std::string> plainClamd = fakePlatform.clamdRequests;
            std::vector<std::string> plainPaths = fakePlatform.pathsRead;

            host(product == productClamav ? row.clamav : row.windows);
            BadgeDecision traced;
            DefinitionsTrace definitions{};
            ScannerTrace scanner{};
            ClamavTrace clamav{};
            // The fourth argument adds the ClamAV trace. All three traces are passed for either
            // product, so the one that does not apply must be left as it was initialised.
            probeAndDecide(&traced, &definitions, &scanner, &clamav);
            EXPECT_EQ(hostRequests(), plainAsked);
            EXPECT_EQ(fakePlatform.clamdRequests, plainClamd);
            EXPECT_EQ(fakePlatform.pathsRead, plainPaths);

            for (const BadgeDecision* d : {&plain, &traced}) {
                EXPECT_EQ(d->product, product);
                EXPECT_EQ(d->present, row.present);
                EXPECT_EQ(d->fresh, row.fresh);
                EXPECT_EQ(d->scannerAsked, row.scannerAsked);
                EXPECT_EQ(d->running, row.running);
                EXPECT_EQ(d->enabled, row.enabled);
                EXPECT_STREQ(d->choice.text ? d->choice.text : "", row.text ? row.text : "");
                EXPECT_STREQ(d->statusText, row.statusText);
            }
            if (product == productClamav) {
                // ClamAV is asked nothing of the Windows product, and the other way round.
                EXPECT_EQ(plainAsked.keysOpened + plainAsked.versionReads + plainAsked.calls, 0);
                EXPECT_EQ(plainClamd.size(), row.clamdRequests);
                if (row.clamdRequests > 0) {
                    // The explicit lengths take in the NUL that ends a clamd command sent with the
                    // z prefix: 5 characters and the NUL make 6, and zVERSION makes 9 in the same
                    // way. PING has to come before VERSION.
                    EXPECT_EQ(plainClamd[0], std::string("zPING", 6));
                }
                if (row.clamdRequests > 1) {
                    EXPECT_EQ(plainClamd[1], std::string("zVERSION", 9));
                }
                EXPECT_EQ(clamav.present, row.present);
                EXPECT_EQ(clamav.running, row.running);
                EXPECT_EQ(clamav.enabled, row.enabled);
            } else {
                EXPECT_TRUE(plainClamd.empty());
                EXPECT_TRUE(plainPaths.empty());
                // A null configPath in the value-initialised trace shows that the ClamAV probe was
                // not run for the Windows product.
                EXPECT_EQ(clamav.configPath, nullptr);
            }
        }
    }
}

}  // namespace
