// The badge as a FastCGI application on the fake platform: the real server
// loop, driver and codec answering request after request in one process.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "badge/driver.h"
#include "badge/fastcgi_protocol.h"
#include "badge/fastcgi_server.h"
#include "fastcgi_hosts.h"
#include "fastcgi_records.h"
#include "gif/gif_reader.h"
#include "gif/loop_count.h"
#include "gif/lzw_compressor.h"
#include "gif/lzw_decompressor.h"
#include "image/palette_image.h"
#include "platform/fake/fake_platform.h"
#include "tests/support/memory_sink.h"
#include "tests/support/heap_in_use.h"

using namespace fastcgi_records;
using namespace fastcgi_hosts;

namespace {

struct Answer {
    std::string out;
    std::string err;
    uint32_t appStatus = 0xFFFFFFFFu;
    int protocolStatus = -1;
    int ended = 0;  // END_REQUEST records seen
};

// The answers of one connection's bytes, request by request.
std::vector<Answer> answersOf(const std::string& written) {
    std::vector<Answer> answers(1);
    for (const Record& r : parse(written)) {
        Answer& a = answers.back();
        if (r.type == fastcgiStdout) a.out += r.content;
        if (r.type == fastcgiStderr) a.err += r.content;
        if (r.type == fastcgiEndRequest) {
            std::tie(a.appStatus, a.protocolStatus) = endRequestBody(r.content);
            a.ended = 1;
            answers.emplace_back();
        }
    }
    answers.pop_back();
    return answers;
}

char programName[] = "/usr/lib/cgi-bin/badge";

// One request on a connection of its own, answered by the FastCGI loop in
// this process as it is, for host.
Answer serveOne(Host host) {
    setUpHost(host);
    fakePlatform.fastcgiConnections = {getRequest(1, 0)};
    EXPECT_EQ(fastcgiMain(programName), 0);
    EXPECT_TRUE(fakePlatform.fastcgiStarted);
    EXPECT_TRUE(fakePlatform.rpcManyRequests) << "the hung-call rule is on";
    std::vector<Answer> answers = answersOf(fakePlatform.fastcgiWritten.at(0));
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? Answer{} : answers[0];
}

void expectFreshAnswer(Host host, const Answer& answer) {
    EXPECT_EQ(answer.out, expectedStdout(host));
    EXPECT_EQ(answer.protocolStatus, fastcgiRequestComplete);
    if (host >= missingTemplate) {
        EXPECT_EQ(answer.err, "ERROR! - cannot read LUMBRAX.GIF!");
        EXPECT_EQ(answer.appStatus, 1u);
    } else {
        EXPECT_EQ(answer.err, "");
        EXPECT_EQ(answer.appStatus, 0u);
    }
}

// Whatever came before in the process, protected and warning badges, failed
// and cut templates, every request answers what a fresh process answers.
TEST(FastcgiMode, AnySequenceOfBadgesAnswersTheBytesOfFreshProcesses) {
    const std::vector<std::vector<Host>> sequences = {
        {protectedHost, notInstalled, stale, notRunning, notEnabled},
        {notEnabled, notRunning, stale, notInstalled, protectedHost},
        {protectedHost, protectedHost, notInstalled, notInstalled, protectedHost},
        {notRunning, protectedHost, notEnabled, protectedHost, stale, protectedHost},
        {protectedHost, missingTemplate, protectedHost, brokenTemplate, notInstalled,
         brokenTemplate, protectedHost, stale},
    };
    for (size_t s = 0; s < sequences.size(); s++) {
        for (size_t i = 0; i < sequences[s].size(); i++) {
            SCOPED_TRACE("sequence " + std::to_string(s) + ", request " + std::to_string(i));
            const Host host = sequences[s][i];
            expectFreshAnswer(host, serveOne(host));
        }
    }
    EXPECT_STREQ(programName, "/usr/lib/cgi-bin/badge") << "the template lookup works on a copy";
}

// The warning template replaced by one without a looping extension: a
// fresh process, whose loop count is 0, answers it with no looping
// extension either.
std::vector<uint8_t> unloopedTemplate() {
    PaletteImage* frame = createImage(111, 58);
    if (!frame) return {};
    frame->colorCount = 2;
    frame->red[1] = frame->green[1] = frame->blue[1] = 255;
    const int32_t kept = loopCount;
    loopCount = 0;
    std::vector<uint8_t> bytes = writer_test::writeToBytes(frame);
    loopCount = kept;
    releaseChain(frame);
    return bytes;
}

// A sequence of the numbers 0 .. k - 1 in which every ordered pair (a
// number after itself included) stands side by side once: a de Bruijn
// sequence of order 2, with its first number again at the end.
std::vector<int> everyOrderedPair(int k) {
    std::vector<int> sequence;
    std::vector<int> a(3, 0);
    auto build = [&](auto&& self, int t, int p) -> void {
        if (t > 2) {
            if (2 % p == 0)
                for (int j = 1; j <= p; j++) sequence.push_back(a[j]);
            return;
        }
        a[t] = a[t - p];
        self(self, t + 1, p);
        for (int j = a[t - p] + 1; j < k; j++) {
            a[t] = j;
            self(self, t + 1, t);
        }
    };
    build(build, 1, 1);
    sequence.push_back(sequence.front());
    return sequence;
}

// Every badge, a missing template, a cut template and a template without
// a looping extension, each request after each (itself included) in one
// process: every answer is a fresh process's, and beginRequest leaves the
// reader, both coders and the response as a fresh process has them.
TEST(FastcgiMode, EveryOrderOfRequestsAnswersAsFreshProcessesAndBeginRequestLeavesNothing) {
    const std::vector<uint8_t> unlooped = unloopedTemplate();
    ASSERT_FALSE(unlooped.empty());
    const int unloopedHost = brokenTemplate + 1;
    const std::vector<int> order = everyOrderedPair(unloopedHost + 1);
    ASSERT_EQ(order.size(), 65u);
    std::string unloopedAnswer;
    for (size_t i = 0; i < order.size(); i++) {
        SCOPED_TRACE("request " + std::to_string(i) + " of " + testing::PrintToString(order));
        Answer answer;
        if (order[i] == unloopedHost) {
            setUpHost(notInstalled);
            fakePlatform.replacedResource = "#103";
            fakePlatform.replacementBytes = unlooped;
            fakePlatform.fastcgiConnections = {getRequest(1, 0)};
            EXPECT_EQ(fastcgiMain(programName), 0);
            std::vector<Answer> answers = answersOf(fakePlatform.fastcgiWritten.at(0));
            ASSERT_EQ(answers.size(), 1u);
            answer = answers[0];
            EXPECT_EQ(answer.appStatus, 0u);
            EXPECT_EQ(answer.out.find("NETSCAPE2.0"), std::string::npos);
            // Every answer for it is its first one, which followed another
            // template's (the sequence starts with the protected badge).
            if (unloopedAnswer.empty()) unloopedAnswer = answer.out;
            EXPECT_EQ(answer.out, unloopedAnswer);
        } else {
            const Host host = static_cast<Host>(order[i]);
            expectFreshAnswer(host, serveOne(host));
        }
        ::beginRequest();
        EXPECT_TRUE(readerStateIsFresh()) << "loop count and extension buffer";
        EXPECT_TRUE(decoderStateIsFresh());
        EXPECT_TRUE(encoderStateIsFresh());
        EXPECT_TRUE(requestStateIsFresh()) << "the response";
    }
    EXPECT_EQ(order.front(), protectedHost);
}

// The loop count is process-wide: a template without a looping extension,
// answered after one with it, must answer as in a fresh process, where the
// count is 0 and the badge gets no looping extension either.
TEST(FastcgiMode, TheLoopCountOfOneTemplateDoesNotReachTheNext) {
    PaletteImage* frame = createImage(111, 58);
    ASSERT_NE(frame, nullptr);
    frame->colorCount = 2;
    frame->red[1] = frame->green[1] = frame->blue[1] = 255;
    const int32_t kept = loopCount;
    loopCount = 0;
    const std::vector<uint8_t> unlooped = writer_test::writeToBytes(frame);
    loopCount = kept;
    releaseChain(frame);
    const std::string looping = "NETSCAPE2.0";
    ASSERT_EQ(std::string(unlooped.begin(), unlooped.end()).find(looping), std::string::npos);

    for (int round = 0; round < 2; round++) {
        Answer before = serveOne(protectedHost);
        EXPECT_NE(before.out.find(looping), std::string::npos);
        setUpHost(notInstalled);
        fakePlatform.replacedResource = "#103";
        fakePlatform.replacementBytes = unlooped;
        fakePlatform.fastcgiConnections = {getRequest(1, 0)};
        fastcgiMain(programName);
        std::vector<Answer> answers = answersOf(fakePlatform.fastcgiWritten.at(0));
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].appStatus, 0u);
        EXPECT_EQ(answers[0].out.substr(0, header.size() + 6), header + "GIF87a");
        EXPECT_EQ(answers[0].out.find(looping), std::string::npos) << "round " << round;
    }
}

