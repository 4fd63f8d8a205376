// Files on Windows: one replaced whole (written under a temporary name in
// the same folder, then moved over the target with MoveFileExW and
// MOVEFILE_REPLACE_EXISTING, which replaces it in one step on one volume), a
// small one read with its owner, one removed, and the program's own path.
// Paths are UTF-8, as badge-status's arguments are (taken in their wide
// form), and reach the system through the wide calls.
#include <windows.h>
#include <aclapi.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

int failed(char* reason, size_t capacity, const char* step, const std::string& name,
           DWORD error) {
    char message[256] = "";
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, message, sizeof message, nullptr);
    // The system's text ends in CR LF; the reason is one line.
    while (length > 0 && (message[length - 1] == '\r' || message[length - 1] == '\n' ||
                          message[length - 1] == ' ' || message[length - 1] == '.')) {
        message[--length] = '\0';
    }
    std::snprintf(reason, capacity, "could not %s %s: error %lu%s%s%s", step, name.c_str(),
                  static_cast<unsigned long>(error), length ? " (" : "", message,
                  length ? ")" : "");
    return 0;
}

// UTF-8 to UTF-16; none for text that is not well-formed UTF-8.
std::wstring wide(const std::string& text) {
    int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), -1, nullptr, 0);
    if (size <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(size), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), -1, out.data(), size) !=
        size) {
        return std::wstring();
    }
    out.resize(static_cast<size_t>(size - 1));
    return out;
}

}  // namespace

int platformReplaceFile(const char* path, const void* bytes, size_t count, char* reason,
                        size_t reasonCapacity) {
    const std::string temporary =
        std::string(path) + "." + std::to_string(GetCurrentProcessId()) + ".tmp";
    const std::wstring target = wide(path);
    const std::wstring scratch = wide(temporary);
    if (target.empty() || scratch.empty()) {
        return failed(reason, reasonCapacity, "name", path, ERROR_INVALID_NAME);
    }
    // CREATE_NEW: never write through a name someone else put there.
    HANDLE file = CreateFileW(scratch.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return failed(reason, reasonCapacity, "create", temporary, GetLastError());
    }
    const char* p = static_cast<const char*>(bytes);
    while (count > 0) {
        DWORD piece = count > 0x10000000u ? 0x10000000u : static_cast<DWORD>(count);
        DWORD written = 0;
        if (!WriteFile(file, p, piece, &written, nullptr) || written == 0) {
            DWORD error = GetLastError();
            CloseHandle(file);
            DeleteFileW(scratch.c_str());
            return failed(reason, reasonCapacity, "write", temporary, error);
        }
        p += written;
        count -= written;
    }
    if (!CloseHandle(file)) {
        DWORD error = GetLastError();
        DeleteFileW(scratch.c_str());
        return failed(reason, reasonCapacity, "write", temporary, error);
    }
    if (!MoveFileExW(scratch.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD error = GetLastError();
        DeleteFileW(scratch.c_str());
        return failed(reason, reasonCapacity, "move the new file over", path, error);
    }
    return 1;
}

namespace {

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD, as the system converts.
std::string utf8(const wchar_t* text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size - 1));
    return out;
}

// Longer than any path the system takes (32,767 wide characters and a NUL).
const DWORD longestPath = 32768;

std::wstring programFile() {
    std::wstring path(longestPath, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, path.data(), longestPath);
    if (length == 0 || length >= longestPath) return std::wstring();
    path.resize(length);
    return path;
}

// The owner an administrator's grant has: the Administrators group (an
// elevated administrator's files), SYSTEM, or whoever owns the program's
// file (the account that installed it).
int ownerTrusted(PSID owner) {
    if (!owner || !IsValidSid(owner)) return 0;
    if (IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
        IsWellKnownSid(owner, WinLocalSystemSid)) {
        return 1;
    }
    const std::wstring program = programFile();
    if (program.empty()) return 0;
    PSID programOwner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    int same = 0;
    if (GetNamedSecurityInfoW(program.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                              &programOwner, nullptr, nullptr, nullptr,
                              &descriptor) == ERROR_SUCCESS) {
        same = programOwner && IsValidSid(programOwner) && EqualSid(owner, programOwner);
    }
    if (descriptor) LocalFree(descriptor);
    return same;
}

}  // namespace

int platformProgramPath(char* out, size_t capacity) {
    if (capacity == 0) return 0;
    const std::wstring path = programFile();
    if (path.empty()) return 0;
    const std::string text = utf8(path.c_str());
    if (text.empty() || text.size() >= capacity) return 0;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 1;
}

int platformReadSmallFile(const char* path, void* buffer, size_t capacity, size_t* size,
                          PlatformFileFacts* facts, char* reason, size_t reasonCapacity) {
    *facts = PlatformFileFacts{};
    *size = 0;
    if (reasonCapacity > 0) reason[0] = '\0';
    const std::wstring name = wide(path);
    if (name.empty()) return failed(reason, reasonCapacity, "name", path, ERROR_INVALID_NAME);
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &attributes)) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return 0;
        facts->found = 1;
        return failed(reason, reasonCapacity, "examine", path, error);
    }
    facts->found = 1;
    // A folder, or a link or junction to somewhere else, is no grant.
    if (attributes.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                       FILE_ATTRIBUTE_DEVICE)) {
        return 0;
    }
    facts->regular = 1;
    facts->size = static_cast<uint64_t>(attributes.nFileSizeHigh) << 32 | attributes.nFileSizeLow;
    // FILE_SHARE_DELETE: an administrator's --open may move a new grant over
    // this one while it is read.
    HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failed(reason, reasonCapacity, "open", path, GetLastError());
    LARGE_INTEGER length{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &length) || length.QuadPart < 0) {
        CloseHandle(file);
        facts->regular = 0;
        facts->size = 0;
        return 0;
    }
    facts->size = static_cast<uint64_t>(length.QuadPart);
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) == ERROR_SUCCESS) {
        facts->ownerTrusted = ownerTrusted(owner);
    }
    if (descriptor) LocalFree(descriptor);
    if (facts->size > capacity) {
        CloseHandle(file);
        return 0;
    }
    // At most capacity bytes, and one more to see that the file grew.
    size_t got = 0;
    char* bytes = static_cast<char*>(buffer);
    for (;;) {
        char more;
        char* into = got < capacity ? bytes + got : &more;
        DWORD want = got < capacity ? static_cast<DWORD>(capacity - got) : 1;
        DWORD read = 0;
        if (!ReadFile(file, into, want, &read, nullptr)) {
            DWORD error = GetLastError();
            CloseHandle(file);
            return failed(reason, reasonCapacity, "read", path, error);
        }
        if (read == 0) break;
        if (got == capacity) {
            CloseHandle(file);
            facts->size = capacity + 1;
            return 0;
        }
        got += read;
    }
    CloseHandle(file);
    facts->size = got;
    *size = got;
    return 1;
}

int platformRemoveFile(const char* path, char* reason, size_t reasonCapacity) {
    const std::wstring name = wide(path);
    if (name.empty()) return failed(reason, reasonCapacity, "name", path, ERROR_INVALID_NAME);
    if (DeleteFileW(name.c_str())) return 1;
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return 1;
    return failed(reason, reasonCapacity, "remove", path, error);
}
