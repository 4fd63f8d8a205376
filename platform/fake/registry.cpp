// The fake's registry: one key, in the native view or only in the other
// one, and its value, as the fields of fakePlatform say; every open, query
// and close is recorded. The key's handle is the address of a token here; a
// call with it while it is not open is counted in invalidHandleUses and
// fails.
#include <cstring>

#include "platform/fake/fake_platform.h"
#include "platform/win32_status.h"

namespace {

char keyToken;

}  // namespace

long platformOpenMachineKey(const char* path, RegistryView view, PlatformHandle* key) {
    fakePlatform.lastKeyPath = path ? path : "";
    fakePlatform.viewsAsked.push_back(view);
    bool present = view == registryViewNative ? fakePlatform.keyPresent
                                              : fakePlatform.otherViewKeyPresent;
    if (!present) {
        return view == registryViewNative ? fakePlatform.missingKeyStatus : errorFileNotFound;
    }
    fakePlatform.keysOpened++;
    fakePlatform.keyOpen = true;
    *key = &keyToken;
    return 0;
}

long platformQueryValue(PlatformHandle key, const char* valueName, void* buffer, uint32_t* size,
                        uint32_t* type) {
    fakePlatform.lastValueName = valueName ? valueName : "";
    if (key != &keyToken || !fakePlatform.keyOpen) {
        fakePlatform.invalidHandleUses++;
        return errorInvalidHandle;
    }
    if (!fakePlatform.valuePresent) return errorFileNotFound;
    *type = fakePlatform.valueType;
    uint32_t length = static_cast<uint32_t>(fakePlatform.value.size());
    if (length > *size) {
        *size = length;
        return errorMoreData;
    }
    if (length > 0) std::memcpy(buffer, fakePlatform.value.data(), length);
    *size = length;
    return 0;
}

void platformCloseKey(PlatformHandle key) {
    if (key != &keyToken || !fakePlatform.keyOpen) {
        fakePlatform.invalidHandleUses++;
        return;
    }
    fakePlatform.keyOpen = false;
    fakePlatform.keysClosed++;
}
