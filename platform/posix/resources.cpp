// Resources on POSIX: the templates are byte arrays linked into the program,
// which is the only module, so every module name finds it.
#include <strings.h>

#include <cstring>

#include "platform/platform.h"
#include "templates/embedded_templates.h"

PlatformHandle platformModuleHandle(const char*) {
    return const_cast<EmbeddedTemplate*>(embeddedTemplates);
}

void platformModuleNamesInUtf8() {}

// The stand-in has one module, the program's.
int platformIsProgramModule(PlatformHandle module) { return module != nullptr; }

PlatformHandle platformFindResource(PlatformHandle, const char* name, const char* type) {
    if (!name || !type || strcasecmp(type, "GIF") != 0) return nullptr;
    for (int i = 0; i < embeddedTemplateCount; i++) {
        if (std::strcmp(embeddedTemplates[i].resourceName, name) == 0) {
            return const_cast<EmbeddedTemplate*>(&embeddedTemplates[i]);
        }
    }
    return nullptr;
}

PlatformHandle platformLoadResource(PlatformHandle, PlatformHandle resource) { return resource; }

uint32_t platformSizeofResource(PlatformHandle, PlatformHandle resource) {
    return resource ? static_cast<const EmbeddedTemplate*>(resource)->size : 0;
}

const void* platformLockResource(PlatformHandle loaded) {
    return loaded ? static_cast<const EmbeddedTemplate*>(loaded)->data : nullptr;
}

void platformFreeResource(PlatformHandle) {}
