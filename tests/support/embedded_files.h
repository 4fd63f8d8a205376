// Files compiled into a test program (cmake/embed_files.cmake), so
// that it needs no path to them when it runs, under Wine as natively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct EmbeddedFile {
    const char* name;
    const uint8_t* data;
    size_t size;
};

// The file of that base name among count files, or none.
inline const EmbeddedFile* findEmbeddedFile(const EmbeddedFile* files, int count, const char* name) {
    for (int i = 0; i < count; i++)
        if (std::strcmp(files[i].name, name) == 0) return &files[i];
    return nullptr;
}
