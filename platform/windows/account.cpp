// The account and the environment through the Win32 and C runtime calls.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

// A user name has at most 256 characters (UNLEN), and a NUL.
const DWORD longestUserName = 257;

}  // namespace

// Under IIS a CGI program runs as the requesting user (IUSR for anonymous
// requests) or, when CGI is set not to create the process as that user, as
// the application pool's identity: the name says which.
int platformAccountName(char* out, size_t capacity) {
    if (capacity == 0) return 0;
    char name[longestUserName];
    DWORD size = longestUserName;
    if (!GetUserNameA(name, &size)) return 0;
    name[longestUserName - 1] = '\0';
    size_t length = std::strlen(name);
    if (length > capacity - 1) length = capacity - 1;
    std::memcpy(out, name, length);
    out[length] = '\0';
    return 1;
}

const char* platformEnvironment(const char* name) { return std::getenv(name); }
