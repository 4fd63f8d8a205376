// A file replaced whole on Windows: written under a temporary name in the
// same folder, then moved over the target with MoveFileExW and
// MOVEFILE_REPLACE_EXISTING, which replaces it in one step on one volume.
// The path is UTF-8, as badge-status's arguments are (taken in their wide
// form), and reaches the system through the wide calls.
#include <windows.h>

#include <cstdio>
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
