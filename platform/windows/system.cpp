// The version word and device I/O through the Win32 calls.
#include <windows.h>

#include "platform/platform.h"

uint32_t platformVersion() { return GetVersion(); }

int platformOpenDevice(const char* name, uint32_t desiredAccess, uint32_t shareMode,
                       uint32_t creationDisposition, uint32_t flagsAndAttributes,
                       PlatformHandle* device, uint32_t* error) {
    HANDLE opened = CreateFileA(name, desiredAccess, shareMode, nullptr, creationDisposition,
                                flagsAndAttributes, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        *device = nullptr;
        return 0;
    }
    *error = 0;
    *device = opened;
    return 1;
}

// The driver writes at most outSize bytes into out; the count it reports is
// passed on as it comes.
int platformDeviceControl(PlatformHandle device, uint32_t controlCode, const void* in,
                          uint32_t inSize, void* out, uint32_t outSize, uint32_t* bytesReturned,
                          uint32_t* error) {
    DWORD returned = 0;
    BOOL done = DeviceIoControl(static_cast<HANDLE>(device), controlCode, const_cast<void*>(in),
                                inSize, out, outSize, &returned, nullptr);
    *error = done ? 0 : GetLastError();
    *bytesReturned = returned;
    return done ? 1 : 0;
}

void platformCloseHandle(PlatformHandle handle) { CloseHandle(static_cast<HANDLE>(handle)); }
