/*
 * Decides from a caller-owned record and clock reading whether a new call must be held back; the
 * note functions keep that record current.
 */
#include "platform/hung_call_rule.h"

int hungCallHoldsBack(const HungCallRule* rule, uint32_t now) {
    if (!rule->manyRequests) return 0;
    if (rule->outstanding) return 1;
    return rule->givenUp && millisecondsSinceGivenUp(rule, now) < hungCallQuietMilliseconds;
}

void noteCallGivenUp(HungCallRule* rule, uint32_t now, int outstanding) {
    rule->givenUp = 1;
    rule->givenUpAt = now;
    rule->outstanding = outstanding;
}

// The quiet time still runs from the give-up, so calls may stay held back.
void noteAbandonedCallEnded(HungCallRule* rule) { rule->outstanding = 0; }

uint32_t millisecondsSinceGivenUp(const HungCallRule* rule, uint32_t now) {
    // Unsigned subtraction: right across the clock's wrap as well.
    return rule->givenUp ? now - rule->givenUpAt : 0;
}
