// Finds a badge template among the running program's resources and decodes it.
#pragma once

#include "image/palette_image.h"

// moduleName names the module holding the templates (the driver passes
// argv[0]); every slash in it becomes a backslash, in place. resourceName is
// "#102" or "#103". When no module has that name, the running program's own
// module is used. The base frame of the decoded chain, or none.
PaletteImage* loadTemplate(char* moduleName, const char* resourceName);
