#include "badge/template_loader.h"

#include <cstdint>

#include "gif/gif_reader.h"
#include "gif/memory_source.h"
#include "platform/platform.h"

PaletteImage* loadTemplate(char* moduleName, const char* resourceName) {
    for (char* p = moduleName; *p; p++) {
        if (*p == '/') *p = '\\';
    }
    PlatformHandle module = platformModuleHandle(moduleName);
    // The templates are always in the running program itself: when the name
    // the web server passed finds no module (no extension, empty, a name the
    // loader does not know), take the program's own module instead.
    if (!module) module = platformModuleHandle(nullptr);
    if (!module) return nullptr;
    PlatformHandle resource = platformFindResource(module, resourceName, "GIF");
    if (!resource) return nullptr;
    PlatformHandle loaded = platformLoadResource(module, resource);
    if (!loaded) return nullptr;
    uint32_t size = platformSizeofResource(module, resource);
    const void* data = platformLockResource(loaded);
    if (!data || size > INT32_MAX) {
        platformFreeResource(loaded);
        return nullptr;
    }
    MemorySource source{static_cast<const uint8_t*>(data), 0, static_cast<int32_t>(size)};
    PaletteImage* base = readAnimation(&source);
    // The chain holds copies of pixels and palettes, so the resource can go.
    platformFreeResource(loaded);
    return base;
}
