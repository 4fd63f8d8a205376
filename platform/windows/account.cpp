// The account and the environment through the Win32 calls, in their wide
// forms, handed on in UTF-8.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

// A user name has at most 256 characters (UNLEN), and a NUL.
const DWORD longestUserName = 257;

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD, as the system converts.
std::string utf8(const wchar_t* text, int length) {
    if (length <= 0) return std::string();
    int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

// The environment as "NAME=value" entries in UTF-8, read once from the
// process's wide environment block: the ANSI block would have gone through
// the code page, which maps letters it lacks onto others.
std::vector<std::string> environmentEntries;
int environmentRead = 0;

void readEnvironment() {
    if (environmentRead) return;
    environmentRead = 1;
    wchar_t* block = GetEnvironmentStringsW();
    if (!block) return;
    for (const wchar_t* entry = block; *entry;) {
        size_t length = std::wcslen(entry);
        environmentEntries.push_back(utf8(entry, static_cast<int>(length)));
        entry += length + 1;
    }
    FreeEnvironmentStringsW(block);
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// Under IIS a CGI program runs as the requesting user (IUSR for anonymous
// requests) or, when CGI is set not to create the process as that user, as
// the application pool's identity: the name says which.
int platformAccountName(char* out, size_t capacity) {
    if (capacity == 0) return 0;
    wchar_t name[longestUserName];
    DWORD size = longestUserName;
    if (!GetUserNameW(name, &size)) return 0;
    name[longestUserName - 1] = L'\0';
    std::string text = utf8(name, static_cast<int>(std::wcslen(name)));
    size_t length = text.size();
    if (length > capacity - 1) {
        length = capacity - 1;
        // Not inside a UTF-8 sequence.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) length--;
    }
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
    return 1;
}

// Names match in any case, as the system's own lookup does. An entry that
// begins with "=" (a drive's current directory) has no name to match.
const char* platformEnvironment(const char* name) {
    readEnvironment();
    size_t length = std::strlen(name);
    if (length == 0) return nullptr;
    for (const std::string& entry : environmentEntries) {
        if (entry.size() <= length || entry[length] != '=') continue;
        size_t i = 0;
        while (i < length && upper(entry[i]) == upper(name[i])) i++;
        if (i == length) return entry.c_str() + length + 1;
    }
    return nullptr;
}

const char* platformEnvironmentEntry(size_t index) {
    readEnvironment();
    return index < environmentEntries.size() ? environmentEntries[index].c_str() : nullptr;
}
