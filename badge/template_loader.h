// Finds a badge template among the running program's resources and decodes it.
#pragma once

#include <cstdint>

#include "image/palette_image.h"

// How far loadTemplate got, for the diagnostic program. Filled only when
// given one; a step not reached stays 0.
struct TemplateTrace {
    int moduleByName;   // 1 when the given module name found a module
    int ownModule;      // 1 when the program's own module was taken instead
    int resourceFound;
    int resourceLoaded;
    uint32_t size;      // the resource's size in bytes
    int locked;         // 1 when its bytes could be reached
    int decoded;        // 1 when they decoded into a frame chain
    void* module;       // the module searched (a PlatformHandle), or none
};

// moduleName names the module holding the templates (the driver passes
// argv[0]); every slash in it becomes a backslash, in place. resourceName is
// "#102" or "#103". When no module has that name, the running program's own
// module is used. The base frame of the decoded chain, or none. When given a
// trace, also records each step in it; the result is the same.
PaletteImage* loadTemplate(char* moduleName, const char* resourceName,
                           TemplateTrace* trace = nullptr);
