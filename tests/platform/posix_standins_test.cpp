// The POSIX stand-ins: a host without the product, honestly reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pwd.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32_status.h"
#include "status/definitions.h"
#include "status/scanner_probe.h"
#include "status/service_client.h"

namespace {

int64_t secondsOf(const SystemTime& time) {
    FileTime ticks{};
    EXPECT_EQ(platformSystemTimeToFileTime(&time, &ticks), 1);
    return static_cast<int64_t>((static_cast<uint64_t>(ticks.dwHighDateTime) << 32 |
                                 ticks.dwLowDateTime) / 10000000u);
}

TEST(PosixRegistry, TheProductsKeyIsNeverFound) {
    for (RegistryView view : {registryViewNative, registryViewOther}) {
        PlatformHandle key = &key;
        EXPECT_EQ(platformOpenMachineKey("SOFTWARE\\Tarvolin\\Ostrovane\\Virus Defs\\LastUpdate",
                                         view, &key),
                  errorFileNotFound);
        EXPECT_EQ(key, nullptr);
    }
    PlatformHandle key = nullptr;
    uint8_t buffer[16] = {};
    uint32_t size = sizeof buffer;
    uint32_t type = 0;
    EXPECT_NE(platformQueryValue(key, "SystemTime", buffer, &size, &type), 0);

    // So the badge on such a host is "(Not installed here)", the scanner unasked.
    char text[16];
    std::memset(text, '#', sizeof text);
    int present = 5;
    EXPECT_EQ(checkDefinitions(text, &present), 0);
    EXPECT_EQ(present, 0);
    for (char c : text) EXPECT_EQ(c, '#');
}

TEST(PosixSystem, CountsAsWindowsNtWithoutADevice) {
    EXPECT_LT(platformVersion(), 0x80000000u);
    ScannerTrace trace{};
    int running = 5;
    probeScanner(&running, &trace);
    EXPECT_EQ(trace.windowsNt, 1) << "the scanner asked through its service";
    PlatformHandle device = &device;
    uint32_t error = 0;
    EXPECT_EQ(platformOpenDevice("\\\\.\\KESTO", 0, 0, 0, 0, &device, &error), 0);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(error, static_cast<uint32_t>(errorFileNotFound));
    int out = 9;
    uint32_t returned = 9;
    EXPECT_EQ(platformDeviceControl(device, 2, nullptr, 0, &out, 4, &returned, &error), 0);
    EXPECT_EQ(out, 9);
    EXPECT_EQ(returned, 0u);
}

std::time_t realtimeSeconds() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

TEST(PosixClock, UtcFollowsTheSystemClock) {
    // The stand-in reads CLOCK_REALTIME; std::time may read a coarser clock
    // that lags it by a tick, so the bounds come from the same clock.
    std::time_t before = realtimeSeconds();
    SystemTime utc{};
    platformUtcTime(&utc);
    std::time_t after = realtimeSeconds();
    // 11644473600 seconds lie between 1601-01-01 and 1970-01-01.
    int64_t unixSeconds = secondsOf(utc) - 11644473600;
    EXPECT_GE(unixSeconds, static_cast<int64_t>(before));
    EXPECT_LE(unixSeconds, static_cast<int64_t>(after));
    EXPECT_LT(utc.wMilliseconds, 1000);
}

TEST(PosixClock, LocalTimeFollowsTheTimeZone) {
    const char* saved = std::getenv("TZ");
    std::string previous = saved ? saved : "";
    for (int offsetHours : {3, -5}) {
        // POSIX TZ offsets count west of Greenwich: "XYZ-3" is three hours ahead.
        std::string zone = "XYZ" + std::to_string(-offsetHours);
        setenv("TZ", zone.c_str(), 1);
        SystemTime local{};
        SystemTime utc{};
        platformUtcTime(&utc);
        platformLocalTime(&local);
        int64_t difference = secondsOf(local) - secondsOf(utc);
        EXPECT_NEAR(static_cast<double>(difference), offsetHours * 3600.0, 2.0) << zone;
    }
    if (saved) setenv("TZ", previous.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

TEST(PosixRpc, AnsiTextBecomesWideCharacters) {
    char16_t out[8];
    EXPECT_EQ(platformAnsiToWide("Kesto\xE9", out, 8), 7);
    EXPECT_EQ(std::u16string(out), u"Kesto\u00E9");
    EXPECT_EQ(platformAnsiToWide("", out, 1), 1);
    EXPECT_EQ(out[0], u'\0');
    EXPECT_EQ(platformAnsiToWide("Kestosvc", out, 8), 0);  // no room for the NUL
}

TEST(PosixRpc, ComposesStringBindingsLikeTheRuntime) {
    const struct {
        const char16_t* protocolSequence;
        const char16_t* networkAddress;
        const char16_t* endpoint;
        const char16_t* composed;
    } cases[] = {
        {u"ncalrpc", u"", u"Kestosvc", u"ncalrpc:[Kestosvc]"},
        {u"ncacn_ip_tcp", u"host", u"135", u"ncacn_ip_tcp:host[135]"},
        {u"ncacn_np", u"host", u"", u"ncacn_np:host"},
        {u"ncalrpc", nullptr, nullptr, u"ncalrpc:"},
    };
    for (const auto& c : cases) {
        char16_t* composed = nullptr;
        ASSERT_EQ(platformRpcComposeBinding(c.protocolSequence, c.networkAddress, c.endpoint,
                                            &composed), 0);
        EXPECT_EQ(std::u16string(composed), c.composed);
        PlatformHandle binding = nullptr;
        EXPECT_EQ(platformRpcBindingFromString(composed, &binding), 0);
        EXPECT_NE(binding, nullptr);
        EXPECT_EQ(platformRpcBindingFree(&binding), 0);
        EXPECT_EQ(binding, nullptr);
        EXPECT_EQ(platformRpcStringFree(&composed), 0);
        EXPECT_EQ(composed, nullptr);
    }
}

TEST(PosixRpc, RejectsMalformedStringBindings) {
    const struct {
        const char16_t* text;
        long status;
    } cases[] = {
        {u"ncalrpc:[Kestosvc]", 0},
        {u"a3c6f1c0-e0f4-11cf-9449-0020afd42bed@ncalrpc:[Kestosvc,Security=x]", 0},
        {u"ncalrpc", 1700},
        {u":[Kestosvc]", 1700},
        {u"ncalrpc:[Kestosvc", 1700},
        {u"ncalrpc:Kestosvc]", 1700},
        {u"ncalrpc:[Kesto]svc", 1700},
        {u"ncalrpc:[[Kestosvc]", 1700},
        {u"", 1700},
        {u"carrier_pigeon:[Kestosvc]", 1703},
    };
    for (const auto& c : cases) {
        PlatformHandle binding = nullptr;
        EXPECT_EQ(platformRpcBindingFromString(c.text, &binding), c.status)
            << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
        EXPECT_EQ(binding != nullptr, c.status == 0);
        if (binding) platformRpcBindingFree(&binding);
    }
    PlatformHandle none = nullptr;
    EXPECT_NE(platformRpcBindingFree(&none), 0);
}

TEST(PosixRpc, TheServiceIsNeverThere) {
    ScannerServiceClient client;
    ASSERT_EQ(client.bind(), 1);  // making the handle contacts no one
    EXPECT_EQ(client.sendCommand(1), 3);
    long status = 0;
    const uint8_t packet[8] = {8, 0, 0, 0, 1, 0, 0, 0};
    submitPacket(8, packet, &status);
    EXPECT_EQ(status, 1722);
    EXPECT_EQ(client.unbind(), 1);
    EXPECT_EQ(serviceBinding, nullptr);
}

TEST(PosixProbe, ScannerReachableButNotEnabled) {
    // Were definitions ever recorded and fresh here, the badge would read
    // "(Not enabled here)": the binding is made, the call fails.
    int running = 0;
    EXPECT_EQ(probeScanner(&running), 0);
    EXPECT_EQ(running, 1);
    EXPECT_EQ(serviceBinding, nullptr);
}

TEST(PosixAccount, TheEffectiveUserAndTheProcessEnvironment) {
    char name[64];
    ASSERT_EQ(platformAccountName(name, sizeof name), 1);
    const struct passwd* user = getpwuid(geteuid());
    EXPECT_EQ(std::string(name), user ? std::string(user->pw_name).substr(0, sizeof name - 1)
                                      : "uid " + std::to_string(geteuid()));
    char small[3];
    ASSERT_EQ(platformAccountName(small, sizeof small), 1);
    EXPECT_EQ(std::strlen(small), std::strlen(name) < 2 ? std::strlen(name) : 2u);
    EXPECT_EQ(platformAccountName(small, 0), 0);

    setenv("BADGE_STATUS_TEST_VARIABLE", "::1", 1);
    ASSERT_NE(platformEnvironment("BADGE_STATUS_TEST_VARIABLE"), nullptr);
    EXPECT_STREQ(platformEnvironment("BADGE_STATUS_TEST_VARIABLE"), "::1");
    // Every variable by its place, the set one among them, and none past
    // the last.
    auto entries = [] {
        std::vector<std::string> seen;
        for (size_t i = 0; const char* entry = platformEnvironmentEntry(i); i++) seen.push_back(entry);
        return seen;
    };
    std::vector<std::string> seen = entries();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "BADGE_STATUS_TEST_VARIABLE=::1"), 1);
    EXPECT_EQ(platformEnvironmentEntry(seen.size()), nullptr);
    unsetenv("BADGE_STATUS_TEST_VARIABLE");
    EXPECT_EQ(platformEnvironment("BADGE_STATUS_TEST_VARIABLE"), nullptr);
    seen = entries();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "BADGE_STATUS_TEST_VARIABLE=::1"), 0);
    EXPECT_EQ(platformRpcCallGaveUp(), 0);
}

}  // namespace
