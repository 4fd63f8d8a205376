/*
 * Checks when calls are held back after an earlier one was given up on. Clock values are passed in
 * as plain milliseconds, so no test sleeps. The first test asks about fixed states from a table;
 * the second takes one rule through giving up, the abandoned call's end and the quiet time running
 * out.
 */
#include <gtest/gtest.h>

#include "platform/hung_call_rule.h"

namespace {

// A process serving many requests holds calls back while the abandoned one
// runs and for 30 s after the give-up; one serving a single request never.
TEST(HungCallRule, CallsHeldBackWhileAbandonedAndFor30Seconds) {
    struct Case {
        const char* name;
        int manyRequests;
        int givenUp;
        int outstanding;
        uint32_t givenUpAt;
        uint32_t now;
        int heldBack;
    };
    // Times are unsigned 32-bit, so the elapsed time survives the wrap: 0x00001710 - 0xFFFFF000 is
    // 0x2710, or 10000 ms, and 0x00009000 - 0xFFFFF000 is 0xA000, or 40960 ms.
    const Case cases[] = {
        {"no call given up on", 1, 0, 0, 0, 123456, 0},
        {"just given up on", 1, 1, 0, 1000, 1000, 1},
        {"29.999 s after", 1, 1, 0, 1000, 30999, 1},
        {"30 s after", 1, 1, 0, 1000, 31000, 0},
        {"an hour after", 1, 1, 0, 1000, 3601000, 0},
        {"an hour after, the call still outstanding", 1, 1, 1, 1000, 3601000, 1},
        {"across the clock's wrap, 10 s after", 1, 1, 0, 0xFFFFF000u, 0x00001710u, 1},
        {"across the clock's wrap, 40 s after", 1, 1, 0, 0xFFFFF000u, 0x00009000u, 0},
        {"one request per process, just given up on", 0, 1, 1, 1000, 1000, 0},
    };
    for (const Case& c : cases) {
        // The rule takes outstanding before givenUp, the reverse of the table's columns.
        HungCallRule rule{c.manyRequests, c.outstanding, c.givenUp, c.givenUpAt};
        EXPECT_EQ(hungCallHoldsBack(&rule, c.now), c.heldBack) << c.name;
    }
}

TEST(HungCallRule, AnAbandonedCallThatEndsLeavesTheQuietTimeToRun) {
    HungCallRule rule{1, 0, 0, 0};
    noteCallGivenUp(&rule, 5000, 1);
    EXPECT_TRUE(hungCallHoldsBack(&rule, 500000));
    noteAbandonedCallEnded(&rule);
    // 20000 - 5000 leaves 15000 ms gone of 30000; at 35000 exactly 30000 have passed and the hold
    // ends.
    EXPECT_TRUE(hungCallHoldsBack(&rule, 20000));
    EXPECT_EQ(millisecondsSinceGivenUp(&rule, 20000), 15000u);
    EXPECT_FALSE(hungCallHoldsBack(&rule, 35000));
    noteCallGivenUp(&rule, 40000, 0);
    EXPECT_TRUE(hungCallHoldsBack(&rule, 40001)) << "a call cancelled in time still counts";
    EXPECT_FALSE(hungCallHoldsBack(&rule, 70000));
}

}  // namespace
