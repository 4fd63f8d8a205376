// The account and the environment on POSIX: the effective user's name from
// the user database, the environment of the process.
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

extern char** environ;

// The effective user, as the web server started the program; its number
// when the user database has no name for it. User names are bytes here,
// in whatever encoding the user database holds them (UTF-8 on any system
// set up in this century).
int platformAccountName(char* out, size_t capacity) {
    if (capacity == 0) return 0;
    uid_t user = geteuid();
    struct passwd entry {};
    struct passwd* found = nullptr;
    char storage[4096];
    if (getpwuid_r(user, &entry, storage, sizeof storage, &found) == 0 && found && found->pw_name) {
        size_t length = std::strlen(found->pw_name);
        if (length > capacity - 1) {
            length = capacity - 1;
            // Not inside a UTF-8 sequence.
            while (length > 0 && (static_cast<unsigned char>(found->pw_name[length]) & 0xC0) == 0x80) {
                length--;
            }
        }
        std::memcpy(out, found->pw_name, length);
        out[length] = '\0';
    } else {
        std::snprintf(out, capacity, "uid %lu", static_cast<unsigned long>(user));
    }
    return 1;
}

const char* platformEnvironment(const char* name) { return std::getenv(name); }

// The number of entries is counted when the first is asked for, so that a
// scan of every variable takes one pass, not one per variable.
const char* platformEnvironmentEntry(size_t index) {
    static char** counted = nullptr;
    static size_t count = 0;
    if (!environ) return nullptr;
    if (index == 0 || counted != environ) {
        counted = environ;
        count = 0;
        while (environ[count]) count++;
    }
    return index < count ? environ[index] : nullptr;
}
