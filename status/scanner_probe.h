// Is the real-time scanner reachable, and does it report scanning enabled?
#pragma once

#include <cstdint>

#include "status/service_client.h"

// What probeScanner did and met, for the diagnostic program. Filled only
// when the probe is given one; the part of the path not taken stays as
// value-initialised.
struct ScannerTrace {
    uint32_t version;          // the version word the path was chosen by
    int windowsNt;             // 1: the service path; 0: the device path
    // Device path.
    const char* deviceName;
    int deviceOpened;
    uint32_t openError;        // Win32 error code when the device did not open
    uint32_t controlCode;
    int controlSucceeded;      // the request's own result (the probe ignores it)
    uint32_t controlError;     // Win32 error code when the request failed
    uint32_t bytesReturned;
    // Service path.
    ServiceTrace service;
    int32_t commandSent;
    int32_t commandResult;     // what sendCommand yielded: the reply, or 3 for a failure
    // Both: the probe's results.
    int running;
    int enabled;
};

// Sets *running to 1 when the scanner's device opened or its service binding
// was made; returns enabled (nonzero when scanning is enabled). When given a
// trace, also records each step in it; the results are the same.
int probeScanner(int* running, ScannerTrace* trace = nullptr);
