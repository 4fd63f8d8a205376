// Version word and device I/O on POSIX: the host counts as Windows NT (so the
// scanner is asked through its service), and no scanner device exists.
#include "platform/platform.h"
#include "platform/win32_status.h"

namespace {

// The GetVersion layout: major version in the low byte, minor in the next,
// build in the high word with the top bit clear for NT. Here NT 10.0.
const uint32_t ntVersionWord = 0x0000000Au;

}  // namespace

uint32_t platformVersion() { return ntVersionWord; }

// No device of any name exists: the error Windows gives for one that is not
// there.
int platformOpenDevice(const char*, uint32_t, uint32_t, uint32_t, uint32_t, PlatformHandle* device,
                       uint32_t* error) {
    if (device) *device = nullptr;
    if (error) *error = errorFileNotFound;
    return 0;
}

int platformDeviceControl(PlatformHandle, uint32_t, const void*, uint32_t, void*, uint32_t,
                          uint32_t* bytesReturned, uint32_t* error) {
    if (bytesReturned) *bytesReturned = 0;
    if (error) *error = errorInvalidHandle;
    return 0;
}

void platformCloseHandle(PlatformHandle) {}
