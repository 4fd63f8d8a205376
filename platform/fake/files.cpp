// The fake's files: replaced whole (kept in fakePlatform.files, or refused
// while fileWriteFails), read with the owner and mode a test sets, removed;
// and the program's own path.
#include <cstdio>
#include <cstring>

#include "platform/fake/fake_platform.h"

// Counts every attempt in fileWrites, refused ones too. A path already held gets its new content
// in place, so writing twice leaves one entry; a refusal leaves the files as they were.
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

namespace {

// The pointer leads into fakePlatform.files, so use it before a file is added or removed.
std::string* fakeFile(const char* path) {
    for (auto& file : fakePlatform.files) {
        if (file.first == path) return &file.second;
    }
    return nullptr;
}

}  // namespace

int platformProgramPath(char* out, size_t capacity) {
    // The size leaves out the NUL, hence >=: a path of 10 characters needs a capacity of 11.
    if (!fakePlatform.programPathKnown || fakePlatform.programPath.size() >= capacity) return 0;
    std::memcpy(out, fakePlatform.programPath.c_str(), fakePlatform.programPath.size() + 1);
    return 1;
}

// A result of 0 has several causes, told apart by facts and reason: nothing at the path leaves
// facts zeroed, a directory is found but not regular, and a refused open also fills reason.
int platformReadSmallFile(const char* path, void* buffer, size_t capacity, size_t* size,
                          PlatformFileFacts* facts, char* reason, size_t reasonCapacity) {
    fakePlatform.fileReads++;
    *facts = PlatformFileFacts{};
    *size = 0;
    if (reasonCapacity > 0) reason[0] = '\0';
    // Directories are looked up first, so a path listed both as a directory and as a file counts
    // as a directory.
    for (const std::string& directory : fakePlatform.directories) {
        if (directory == path) {
            facts->found = 1;
            facts->ownerTrusted = fakePlatform.fileOwnerTrusted;
            facts->othersMayWrite = fakePlatform.fileOthersMayWrite;
            return 0;
        }
    }
    const std::string* content = fakeFile(path);
    if (!content) return 0;
    facts->found = 1;
    facts->regular = 1;
    facts->size = content->size();
    facts->ownerTrusted = fakePlatform.fileOwnerTrusted;
    facts->othersMayWrite = fakePlatform.fileOthersMayWrite;
    if (fakePlatform.fileReadFails) {
        // As on Windows, where the owner is read through the opened file.
        facts->ownerTrusted = 0;
        std::snprintf(reason, reasonCapacity, "could not open %s: Permission denied", path);
        return 0;
    }
    // Too long for the buffer: facts->size tells the real length, while *size stays 0, reason
    // stays empty and nothing is copied.
    if (content->size() > capacity) return 0;
    std::memcpy(buffer, content->data(), content->size());
    *size = content->size();
    return 1;
}

int platformRemoveFile(const char* path, char* reason, size_t reasonCapacity) {
    // The failure applies only to a file that exists. Removing a missing one succeeds even while
    // fileRemoveFails is set, and is still recorded in filesRemoved.
    if (fakePlatform.fileRemoveFails && fakeFile(path)) {
        std::snprintf(reason, reasonCapacity, "could not remove %s: Permission denied", path);
        return 0;
    }
    std::erase_if(fakePlatform.files, [path](const auto& file) { return file.first == path; });
    fakePlatform.filesRemoved.push_back(path);
    return 1;
}
