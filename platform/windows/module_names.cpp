// Module names in UTF-8, for badge-status: its arguments are taken in their
// wide form and handed on in UTF-8, so that a path with letters outside the
// ANSI code page (Cyrillic or CJK folders on a Western system) still names
// its module. Kept apart from resources.cpp so that the badge, which never
// asks for it, links none of it.
#include <windows.h>

#include <string>

#include "platform/platform.h"

extern PlatformHandle (*utf8ModuleLookup)(const char* moduleName);

namespace {

// Longer than any path the loader takes (32,767 wide characters and a NUL).
const int longestModuleName = 32768;

// A name that is not well-formed UTF-8 names no module.
PlatformHandle moduleByUtf8Name(const char* moduleName) {
    int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, moduleName, -1, nullptr, 0);
    if (size <= 0 || size > longestModuleName) return nullptr;
    std::wstring wide(static_cast<size_t>(size), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, moduleName, -1, wide.data(), size) !=
        size) {
        return nullptr;
    }
    return GetModuleHandleW(wide.c_str());
}

}  // namespace

void platformModuleNamesInUtf8() { utf8ModuleLookup = moduleByUtf8Name; }