// The loop answers from the response cache: the requests of one process
// for one host each answer a fresh process's bytes and probe the host as it
// does, but the template is decoded for the first of them only.
TEST(FastcgiMode, RepeatedRequestsAreProbedEachButDrawnOnce) {
    for (const Host host : {protectedHost, notInstalled, notRunning}) {
        SCOPED_TRACE(host);
        serveOne(host);
        const int probesOfOne = fakePlatform.keysOpened + fakePlatform.calls +
                                static_cast<int>(fakePlatform.viewsAsked.size());
        ASSERT_GT(probesOfOne, 0);
        setUpHost(host);
        fakePlatform.fastcgiConnections = {getRequest(1, 1) + getRequest(2, 1) + getRequest(3, 0),
                                           getRequest(1, 0)};
        EXPECT_EQ(fastcgiMain(programName), 0);
        ASSERT_EQ(fakePlatform.fastcgiWritten.size(), 2u);
        std::vector<Answer> answers = answersOf(fakePlatform.fastcgiWritten[0] + fakePlatform.fastcgiWritten[1]);
        ASSERT_EQ(answers.size(), 4u);
        for (const Answer& a : answers) expectFreshAnswer(host, a);
        EXPECT_EQ(fakePlatform.keysOpened + fakePlatform.calls +
                      static_cast<int>(fakePlatform.viewsAsked.size()),
                  4 * probesOfOne);
        EXPECT_EQ(fakePlatform.resourcesAsked.size(), 1u) << "one decode for four answers";
    }
}

