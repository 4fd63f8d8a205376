// The registry under HKEY_LOCAL_MACHINE through the Win32 registry calls.
#include <windows.h>

#include "platform/platform.h"

namespace {

// The view that a program of the other width sees by default: the 32-bit
// view from a 64-bit program, the 64-bit view from a 32-bit one (32-bit
// Windows has only one view and ignores the flag).
REGSAM otherViewFlag() { return sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY; }

}  // namespace

long platformOpenMachineKey(const char* path, RegistryView view, PlatformHandle* key) {
    REGSAM access = KEY_QUERY_VALUE;
    if (view == registryViewOther) access |= otherViewFlag();
    HKEY opened = nullptr;
    LONG status = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, access, &opened);
    *key = status == ERROR_SUCCESS ? opened : nullptr;
    return status;
}

// RegQueryValueExA writes at most *size bytes and reports "more data" for a
// longer value, whatever its type; the type is reported in both cases.
long platformQueryValue(PlatformHandle key, const char* valueName, void* buffer, uint32_t* size,
                        uint32_t* type) {
    DWORD length = *size;
    DWORD kind = REG_NONE;
    LONG status = RegQueryValueExA(static_cast<HKEY>(key), valueName, nullptr, &kind,
                                   static_cast<BYTE*>(buffer), &length);
    *size = length;
    *type = kind;
    return status;
}

void platformCloseKey(PlatformHandle key) { RegCloseKey(static_cast<HKEY>(key)); }
