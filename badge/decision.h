// The badge's questions to the host and its choice, in one place: the badge
// and badge-status both call probeAndDecide, so that the report asks the
// host exactly what the badge asks, in the same order, and nothing else.
#pragma once

#include "badge/driver.h"
#include "status/definitions.h"
#include "status/scanner_probe.h"

struct BadgeDecision {
    char statusText[120];  // "Updated: MM/YY" once the definitions are present;
                           // the protected badge's clock is appended later (appendClock)
    int present;
    int fresh;
    int scannerAsked;      // 1 when the scanner was probed (only when fresh)
    int running;
    int enabled;
    BadgeChoice choice;    // chooseBadge(present, fresh, running, enabled)
};

// Runs the badge's probes in the badge's order and picks the badge.
// Either trace may be null; with or without traces the requests are the same.
void probeAndDecide(BadgeDecision* decision, DefinitionsTrace* definitions,
                    ScannerTrace* scanner);
