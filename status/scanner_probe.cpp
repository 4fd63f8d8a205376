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

int probeService(int* running, ScannerTrace* seen) {
    ScannerServiceClient client;
    client.trace = &seen->service;
    int enabled = 0;
    if (!client.bind()) {
        *running = 0;
    } else {
        // Kept on purpose: only 1 from the service, any nonzero word from the
        // device (docs/compatibility.md).
        // Only an exact 1 means enabled; 3 stands for a failed call.
        seen->commandSent = isScanningEnabledCommand;
        seen->commandResult = client.sendCommand(isScanningEnabledCommand);
        enabled = seen->commandResult == 1 ? 1 : 0;
        *running = 1;
        client.unbind();
    }
    return enabled;
}

int probeDevice(int* running, ScannerTrace* seen) {
    int enabled = 0;
    PlatformHandle device = nullptr;
    seen->deviceName = scannerDevice;
    // Kept on purpose: disposition 0, not "open existing" (docs/compatibility.md).
    // Access, share mode, disposition and flags all 0: the device only
    // needs to be reachable, not opened for reading or writing.
    if (!platformOpenDevice(scannerDevice, 0, 0, 0, 0, &device, &seen->openError)) {
        *running = 0;
        return enabled;
    }
    *running = 1;
    seen->deviceOpened = 1;
    seen->controlCode = scanStateControlCode;
    uint32_t bytesReturned = 0;
    // A failed request leaves enabled at 0; its result needs no check.
    seen->controlSucceeded = platformDeviceControl(device, scanStateControlCode, nullptr, 0,
                                                   &enabled, sizeof enabled, &bytesReturned,
                                                   &seen->controlError);
    seen->bytesReturned = bytesReturned;
    platformCloseHandle(device);
    return enabled;
}

// The high bit of the version word is clear on Windows NT.
int isNtVersionWord(uint32_t version) { return version < 0x80000000u; }

}  // namespace

int probeScanner(int* running, ScannerTrace* trace) {
    // The steps record into a scratch trace when the caller wants none.
    ScannerTrace scratch{};
    ScannerTrace* seen = trace ? trace : &scratch;
    *seen = ScannerTrace{};
    seen->version = platformVersion();
    seen->windowsNt = isNtVersionWord(seen->version);
    seen->enabled = seen->windowsNt ? probeService(running, seen) : probeDevice(running, seen);
    seen->running = *running;
    return seen->enabled;
}
