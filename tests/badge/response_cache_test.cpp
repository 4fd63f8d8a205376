// The FastCGI mode's response cache on the fake platform: whatever the host
// does between requests, every answer is the bytes a fresh CGI process
// answers, drawn only when the template's last rendering had another status
// line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "badge/driver.h"
#include "badge/response_cache.h"
#include "fastcgi_hosts.h"
#include "tests/support/badge_fixture.h"
#include "tests/support/heap_in_use.h"

using namespace fastcgi_hosts;

namespace {

// The UTC clock of a request; the previews' is 13:30:05.000.
struct Clock {
    int hour, minute, second, milliseconds;
};
const Clock previewClock{13, 30, 5, 0};

struct Step {
    Host host;
    Clock clock;
    bool drawn;  // a rendering is due: the template's last one had another line
};

void setUp(const Step& step) {
    setUpHost(step.host);
    fakePlatform.utcTime.wHour = static_cast<uint16_t>(step.clock.hour);
    fakePlatform.utcTime.wMinute = static_cast<uint16_t>(step.clock.minute);
    fakePlatform.utcTime.wSecond = static_cast<uint16_t>(step.clock.second);
    fakePlatform.utcTime.wMilliseconds = static_cast<uint16_t>(step.clock.milliseconds);
}

// What the request asked of the host, apart from the template lookup.
HostRequests probes() {
    HostRequests asked = hostRequests();
    asked.modulesAsked.clear();
    asked.resourcesAsked.clear();
    return asked;
}

char programName[] = "/usr/lib/cgi-bin/badge";

TEST(ResponseCache, EveryAnswerIsTheFreshProcessesBytesWhateverTheHostDoesBetweenRequests) {
    const Clock c = previewClock;
    const std::vector<std::pair<const char*, std::vector<Step>>> sequences = {
        {"every badge twice in a row",
         {{protectedHost, c, true}, {protectedHost, c, false}, {notInstalled, c, true},
          {notInstalled, c, false}, {stale, c, true}, {stale, c, false}, {notRunning, c, true},
          {notRunning, c, false}, {notEnabled, c, true}, {notEnabled, c, false}}},
        {"the host changes between requests; each template keeps its own",
         {{protectedHost, c, true}, {notInstalled, c, true}, {protectedHost, c, false},
          {notInstalled, c, false}, {stale, c, true}, {protectedHost, c, false},
          {notInstalled, c, true}, {notRunning, c, true}, {notEnabled, c, true},
          {protectedHost, c, false}, {notEnabled, c, false}}},
        {"the clock crosses a second, a minute, an hour",
         {{protectedHost, {13, 30, 5, 0}, true}, {protectedHost, {13, 30, 5, 999}, false},
          {protectedHost, {13, 30, 6, 0}, true}, {notInstalled, {13, 30, 6, 500}, true},
          {protectedHost, {13, 30, 6, 999}, false}, {notInstalled, {13, 30, 7, 0}, false},
          {protectedHost, {13, 30, 7, 0}, true}, {protectedHost, {13, 59, 59, 999}, true},
          {protectedHost, {14, 0, 0, 0}, true}, {protectedHost, {13, 30, 5, 0}, true}}},
        {"a template that fails to decode keeps no answer, and the other template keeps its own",
         {{brokenTemplate, c, true}, {brokenTemplate, c, true}, {missingTemplate, c, true},
          {protectedHost, c, true}, {missingTemplate, c, true}, {brokenTemplate, c, true},
          {protectedHost, c, false}, {notInstalled, c, true}, {notInstalled, c, false},
          {stale, c, true}, {brokenTemplate, c, true}, {notInstalled, c, true},
          {notInstalled, c, false}}},
    };
    for (const auto& [name, steps] : sequences) {
        ResponseCache* cache = createResponseCache();
        ASSERT_NE(cache, nullptr);
        for (size_t i = 0; i < steps.size(); i++) {
            SCOPED_TRACE(std::string(name) + ", request " + std::to_string(i));
            const Step& step = steps[i];
            setUp(step);
            BadgeResponse response;
            answerBadge(cache, programName, &response);
            const std::string out = response.bytes ? std::string(reinterpret_cast<const char*>(response.bytes), response.size) : "";
            const std::string err = response.errorText ? response.errorText : "";
            const bool drawn = !fakePlatform.resourcesAsked.empty();
            const HostRequests asked = probes();

            setUp(step);
            const ProgramRun fresh = runProgram(badgeMain, {programName});
            EXPECT_EQ(out, fresh.out);
            EXPECT_EQ(err, fresh.err);
            EXPECT_EQ(response.complete, fresh.status == 0);
            EXPECT_TRUE(asked == probes()) << "the host is probed as a fresh process probes it";
            EXPECT_EQ(drawn, step.drawn);
            const bool previewsClock = step.clock.hour == c.hour && step.clock.minute == c.minute &&
                                       step.clock.second == c.second;
            if (previewsClock) {
                EXPECT_EQ(fresh.out, expectedStdout(step.host));
            }
        }
        freeResponseCache(cache);
    }
    EXPECT_STREQ(programName, "/usr/lib/cgi-bin/badge") << "the template lookup works on a copy";
}

// An answer still queued on a connection holds the cache's block: the next
// second's rendering goes to a block of its own, and the held bytes stay
// as they were until they are let go; a block nobody else holds is drawn
// into again.
TEST(ResponseCache, AHeldAnswerKeepsItsBytesWhileTheCacheDrawsAnew) {
    ResponseCache* cache = createResponseCache();
    ASSERT_NE(cache, nullptr);
    setUp({protectedHost, {13, 30, 5, 0}, true});
    BadgeResponse first;
    answerBadge(cache, programName, &first);
    const uint8_t* heldBytes = nullptr;
    SharedResponse* held = shareResponse(cache, first, &heldBytes);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(heldBytes, first.bytes) << "the kept bytes are shared, not copied";
    const std::string before(reinterpret_cast<const char*>(heldBytes), first.size);

    setUp({protectedHost, {13, 30, 6, 0}, true});
    BadgeResponse next;
    answerBadge(cache, programName, &next);
    const std::string drawn(reinterpret_cast<const char*>(next.bytes), next.size);
    EXPECT_NE(drawn, before) << "another second, another status line";
    EXPECT_NE(next.bytes, heldBytes);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(heldBytes), first.size), before)
        << "the held answer is unchanged";
    releaseResponse(held);

    // A response that is not the cache's own is copied for its holder.
    const uint8_t* copyBytes = nullptr;
    const BadgeResponse loose{reinterpret_cast<const uint8_t*>(before.data()), before.size(), 1, nullptr};
    SharedResponse* copy = shareResponse(cache, loose, &copyBytes);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copyBytes, loose.bytes);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(copyBytes), before.size()), before);
    releaseResponse(copy);

    setUp({protectedHost, {13, 30, 7, 0}, true});
    BadgeResponse third;
    answerBadge(cache, programName, &third);
    EXPECT_EQ(third.bytes, next.bytes) << "a block held by the cache alone is drawn into again";
    freeResponseCache(cache);
}

