// The fake's resources: the embedded templates, unless a test hides or
// replaces one; every module and resource asked for is recorded.
#include <cstring>

#include "platform/fake/fake_platform.h"
#include "templates/embedded_templates.h"

namespace {

// Stands for the replaced resource.
EmbeddedTemplate replacement;

// Stands for the module otherModuleName finds.
char otherModule;

}  // namespace

PlatformHandle platformModuleHandle(const char* moduleName) {
    fakePlatform.modulesAsked.push_back(moduleName ? moduleName : "(own)");
    if (!moduleName) return fakePlatform.ownModuleMissing ? nullptr : &fakePlatform;
    fakePlatform.lastModuleName = moduleName;
    if (fakePlatform.moduleMissing) return nullptr;
    if (!fakePlatform.otherModuleName.empty() && fakePlatform.otherModuleName == moduleName) {
        return &otherModule;
    }
    return &fakePlatform;
}

void platformModuleNamesInUtf8() { fakePlatform.moduleNamesUtf8 = true; }

// A question about a module already found, not a request of the host: not
// recorded.
int platformIsProgramModule(PlatformHandle module) {
    return module != nullptr && module != &otherModule;
}

PlatformHandle platformFindResource(PlatformHandle module, const char* name, const char* type) {
    if (!name || !type || std::strcmp(type, "GIF") != 0) return nullptr;
    fakePlatform.resourcesAsked.push_back(name);
    if (module == &otherModule) return nullptr;
    if (fakePlatform.hiddenResource == name) return nullptr;
    if (fakePlatform.replacedResource == name) {
        replacement = {"", "", fakePlatform.replacementBytes.data(),
                       static_cast<uint32_t>(fakePlatform.replacementBytes.size())};
        return &replacement;
    }
    for (int i = 0; i < embeddedTemplateCount; i++) {
        if (std::strcmp(embeddedTemplates[i].resourceName, name) == 0) {
            return const_cast<EmbeddedTemplate*>(&embeddedTemplates[i]);
        }
    }
    return nullptr;
}

PlatformHandle platformLoadResource(PlatformHandle, PlatformHandle resource) {
    fakePlatform.resourcesLoaded++;
    return resource;
}

uint32_t platformSizeofResource(PlatformHandle, PlatformHandle resource) {
    return static_cast<const EmbeddedTemplate*>(resource)->size;
}

const void* platformLockResource(PlatformHandle loaded) {
    const EmbeddedTemplate* entry = static_cast<const EmbeddedTemplate*>(loaded);
    // An empty replacement still has an address, as a real resource would.
    static const uint8_t empty = 0;
    return entry->data ? entry->data : &empty;
}

void platformFreeResource(PlatformHandle) { fakePlatform.resourcesFreed++; }
