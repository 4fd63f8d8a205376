// When a process that serves many requests (the FastCGI mode) may call the
// scanner service again after a call was given up on: not while that call
// has not ended (at most one call is ever abandoned), and not for 30 s after
// the give-up, so that a stuck service costs each request nothing instead
// of the call's timeout. A process that serves one request (CGI) always
// calls. Times are milliseconds of a clock that wraps at 2^32.
#pragma once

#include <cstdint>

constexpr uint32_t hungCallQuietMilliseconds = 30000;

struct HungCallRule {
    int manyRequests;    // the process serves many requests
    int outstanding;     // a call given up on has not ended yet
    int givenUp;         // a call has been given up on
    uint32_t givenUpAt;  // when the last one was
};

// 1 when a call now would be held back.
int hungCallHoldsBack(const HungCallRule* rule, uint32_t now);
// A call given up on at now, still running (outstanding 1) or ended within
// the grace after its cancel (outstanding 0).
void noteCallGivenUp(HungCallRule* rule, uint32_t now, int outstanding);
// The call given up on has ended by itself.
void noteAbandonedCallEnded(HungCallRule* rule);
// Milliseconds since the last give-up (0 when none).
uint32_t millisecondsSinceGivenUp(const HungCallRule* rule, uint32_t now);
