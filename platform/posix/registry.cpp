// Registry on POSIX: there is none, so no key exists and the product reads
// as not installed.
#include "platform/platform.h"

namespace {

const long errorFileNotFound = 2;
const long errorInvalidHandle = 6;

}  // namespace

long platformOpenMachineKey(const char*, PlatformHandle* key) {
    if (key) *key = nullptr;
    return errorFileNotFound;
}

long platformQueryValue(PlatformHandle, const char*, void*, uint32_t*) { return errorInvalidHandle; }

void platformCloseKey(PlatformHandle) {}
