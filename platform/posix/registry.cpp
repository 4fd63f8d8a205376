// Registry on POSIX: there is none, so no key exists and the product reads
// as not installed.
#include "platform/platform.h"
#include "platform/win32_status.h"

long platformOpenMachineKey(const char*, RegistryView, PlatformHandle* key) {
    if (key) *key = nullptr;
    return errorFileNotFound;
}

long platformQueryValue(PlatformHandle, const char*, void*, uint32_t*, uint32_t*) {
    return errorInvalidHandle;
}

void platformCloseKey(PlatformHandle) {}
