// The badge's questions to the host and its choice, in one place: the badge
// and badge-status both call probeAndDecide, so that the report asks the
// host exactly what the badge asks, in the same order, and nothing else.
#pragma once

#include "platform/platform.h"
#include "status/clamav_probe.h"
#include "status/definitions.h"
#include "status/scanner_probe.h"

// The badge a request gets: a row of the decision table.
struct BadgeChoice {
    const char* resourceName;  // "#102" (protected) or "#103" (warning)
    const char* text;          // the fixed warning text; none for the protected badge
    int x;                     // left edge of the text; the top is always at y 47
    const char* errorText;     // written to standard error when the template fails
};

// The first row of the decision table whose condition holds.
BadgeChoice chooseBadge(int present, int fresh, int running, int enabled);

struct BadgeDecision {
    PlatformProduct product;  // which product answered (platformProduct)
    char statusText[120];  // "Updated: MM/YY" once the definitions are present;
                           // the protected badge's clock is appended later (appendClock)
    int present;
    int fresh;
    int scannerAsked;      // 1 when the scanner was probed (only when fresh)
    int running;
    int enabled;
    BadgeChoice choice;    // chooseBadge(present, fresh, running, enabled)
};

// Asks the product the platform names for its three answers (definitions
// recorded and their time, scanner running, scanning enabled) in the
// badge's order, and picks the badge. The Windows product fills definitions
// and scanner, ClamAV fills clamav; any trace may be null, and with or
// without traces the requests are the same.
void probeAndDecide(BadgeDecision* decision, DefinitionsTrace* definitions,
                    ScannerTrace* scanner, ClamavTrace* clamav = nullptr);

// Writes the current UTC time of day as six digits and a NUL.
void formatClock(char* out);

// Completes the protected badge's text: appends " " and the UTC clock to the
// "Updated: MM/YY" in statusText (room for 8 more bytes needed).
void appendClock(char* statusText);

// probeAndDecide, then the protected badge's status line completed with the
// clock: everything a badge's bytes are drawn from besides its template.
void decideBadge(BadgeDecision* decision);

// The text drawn on the badge: the warning's fixed text, or the protected
// badge's status line with its clock.
const char* statusLine(const BadgeDecision& decision);
