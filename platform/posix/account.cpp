// The account and the environment on POSIX: the effective user's name from
// the user database, the environment of the process.
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

// The effective user, as the web server started the program; its number
// when the user database has no name for it.
int platformAccountName(char* out, size_t capacity) {
    if (capacity == 0) return 0;
    uid_t user = geteuid();
    struct passwd entry {};
    struct passwd* found = nullptr;
    char storage[4096];
    if (getpwuid_r(user, &entry, storage, sizeof storage, &found) == 0 && found && found->pw_name) {
        std::snprintf(out, capacity, "%s", found->pw_name);
    } else {
        std::snprintf(out, capacity, "uid %lu", static_cast<unsigned long>(user));
    }
    return 1;
}

const char* platformEnvironment(const char* name) { return std::getenv(name); }