// Without a cache, each answer is drawn as renderBadge draws it.
TEST(ResponseCache, WithoutACacheEveryRequestIsDrawn) {
    for (int round = 0; round < 2; round++) {
        setUpHost(notInstalled);
        BadgeResponse response;
        answerBadge(nullptr, programName, &response);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(response.bytes), response.size),
                  expectedStdout(notInstalled));
        EXPECT_EQ(fakePlatform.resourcesAsked.size(), 1u);
    }
}

// Alternating badges, the protected one's clock moving on a second every
// thousand requests and the warning changing every ten thousand: the heap
// in use is the same after the first few requests as after 100,000.
TEST(ResponseCache, HeapInUseStaysFlatOverAHundredThousandAlternatingRequests) {
    const Host warnings[] = {notInstalled, stale, notRunning, notEnabled};
    ResponseCache* cache = createResponseCache();
    ASSERT_NE(cache, nullptr);
    size_t early = 0;
    int drawn = 0;
    std::string failed;
    for (int i = 0; i < 100000 && failed.empty(); i++) {
        const int seconds = 5 + i / 1000;
        const Step step{i % 2 ? warnings[i / 10000 % 4] : protectedHost,
                        {13, 30 + seconds / 60, seconds % 60, 0}, false};
        setUp(step);
        BadgeResponse response;
        answerBadge(cache, programName, &response);
        if (!response.bytes || response.size < 1000 || !response.complete)
            failed = "request " + std::to_string(i) + " answered no badge";
        drawn += !fakePlatform.resourcesAsked.empty();
        resetFakePlatform();
        if (i == 99) early = heapBytesInUse();
    }
    EXPECT_EQ(failed, "");
    EXPECT_EQ(heapBytesInUse(), early);
    EXPECT_EQ(drawn, 100 + 10) << "a drawing per second of the clock and per change of warning";
    freeResponseCache(cache);
}

}  // namespace
