// Helpers for running the badge program against the fake platform.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "gif/gif_reader.h"
#include "image/palette_image.h"
#include "platform/fake/fake_platform.h"
#include "templates/embedded_templates.h"

// An update time recorded in the registry.
inline void recordUpdate(const SystemTime& time) { fakeRecordUpdate(time); }

// Reading starts at offset 0 and size must fit an int32_t. The result heads a chain of frames
// linked through next.
inline PaletteImage* decodeBytes(const uint8_t* data, size_t size) {
    MemorySource source{data, 0, static_cast<int32_t>(size)};
    return readAnimation(&source);
}

// The name must match exactly, "#" included; one that is not in the table gives null.
inline PaletteImage* decodeTemplate(const char* resourceName) {
    for (int i = 0; i < embeddedTemplateCount; i++) {
        const EmbeddedTemplate& entry = embeddedTemplates[i];
        if (std::strcmp(entry.resourceName, resourceName) == 0) return decodeBytes(entry.data, entry.size);
    }
    return nullptr;
}

// Compares palette indices, one column of height bytes at a time. Differing palettes or later
// frames in the chain go unnoticed.
inline bool samePixels(const PaletteImage* a, const PaletteImage* b) {
    if (a->width != b->width || a->height != b->height) return false;
    for (int x = 0; x < a->width; x++)
        if (std::memcmp(a->pixels[x], b->pixels[x], a->height) != 0) return false;
    return true;
}
