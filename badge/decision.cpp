#include "badge/decision.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace {

const char updatedPrefix[] = "Updated: ";

// Kept on purpose: the error lines without a line end, as web servers
// have always logged them (docs/compatibility.md).
const char protectedError[] = "ERROR! - cannot read LUMBRAE.GIF!";
const char warningError[] = "ERROR! - cannot read LUMBRAX.GIF!";

}  // namespace

BadgeChoice chooseBadge(int present, int fresh, int running, int enabled) {
    if (fresh != 0 && enabled != 0) return {"#102", nullptr, 3, protectedError};
    if (present == 0) return {"#103", "(Not installed here)", 6, warningError};
    if (fresh == 0) return {"#103", "Update now", 30, warningError};
    // Kept on purpose: the two 18-character texts at x 8 and x 10 (docs/compatibility.md).
    if (running == 0) return {"#103", "(Not running here)", 8, warningError};
    return {"#103", "(Not enabled here)", 10, warningError};
}

// Kept on purpose: the clock digits are UTC, while freshness is judged
// by local time (docs/compatibility.md).
void formatClock(char* out) {
    SystemTime now{};
    platformUtcTime(&now);
    std::snprintf(out, 7, "%02d%02d%02d", now.wHour % 100, now.wMinute % 100, now.wSecond % 100);
}

void appendClock(char* statusText) {
    std::strcat(statusText, " ");
    formatClock(statusText + std::strlen(statusText));
}

namespace {

// The Windows product: the registry record, then the device or the service.
void askWindowsProduct(BadgeDecision* decision, DefinitionsTrace* definitions,
                       ScannerTrace* scanner) {
    // The definitions check writes its month/year text directly behind the
    // prefix, so that the buffer reads "Updated: MM/YY" afterwards.
    decision->fresh = checkDefinitions(decision->statusText + sizeof updatedPrefix - 1,
                                       &decision->present, definitions);
    // The scanner is asked only about fresh definitions: a stale or missing
    // update decides the badge by itself.
    if (decision->fresh) {
        decision->scannerAsked = 1;
        decision->enabled = probeScanner(&decision->running, scanner);
    }
}

// ClamAV: clamd.conf and the database headers, then clamd, in the same order
// and with the same rule for a stale or missing update.
void askClamav(BadgeDecision* decision, ClamavTrace* seen) {
    decision->fresh = checkClamavDefinitions(decision->statusText + sizeof updatedPrefix - 1,
                                             &decision->present, seen);
    if (decision->fresh) {
        decision->scannerAsked = 1;
        decision->enabled = probeClamd(&decision->running, seen);
    }
}

}  // namespace

void probeAndDecide(BadgeDecision* decision, DefinitionsTrace* definitions,
                    ScannerTrace* scanner, ClamavTrace* clamav) {
    *decision = BadgeDecision{};
    decision->product = platformProduct();
    std::strcpy(decision->statusText, updatedPrefix);
    if (decision->product == productClamav) {
        // The trace holds the replies: a scratch one from the heap when the
        // caller wants none, rather than several kilobytes of stack.
        ClamavTrace* seen = clamav ? clamav : new (std::nothrow) ClamavTrace{};
        if (clamav) *clamav = ClamavTrace{};
        if (seen) askClamav(decision, seen);
        if (seen != clamav) delete seen;
    } else {
        askWindowsProduct(decision, definitions, scanner);
    }
    decision->choice = chooseBadge(decision->present, decision->fresh, decision->running,
                                   decision->enabled);
}

void decideBadge(BadgeDecision* decision) {
    probeAndDecide(decision, nullptr, nullptr);
    if (!decision->choice.text) appendClock(decision->statusText);
}

const char* statusLine(const BadgeDecision& decision) {
    return decision.choice.text ? decision.choice.text : decision.statusText;
}
