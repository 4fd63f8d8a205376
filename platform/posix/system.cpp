// Version word and device I/O on POSIX: the host counts as Windows NT (so the
// scanner is asked through its service), and no scanner device exists.
#include "platform/platform.h"

namespace {

// The GetVersion layout: major version in the low byte, minor in the next,
// build in the high word with the top bit clear for NT. Here NT 10.0.
const uint32_t ntVersionWord = 0x0000000Au;

}  // namespace

uint32_t platformVersion() { return ntVersionWord; }

int platformOpenDevice(const char*, uint32_t, uint32_t, uint32_t, uint32_t, PlatformHandle* device) {
    if (device) *device = nullptr;
    return 0;
}

int platformDeviceControl(PlatformHandle, uint32_t, const void*, uint32_t, void*, uint32_t,
                          uint32_t* bytesReturned) {
    if (bytesReturned) *bytesReturned = 0;
    return 0;
}

void platformCloseHandle(PlatformHandle) {}
