/*
 * Runs probeScanner against the fake host and checks its return value, its running output and the
 * optional ScannerTrace. A test scripts the global fakePlatform with a version word and the
 * answers of the device or the service, calls the probe, then reads back what the fake recorded.
 * The version decides which of two paths runs, and each path is tested first without a trace and
 * then through probeBothWays, which compares an untraced run with a traced one. The fake's state
 * outlives a call, so a table row must reset it before setting its own inputs; a reset afterwards
 * would wipe them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "platform/win32_status.h"
#include "status/scanner_probe.h"
#include "status/service_client.h"

namespace {

// The high bit is set here and clear in the next constant, and that alone sends the probe down the
// device path or the service path.
const uint32_t windows95Version = 0xC0000004u;
const uint32_t windowsNtVersion = 0x0000000Au;

class ScannerProbe : public testing::Test {
protected:
    // The test framework calls this once per test, not once per table row, so loops have to reset
    // for themselves.
    void SetUp() override {
        resetFakePlatform();
        serviceBinding = nullptr;
    }
    // Whatever the path, nothing is left open when the probe returns.
    void expectEverythingReleased() {
        // Counts are compared with each other, not with fixed numbers, so the check fits both
        // paths: a path that was not taken gives 0 == 0. Call it before the next reset, which
        // would discard the evidence.
        EXPECT_FALSE(fakePlatform.deviceOpen);
        EXPECT_EQ(fakePlatform.devicesClosed, fakePlatform.devicesOpened);
        EXPECT_FALSE(fakePlatform.bindingHeld);
        EXPECT_EQ(fakePlatform.bindingsFreed, fakePlatform.bindingsMade);
        EXPECT_EQ(fakePlatform.stringsFreed, fakePlatform.stringsComposed);
        EXPECT_EQ(serviceBinding, nullptr);
        EXPECT_EQ(fakePlatform.invalidHandleUses, 0);
    }
};

// The service path on Windows NT, the device path on the Windows 95 family:
// only the version word's high bit tells them apart.
TEST_F(ScannerProbe, OnlyTheHighBitOfTheVersionChoosesThePath) {
    // 0x7FFFFFFF and 0x80000000 are neighbours on either side of the boundary. 0x0A000000 and
    // 0xC0000A04 show that the lower bits have no say.
    const struct {
        uint32_t version;
        int nt;
    } cases[] = {{0, 1}, {0x0A000000u, 1}, {0x7FFFFFFFu, 1}, {0x80000000u, 0}, {0xC0000A04u, 0},
                 {0xFFFFFFFFu, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        // Called by hand so that the strings composed and the device name of the previous row
        // cannot pass for this row's.
        SetUp();
        fakePlatform.version = c.version;
        ScannerTrace trace{};
        int running = 0;
        probeScanner(&running, &trace);
        EXPECT_EQ(trace.windowsNt, c.nt);
        // These two records show which path was entered whatever its later steps returned, and
        // each must be absent on the other path.
        EXPECT_EQ(fakePlatform.stringsComposed > 0, c.nt == 1) << "the service asked";
        EXPECT_EQ(fakePlatform.lastDeviceName.empty(), c.nt == 1) << "the device asked";
        expectEverythingReleased();
    }
}

TEST_F(ScannerProbe, DevicePathOutcomes) {
    // running follows whether the device opened, and enabled is its 32-bit reply taken as a signed
    // int, so 0xFFFFFFFF comes back as -1. In the last row the device opens but writes no reply:
    // running stays 1, and enabled is 0 although the fake holds a 1.
    const struct {
        const char* name;
        bool present;
        bool writes;
        uint32_t reply;
        int running;
        int enabled;
    } cases[] = {
        {"no device", false, true, 1, 0, 0},
        {"reply 0", true, true, 0, 1, 0},
        {"reply 1", true, true, 1, 1, 1},
        {"reply 2", true, true, 2, 1, 2},
        {"reply all ones", true, true, 0xFFFFFFFFu, 1, -1},
        {"request writes nothing", true, false, 1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetFakePlatform();
        fakePlatform.version = windows95Version;
        fakePlatform.devicePresent = c.present;
        fakePlatform.deviceWrites = c.writes;
        fakePlatform.deviceReply = c.reply;
        // No row expects 77, so the check below also proves that the probe stores a value when
        // there is no device.
        int running = 77;
        EXPECT_EQ(probeScanner(&running), c.enabled);
        EXPECT_EQ(running, c.running);

        // Without the C++ escapes the name reads \\.\KESTO, the Win32 form for opening a device.
        // It is recorded even when the open fails.
        EXPECT_EQ(fakePlatform.lastDeviceName, "\\\\.\\KESTO");
        for (uint32_t argument : fakePlatform.deviceOpenArguments) EXPECT_EQ(argument, 0u);
        // A request can be sent only through an open handle, so without a device there is nothing
        // to compare here.
        if (c.present) {
            EXPECT_EQ(fakePlatform.lastControlCode, 2u);
            EXPECT_FALSE(fakePlatform.lastInputGiven);
            EXPECT_EQ(fakePlatform.lastInSize, 0u);
            // The output buffer is exactly one 32-bit reply, and the request carries no input.
            EXPECT_EQ(fakePlatform.lastOutSize, 4u);
            EXPECT_EQ(fakePlatform.devicesClosed, 1);
        }
        EXPECT_EQ(fakePlatform.bindingsMade, 0);
        EXPECT_EQ(fakePlatform.calls, 0);
        expectEverythingReleased();
    }
}

TEST_F(ScannerProbe, ServicePathOutcomes) {
    // running means that a binding was obtained, not that the call worked: "call fails" still
    // gives 1. enabled is 1 for a reply of exactly 1 and 0 for the other replies listed, unlike
    // the device path, which passes its reply through.
    const struct {
        const char* name;
        long composeStatus;
        long bindingStatus;
        long callStatus;
        int32_t reply;
        int running;
        int enabled;
    } cases[] = {
        {"cannot compose", 14, 0, 0, 1, 0, 0},
        {"no binding", 0, 1703, 0, 1, 0, 0},
        {"reply 1", 0, 0, 0, 1, 1, 1},
        {"reply 2", 0, 0, 0, 2, 1, 0},
        {"reply 0", 0, 0, 0, 0, 1, 0},
        {"reply -1", 0, 0, 0, -1, 1, 0},
        {"reply 3", 0, 0, 0, 3, 1, 0},
        {"call fails", 0, 0, 1722, 1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetFakePlatform();
        fakePlatform.version = windowsNtVersion;
        fakePlatform.devicePresent = true;  // must not be asked on NT
        fakePlatform.deviceReply = 1;
        fakePlatform.composeStatus = c.composeStatus;
        fakePlatform.bindingStatus = c.bindingStatus;
        fakePlatform.callStatus = c.callStatus;
        fakePlatform.reply = c.reply;
        int running = 77;
        EXPECT_EQ(probeScanner(&running), c.enabled);
        EXPECT_EQ(running, c.running);

        EXPECT_EQ(fakePlatform.devicesOpened, 0);
        if (c.running) {
            EXPECT_EQ(fakePlatform.lastStringBinding, u"ncalrpc:[Kestosvc]");
            EXPECT_EQ(fakePlatform.calls, 1);
            // Four little-endian 32-bit words: the byte count 8, the count again, then the
            // packet's own 8 bytes, which are its length 8 and command 1.
            EXPECT_EQ(fakePlatform.lastRequest,
                      std::vector<uint8_t>({8, 0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0}));
            // One attempt in all: once the probe has unbound, the client's destructor must not
            // free the binding again.
            EXPECT_EQ(fakePlatform.bindingFreeAttempts, 1);
        } else {
            EXPECT_EQ(fakePlatform.calls, 0);
            EXPECT_EQ(fakePlatform.bindingFreeAttempts, 0);
        }
        expectEverythingReleased();
    }
}

// The fake's record of what the probe asked of the host.
struct Requests {
    int devicesOpened, stringsComposed, bindingsMade, calls, bindingFreeAttempts;
    uint32_t lastControlCode;
    std::vector<uint8_t> lastRequest;
    // The defaulted comparison takes in each field, so a field added to the struct is compared
    // too, provided requestsMade fills it.
    bool operator==(const Requests&) const = default;
};

Requests requestsMade() {
    // The values are matched to the fields by position. One left out at the end would be zero in
    // both runs, and its comparison would then prove nothing.
    return {fakePlatform.devicesOpened, fakePlatform.stringsComposed, fakePlatform.bindingsMade,
            fakePlatform.calls,         fakePlatform.bindingFreeAttempts,
            fakePlatform.lastControlCode, fakePlatform.lastRequest};
}

// Runs the probe on a host set up afresh, without a trace and then with
// one; both runs must ask the host the same and give the same results.
// The traced run's results and trace.
struct TracedRun {
    int running;
    int enabled;
    ScannerTrace trace;
};

// setUpHost must reset the fake completely, because the counters of the first run would otherwise
// add to those of the second. On return the fake holds the traced run's state, which is what
// callers go on to check.
TracedRun probeBothWays(const std::function<void()>& setUpHost) {
    setUpHost();
    int plainRunning = 77;
    int plainEnabled = probeScanner(&plainRunning);
    Requests plainRequests = requestsMade();

    setUpHost();
    TracedRun run{77, 0, {}};
    // Filling by bytes requires ScannerTrace to stay plain data; a member such as std::string
    // would be corrupted.
    std::memset(&run.trace, 0x5A, sizeof run.trace);  // every field must be set afresh
    run.enabled = probeScanner(&run.running, &run.trace);
    EXPECT_EQ(run.enabled, plainEnabled);
    EXPECT_EQ(run.running, plainRunning);
    EXPECT_TRUE(requestsMade() == plainRequests);
    return run;
}

// Given a trace, the probe records each service step in it and still asks
// the host exactly what it asks without one, with the same results.
TEST_F(ScannerProbe, TraceRecordsEachServiceStepAndChangesNoResult) {
    // reply is what the service sent and commandResult what the client made of it. For "reply -1"
    // the trace keeps -1 while commandResult is 3, the same value as for a failed call or a reply
    // of the wrong size.
    const struct {
        const char* name;
        long composeStatus, bindingStatus, callStatus;
        int32_t reply;
        uint32_t replyLength;
        int bindingTried, called;
        int32_t commandResult;
        int running, enabled;
    } cases[] = {
        {"cannot compose", 14, 0, 0, 1, 4, 0, 0, 0, 0, 0},
        {"no binding", 0, 1703, 0, 1, 4, 1, 0, 0, 0, 0},
        {"reply 1", 0, 0, 0, 1, 4, 1, 1, 1, 1, 1},
        {"reply 2", 0, 0, 0, 2, 4, 1, 1, 2, 1, 0},
        {"reply -1", 0, 0, 0, -1, 4, 1, 1, 3, 1, 0},
        {"call fails", 0, 0, 1722, 1, 4, 1, 1, 3, 1, 0},
        {"reply of 8 bytes", 0, 0, 0, 1, 8, 1, 1, 3, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TracedRun run = probeBothWays([&c] {
            resetFakePlatform();
            serviceBinding = nullptr;
            fakePlatform.version = windowsNtVersion;
            fakePlatform.composeStatus = c.composeStatus;
            fakePlatform.bindingStatus = c.bindingStatus;
            fakePlatform.callStatus = c.callStatus;
            fakePlatform.reply = c.reply;
            fakePlatform.replyLength = c.replyLength;
        });
        expectEverythingReleased();
        const int running = run.running;
        const int enabled = run.enabled;
        const ScannerTrace& trace = run.trace;

        EXPECT_EQ(enabled, c.enabled);
        EXPECT_EQ(running, c.running);
        EXPECT_EQ(trace.version, windowsNtVersion);
        EXPECT_EQ(trace.windowsNt, 1);
        EXPECT_EQ(trace.deviceName, nullptr);
        EXPECT_EQ(trace.deviceOpened, 0);
        const ServiceTrace& service = trace.service;
        // Set even in the row where composing fails: the field records the attempt, and
        // composeStatus its outcome.
        EXPECT_EQ(service.composed, 1);
        EXPECT_EQ(service.composeStatus, c.composeStatus);
        EXPECT_EQ(std::u16string(service.stringBinding),
                  c.composeStatus == 0 ? u"ncalrpc:[Kestosvc]" : u"");
        EXPECT_EQ(service.bindingTried, c.bindingTried);
        EXPECT_EQ(service.bindingStatus, c.bindingStatus);
        EXPECT_EQ(service.called, c.called);
        long expectedCallStatus = c.callStatus;
        // The fake reports success for an 8-byte reply, yet the trace must show a failure, since
        // only a 4-byte reply can be read as the result.
        if (c.replyLength != 4) expectedCallStatus = rpcBadStubData;
        EXPECT_EQ(service.callStatus, c.called ? expectedCallStatus : 0);
        // A reply is recorded only after a successful call; in the other rows the 0x5A filling
        // must have given way to 0.
        EXPECT_EQ(service.reply, c.called && expectedCallStatus == 0 ? c.reply : 0);
        EXPECT_EQ(trace.commandSent, c.running ? 1 : 0);
        EXPECT_EQ(trace.commandResult, c.commandResult);
        // Unbinding is attempted exactly when a binding was made, which is also when running is 1.
        EXPECT_EQ(service.unbindTried, c.running);
        EXPECT_EQ(service.unbindStatus, 0);
        EXPECT_EQ(trace.running, running);
        EXPECT_EQ(trace.enabled, enabled);
    }
}

// A binding that cannot be freed is recorded with its status; the client's
// destructor tries once more, as it does without a trace.
TEST_F(ScannerProbe, TraceRecordsAFailedUnbind) {
    fakePlatform.version = windowsNtVersion;
    fakePlatform.reply = 1;
    fakePlatform.bindingFreeStatus = rpcInvalidBinding;
    int running = 0;
    ScannerTrace trace{};
    // The result stays 1: a failure to free the binding afterwards does not change the answer
    // already received.
    EXPECT_EQ(probeScanner(&running, &trace), 1);
    EXPECT_EQ(trace.service.unbindTried, 1);
    EXPECT_EQ(trace.service.unbindStatus, rpcInvalidBinding);
    EXPECT_EQ(fakePlatform.bindingFreeAttempts, 2);
    // The fake must accept the free again first, or the clean-up on the next line would fail like
    // the two attempts before it.
    fakePlatform.bindingFreeStatus = 0;
    ASSERT_EQ(platformRpcBindingFree(&serviceBinding), 0);  // leave no binding behind
}

TEST_F(ScannerProbe, TraceRecordsTheDeviceStepsAndChangesNoResult) {
    // opened also serves as the expected running value. "request writes nothing" opens the device
    // but reports no success and 0 bytes, so the 7 held by the fake never reaches enabled.
    const struct {
        const char* name;
        bool present, writes;
        uint32_t reply;
        int opened, succeeded;
        uint32_t bytesReturned;
        int enabled;
    } cases[] = {
        {"no device", false, true, 1, 0, 0, 0, 0},
        {"reply 7", true, true, 7, 1, 1, 4, 7},
        {"reply 0", true, true, 0, 1, 1, 4, 0},
        {"request writes nothing", true, false, 7, 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TracedRun run = probeBothWays([&c] {
            resetFakePlatform();
            fakePlatform.version = windows95Version;
            fakePlatform.devicePresent = c.present;
            fakePlatform.deviceWrites = c.writes;
            fakePlatform.deviceReply = c.reply;
        });
        expectEverythingReleased();
        const int enabled = run.enabled;
        const ScannerTrace& trace = run.trace;

        EXPECT_EQ(enabled, c.enabled);
        EXPECT_EQ(trace.version, windows95Version);
        EXPECT_EQ(trace.windowsNt, 0);
        EXPECT_STREQ(trace.deviceName, "\\\\.\\KESTO");
        EXPECT_EQ(trace.deviceOpened, c.opened);
        // The code is recorded only once the device is open; without a device it has to read 0.
        EXPECT_EQ(trace.controlCode, c.opened ? 2u : 0u);
        EXPECT_EQ(trace.controlSucceeded, c.succeeded);
        EXPECT_EQ(trace.bytesReturned, c.bytesReturned);
        // The service part must be cleared on this path as well, although no service step ran.
        EXPECT_EQ(trace.service.composed, 0);
        EXPECT_EQ(trace.running, c.opened);
        EXPECT_EQ(trace.enabled, c.enabled);
    }
}

}  // namespace
