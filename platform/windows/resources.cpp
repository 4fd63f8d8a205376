// Resources of a loaded module through the Win32 resource calls: the
// templates are resources of type "GIF" in the program's own executable.
#include <windows.h>

#include "platform/platform.h"

// Set by platformModuleNamesInUtf8 (module_names.cpp), which badge-status
// calls and the badge does not: the lookup of a name in UTF-8. The badge's
// argv[0] is ANSI-code-page text and is looked up as it is.
PlatformHandle (*utf8ModuleLookup)(const char* moduleName) = nullptr;

PlatformHandle platformModuleHandle(const char* moduleName) {
    if (utf8ModuleLookup && moduleName) return utf8ModuleLookup(moduleName);
    return GetModuleHandleA(moduleName);
}

int platformIsProgramModule(PlatformHandle module) {
    return module != nullptr && module == GetModuleHandleA(nullptr);
}

PlatformHandle platformFindResource(PlatformHandle module, const char* name, const char* type) {
    return FindResourceA(static_cast<HMODULE>(module), name, type);
}

PlatformHandle platformLoadResource(PlatformHandle module, PlatformHandle resource) {
    return LoadResource(static_cast<HMODULE>(module), static_cast<HRSRC>(resource));
}

uint32_t platformSizeofResource(PlatformHandle module, PlatformHandle resource) {
    return SizeofResource(static_cast<HMODULE>(module), static_cast<HRSRC>(resource));
}

const void* platformLockResource(PlatformHandle loaded) {
    return LockResource(static_cast<HGLOBAL>(loaded));
}

// A no-op since 32-bit Windows, kept because the resource protocol asks for it.
void platformFreeResource(PlatformHandle loaded) { FreeResource(static_cast<HGLOBAL>(loaded)); }
