// The fake's version word and device: the device answers its control
// request from fakePlatform's fields and records what it was asked. Its
// handle is the address of a token here; a call with it while it is not
// open is counted in invalidHandleUses and fails.
#include <cstring>

#include "platform/fake/fake_platform.h"
#include "platform/win32_status.h"

namespace {

char deviceToken;

}  // namespace

uint32_t platformVersion() {
    fakePlatform.versionReads++;
    return fakePlatform.version;
}

int platformOpenDevice(const char* name, uint32_t desiredAccess, uint32_t shareMode,
                       uint32_t creationDisposition, uint32_t flagsAndAttributes,
                       PlatformHandle* device, uint32_t* error) {
    fakePlatform.lastDeviceName = name ? name : "";
    fakePlatform.deviceOpenArguments[0] = desiredAccess;
    fakePlatform.deviceOpenArguments[1] = shareMode;
    fakePlatform.deviceOpenArguments[2] = creationDisposition;
    fakePlatform.deviceOpenArguments[3] = flagsAndAttributes;
    if (!fakePlatform.devicePresent) {
        *error = fakePlatform.deviceOpenError;
        return 0;
    }
    *error = 0;
    fakePlatform.devicesOpened++;
    fakePlatform.deviceOpen = true;
    *device = &deviceToken;
    return 1;
}

int platformDeviceControl(PlatformHandle device, uint32_t controlCode, const void* in,
                          uint32_t inSize, void* out, uint32_t outSize, uint32_t* bytesReturned,
                          uint32_t* error) {
    fakePlatform.lastControlCode = controlCode;
    fakePlatform.lastInputGiven = in != nullptr;
    fakePlatform.lastInSize = inSize;
    fakePlatform.lastOutSize = outSize;
    *bytesReturned = 0;
    if (device != &deviceToken || !fakePlatform.deviceOpen) {
        fakePlatform.invalidHandleUses++;
        *error = errorInvalidHandle;
        return 0;
    }
    uint32_t reply = fakePlatform.deviceReply;
    if (!fakePlatform.deviceWrites) {
        *error = fakePlatform.deviceControlError;
        return 0;
    }
    if (!out || outSize < sizeof reply) {
        *error = errorInsufficientBuffer;
        return 0;
    }
    std::memcpy(out, &reply, sizeof reply);
    *bytesReturned = sizeof reply;
    *error = 0;
    return 1;
}

void platformCloseHandle(PlatformHandle handle) {
    if (handle != &deviceToken || !fakePlatform.deviceOpen) {
        fakePlatform.invalidHandleUses++;
        return;
    }
    fakePlatform.deviceOpen = false;
    fakePlatform.devicesClosed++;
}
