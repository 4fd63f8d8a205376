// The fake's files replaced whole: kept in fakePlatform.files, or refused
// while fileWriteFails.
#include <cstdio>

#include "platform/fake/fake_platform.h"

int platformReplaceFile(const char* path, const void* bytes, size_t count, char* reason,
                        size_t reasonCapacity) {
    fakePlatform.fileWrites++;
    if (fakePlatform.fileWriteFails) {
        std::snprintf(reason, reasonCapacity, "could not create %s.1.tmp: No space left on device",
                      path);
        return 0;
    }
    std::string content(static_cast<const char*>(bytes), count);
    for (auto& file : fakePlatform.files) {
        if (file.first == path) {
            file.second = content;
            return 1;
        }
    }
    fakePlatform.files.emplace_back(path, content);
    return 1;
}
