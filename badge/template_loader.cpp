#include "badge/template_loader.h"

#include <cstdint>

#include "gif/gif_reader.h"
#include "gif/memory_source.h"
#include "platform/platform.h"

PaletteImage* loadTemplate(char* moduleName, const char* resourceName, TemplateTrace* trace) {
    // The steps record into a scratch trace when the caller wants none.
    TemplateTrace scratch{};
    TemplateTrace* seen = trace ? trace : &scratch;
    *seen = TemplateTrace{};
    for (char* p = moduleName; *p; p++) {
        if (*p == '/') *p = '\\';
    }
    PlatformHandle module = platformModuleHandle(moduleName);
    seen->moduleByName = module != nullptr;
    // The templates are always in the running program itself: when the name
    // the web server passed finds no module (no extension, empty, a name the
    // loader does not know), take the program's own module instead.
    if (!module) {
        module = platformModuleHandle(nullptr);
        seen->ownModule = module != nullptr;
    }
    if (!module) return nullptr;
    seen->module = module;
    PlatformHandle resource = platformFindResource(module, resourceName, "GIF");
    if (!resource) return nullptr;
    seen->resourceFound = 1;
    PlatformHandle loaded = platformLoadResource(module, resource);
    if (!loaded) return nullptr;
    seen->resourceLoaded = 1;
    uint32_t size = platformSizeofResource(module, resource);
    seen->size = size;
    const void* data = platformLockResource(loaded);
    if (!data || size > INT32_MAX) {
        platformFreeResource(loaded);
        return nullptr;
    }
    seen->locked = 1;
    MemorySource source{static_cast<const uint8_t*>(data), 0, static_cast<int32_t>(size)};
    PaletteImage* base = readAnimation(&source);
    seen->decoded = base != nullptr;
    // The chain holds copies of pixels and palettes, so the resource can go.
    platformFreeResource(loaded);
    return base;
}
