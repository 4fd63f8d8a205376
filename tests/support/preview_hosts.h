// The hosts and clocks the five preview badges (docs/badge-*.gif) are
// rendered for on the fake platform: the preview tool renders them, and the
// FastCGI mode's tests answer for the same hosts and compare with the files.
#pragma once

#include <cstdint>

#include "platform/fake/fake_platform.h"

namespace preview_hosts {

// The host's local clock and the UTC clock the protected badge shows.
inline const SystemTime localNow{.wYear = 2026, .wMonth = 12, .wDayOfWeek = 3, .wDay = 2,
                                 .wHour = 14, .wMinute = 30, .wSecond = 5, .wMilliseconds = 0};
inline const SystemTime utcNow{.wYear = 2026, .wMonth = 12, .wDayOfWeek = 3, .wDay = 2,
                               .wHour = 13, .wMinute = 30, .wSecond = 5, .wMilliseconds = 0};
// Definitions updated 27 days before, or 90 days before (stale).
inline const SystemTime recentUpdate{.wYear = 2026, .wMonth = 11, .wDayOfWeek = 4, .wDay = 5,
                                     .wHour = 19, .wMinute = 8, .wSecond = 15, .wMilliseconds = 0};
inline const SystemTime staleUpdate{.wYear = 2026, .wMonth = 9, .wDayOfWeek = 4, .wDay = 3,
                                    .wHour = 8, .wMinute = 15, .wSecond = 0, .wMilliseconds = 0};

// Reply of the scanner service to "is scanning enabled": 1 means yes.
inline const int32_t scanningEnabled = 1;
inline const int32_t scanningDisabled = 0;
// The binding to the scanner service cannot be made: the service is down.
inline const long serviceUnavailable = 1722;

inline void protectedHost() {
    fakeRecordUpdate(recentUpdate);
    fakePlatform.reply = scanningEnabled;
}

inline void notInstalledHost() {}

inline void staleHost() { fakeRecordUpdate(staleUpdate); }

inline void stoppedScannerHost() {
    fakeRecordUpdate(recentUpdate);
    fakePlatform.bindingStatus = serviceUnavailable;
}

inline void disabledScannerHost() {
    fakeRecordUpdate(recentUpdate);
    fakePlatform.reply = scanningDisabled;
}

struct Preview {
    const char* fileName;
    void (*setUpHost)();
};

// In the order of the badges' decision table.
inline const Preview previews[] = {
    {"badge-protected.gif", protectedHost},
    {"badge-not-installed.gif", notInstalledHost},
    {"badge-update-now.gif", staleHost},
    {"badge-not-running.gif", stoppedScannerHost},
    {"badge-not-enabled.gif", disabledScannerHost},
};

// A fresh fake platform at the previews' clocks, set up as preview's host.
inline void setUpPreviewHost(const Preview& preview) {
    resetFakePlatform();
    fakePlatform.localTime = localNow;
    fakePlatform.utcTime = utcNow;
    preview.setUpHost();
}

}  // namespace preview_hosts
