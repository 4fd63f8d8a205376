#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "status/scanner_probe.h"
#include "status/service_client.h"

namespace {

const uint32_t windows95Version = 0xC0000004u;
const uint32_t windowsNtVersion = 0x0000000Au;

class ScannerProbe : public testing::Test {
protected:
    void SetUp() override {
        resetFakePlatform();
        serviceBinding = nullptr;
    }
    // Whatever the path, nothing is left open when the probe returns.
    void expectEverythingReleased() {
        EXPECT_FALSE(fakePlatform.deviceOpen);
        EXPECT_EQ(fakePlatform.devicesClosed, fakePlatform.devicesOpened);
        EXPECT_FALSE(fakePlatform.bindingHeld);
        EXPECT_EQ(fakePlatform.bindingsFreed, fakePlatform.bindingsMade);
        EXPECT_EQ(fakePlatform.stringsFreed, fakePlatform.stringsComposed);
        EXPECT_EQ(serviceBinding, nullptr);
        EXPECT_EQ(fakePlatform.invalidHandleUses, 0);
    }
};

TEST(IsWindowsNt, OnlyTheHighBitOfTheVersionCounts) {
    const struct {
        uint32_t version;
        int nt;
    } cases[] = {{0, 1}, {0x0A000000u, 1}, {0x7FFFFFFFu, 1}, {0x80000000u, 0}, {0xC0000A04u, 0},
                 {0xFFFFFFFFu, 0}};
    for (const auto& c : cases) {
        resetFakePlatform();
        fakePlatform.version = c.version;
        EXPECT_EQ(isWindowsNt(), c.nt) << c.version;
    }
}

TEST_F(ScannerProbe, DevicePathOutcomes) {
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
        int running = 77;
        EXPECT_EQ(probeScanner(&running), c.enabled);
        EXPECT_EQ(running, c.running);

        EXPECT_EQ(fakePlatform.lastDeviceName, "\\\\.\\KESTO");
        for (uint32_t argument : fakePlatform.deviceOpenArguments) EXPECT_EQ(argument, 0u);
        if (c.present) {
            EXPECT_EQ(fakePlatform.lastControlCode, 2u);
            EXPECT_FALSE(fakePlatform.lastInputGiven);
            EXPECT_EQ(fakePlatform.lastInSize, 0u);
            EXPECT_EQ(fakePlatform.lastOutSize, 4u);
            EXPECT_EQ(fakePlatform.devicesClosed, 1);
        }
        EXPECT_EQ(fakePlatform.bindingsMade, 0);
        EXPECT_EQ(fakePlatform.calls, 0);
        expectEverythingReleased();
    }
}

TEST_F(ScannerProbe, ServicePathOutcomes) {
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
            EXPECT_EQ(fakePlatform.lastRequest,
                      std::vector<uint8_t>({8, 0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0}));
            EXPECT_EQ(fakePlatform.bindingFreeAttempts, 1);
        } else {
            EXPECT_EQ(fakePlatform.calls, 0);
            EXPECT_EQ(fakePlatform.bindingFreeAttempts, 0);
        }
        expectEverythingReleased();
    }
}

}  // namespace
