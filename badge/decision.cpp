#include "badge/decision.h"

#include <cstring>

namespace {

const char updatedPrefix[] = "Updated: ";

}  // namespace

void probeAndDecide(BadgeDecision* decision, DefinitionsTrace* definitions,
                    ScannerTrace* scanner) {
    *decision = BadgeDecision{};
    // The definitions check writes its month/year text directly behind the
    // prefix, so that the buffer reads "Updated: MM/YY" afterwards.
    std::strcpy(decision->statusText, updatedPrefix);
    decision->fresh = checkDefinitions(decision->statusText + sizeof updatedPrefix - 1,
                                       &decision->present, definitions);
    // The scanner is asked only about fresh definitions: a stale or missing
    // update decides the badge by itself.
    if (decision->fresh) {
        decision->scannerAsked = 1;
        decision->enabled = probeScanner(&decision->running, scanner);
    }
    decision->choice = chooseBadge(decision->present, decision->fresh, decision->running,
                                   decision->enabled);
}