// Requests on kept connections and on new ones, and a stop request: the
// answer under way is finished, nothing after it is read.
TEST(FastcgiMode, KeptAndNewConnectionsAndAStopRequest) {
    setUpHost(notInstalled);
    fakePlatform.fastcgiConnections = {getRequest(1, 1) + getRequest(2, 1) + getRequest(3, 0),
                                       getRequest(1, 0), getRequest(9, 1)};
    EXPECT_EQ(fastcgiMain(programName), 0);
    ASSERT_EQ(fakePlatform.fastcgiWritten.size(), 3u);
    const size_t perConnection[] = {3, 1, 1};
    for (size_t c = 0; c < 3; c++) {
        std::vector<Answer> answers = answersOf(fakePlatform.fastcgiWritten[c]);
        ASSERT_EQ(answers.size(), perConnection[c]) << "connection " << c;
        for (const Answer& a : answers) expectFreshAnswer(notInstalled, a);
        EXPECT_TRUE(fakePlatform.fastcgiClosed[c]);
    }
    EXPECT_EQ(fakePlatform.fastcgiAnswers, 5);
    EXPECT_EQ(fakePlatform.fastcgiNestedAnswers, 0);

    setUpHost(protectedHost);
    fakePlatform.fastcgiConnections = {getRequest(1, 1) + getRequest(2, 1) + getRequest(3, 1),
                                       getRequest(1, 0)};
    fakePlatform.fastcgiStopDuringAnswer = 2;
    EXPECT_EQ(fastcgiMain(programName), 0);
    ASSERT_EQ(fakePlatform.fastcgiWritten.size(), 1u) << "no connection is taken after a stop";
    std::vector<Answer> answers = answersOf(fakePlatform.fastcgiWritten[0]);
    ASSERT_EQ(answers.size(), 2u) << "the second answer is finished, the third not begun";
    for (const Answer& a : answers) expectFreshAnswer(protectedHost, a);
    EXPECT_TRUE(fakePlatform.fastcgiClosed[0]);
    EXPECT_EQ(fakePlatform.invalidHandleUses, 0);
}

// A connection the protocol ends (parameters past their limit) is closed,
// and the next one is served.
TEST(FastcgiMode, AConnectionEndedByTheProtocolLeavesTheProcessServing) {
    setUpHost(stale);
    std::string tooLong = beginRequest(1, 1, 0);
    for (uint32_t n = 0; n <= fastcgiParamsLimit; n += 65535) tooLong += record(4, 1, std::string(65535, 'p'));
    fakePlatform.fastcgiConnections = {tooLong, getRequest(1, 0)};
    fakePlatform.fastcgiReadPiece = 1000;
    EXPECT_EQ(fastcgiMain(programName), 0);
    ASSERT_EQ(fakePlatform.fastcgiWritten.size(), 2u);
    EXPECT_EQ(fakePlatform.fastcgiWritten[0], "");
    EXPECT_TRUE(fakePlatform.fastcgiClosed[0]);
    std::vector<Answer> answers = answersOf(fakePlatform.fastcgiWritten[1]);
    ASSERT_EQ(answers.size(), 1u);
    expectFreshAnswer(stale, answers[0]);
}

// Nothing of a request stays on the heap: after a few requests to warm up,
// the bytes in use are the same after every further one, whichever badge,
// also when a template fails to decode after it made frames.
TEST(FastcgiMode, HeapInUseReturnsToItsLevelAfterEachRequest) {
    const Host hosts[] = {protectedHost, notInstalled, stale, notRunning, notEnabled,
                          missingTemplate, brokenTemplate};
    constexpr int hostCount = sizeof hosts / sizeof hosts[0];
    std::vector<size_t> inUse;
    inUse.reserve(6 * hostCount);  // its own growth would count
    for (int i = 0; i < 6 * hostCount; i++) {
        const Host host = hosts[i % hostCount];
        setUpHost(host);
        fakePlatform.fastcgiConnections = {getRequest(1, 0)};
        fastcgiMain(programName);
        const bool answered = !fakePlatform.fastcgiWritten.empty() &&
                              !fakePlatform.fastcgiWritten[0].empty();
        EXPECT_TRUE(answered) << "request " << i;
        resetFakePlatform();
        inUse.push_back(heapBytesInUse());
    }
    for (size_t i = 2 * hostCount; i < inUse.size(); i++)
        EXPECT_EQ(inUse[i], inUse[2 * hostCount - 1]) << "after request " << i << " of " << testing::PrintToString(inUse);
}

}  // namespace
