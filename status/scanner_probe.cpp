#include "status/scanner_probe.h"

#include <cstdint>

#include "platform/platform.h"
#include "status/service_client.h"

namespace {

const char scannerDevice[] = "\\\\.\\KESTO";
const uint32_t scanStateControlCode = 2;
const int32_t isScanningEnabledCommand = 1;

// The device writes its raw 32-bit state straight into enabled.
static_assert(sizeof(int) == 4, "the device reply is a 4-byte int");

int probeService(int* running) {
    ScannerServiceClient client;
    int enabled = 0;
    if (!client.bind()) {
        *running = 0;
    } else {
        // Only an exact 1 means enabled; 3 stands for a failed call.
        enabled = client.sendCommand(isScanningEnabledCommand) == 1 ? 1 : 0;
        *running = 1;
        client.unbind();
    }
    return enabled;
}

int probeDevice(int* running) {
    int enabled = 0;
    PlatformHandle device = nullptr;
    // Access, share mode, disposition and flags all 0: the device only
    // needs to be reachable, not opened for reading or writing.
    if (!platformOpenDevice(scannerDevice, 0, 0, 0, 0, &device)) {
        *running = 0;
        return enabled;
    }
    *running = 1;
    uint32_t bytesReturned = 0;
    // A failed request leaves enabled at 0; its result needs no check.
    platformDeviceControl(device, scanStateControlCode, nullptr, 0, &enabled, sizeof enabled,
                          &bytesReturned);
    platformCloseHandle(device);
    return enabled;
}

}  // namespace

int isWindowsNt() { return platformVersion() < 0x80000000u; }

int probeScanner(int* running) { return isWindowsNt() ? probeService(running) : probeDevice(running); }
