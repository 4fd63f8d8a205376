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

inline PaletteImage* decodeBytes(const uint8_t* data, size_t size) {
    MemorySource source{data, 0, static_cast<int32_t>(size)};
    return readAnimation(&source);
}

inline PaletteImage* decodeTemplate(const char* resourceName) {
    for (int i = 0; i < embeddedTemplateCount; i++) {
        const EmbeddedTemplate& entry = embeddedTemplates[i];
        if (std::strcmp(entry.resourceName, resourceName) == 0) return decodeBytes(entry.data, entry.size);
    }
    return nullptr;
}

// What a run asked of the host, as the fake recorded it: two runs that ask
// the same compare equal.
struct HostRequests {
    std::vector<RegistryView> viewsAsked;
    std::string lastKeyPath, lastValueName;
    int keysOpened, versionReads, devicesOpened, bindingsMade, calls, bindingFreeAttempts,
        bindingsFreed;
    std::vector<uint8_t> lastRequest;
    std::vector<std::string> modulesAsked, resourcesAsked;
    bool operator==(const HostRequests&) const = default;
};

inline HostRequests hostRequests() {
    const FakePlatform& f = fakePlatform;
    return {f.viewsAsked,    f.lastKeyPath,   f.lastValueName, f.keysOpened,
            f.versionReads,  f.devicesOpened, f.bindingsMade,  f.calls,
            f.bindingFreeAttempts, f.bindingsFreed, f.lastRequest, f.modulesAsked,
            f.resourcesAsked};
}

// What one run of a program's entry point returned and wrote.
struct ProgramRun {
    int status;
    std::string out;
    std::string err;
};

// Calls entry as the C runtime calls main: argv holds each of words
// (argv[0] first) in writable storage of its own and ends in a null.
inline ProgramRun runProgram(int (*entry)(int, char**), const std::vector<std::string>& words) {
    std::vector<std::vector<char>> storage;
    for (const std::string& word : words) {
        storage.emplace_back(word.c_str(), word.c_str() + word.size() + 1);
    }
    std::vector<char*> argv;
    for (auto& word : storage) argv.push_back(word.data());
    argv.push_back(nullptr);
    int status = entry(static_cast<int>(words.size()), argv.data());
    return {status, fakePlatform.standardOutput, fakePlatform.standardError};
}

inline bool samePixels(const PaletteImage* a, const PaletteImage* b) {
    if (a->width != b->width || a->height != b->height) return false;
    for (int x = 0; x < a->width; x++)
        if (std::memcmp(a->pixels[x], b->pixels[x], a->height) != 0) return false;
    return true;
}
