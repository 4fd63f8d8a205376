// version_info PROGRAM.exe
// Reads a program's version resource the way Explorer's Properties dialog
// does, through the system's version API (GetFileVersionInfo, VerQueryValue),
// and prints the fixed version numbers, the translation and the strings of
// the Details tab, one "name: value" line each. Exits 1 when the program has
// no version resource or one of the strings is missing.
#include <windows.h>

#include <cstdio>
#include <vector>

namespace {

const char* const names[] = {"FileDescription",  "ProductName",  "FileVersion",
                             "ProductVersion",   "OriginalFilename", "InternalName",
                             "CompanyName",      "LegalCopyright"};

void printVersion(const char* label, DWORD high, DWORD low) {
    std::printf("%s: %lu.%lu.%lu.%lu\n", label, high >> 16, high & 0xFFFF, low >> 16,
                low & 0xFFFF);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: version_info PROGRAM.exe\n");
        return 2;
    }
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(argv[1], &ignored);
    if (size == 0) {
        std::printf("no version resource (%lu)\n", GetLastError());
        return 1;
    }
    std::vector<char> data(size);
    if (!GetFileVersionInfoA(argv[1], 0, size, data.data())) {
        std::printf("GetFileVersionInfoA failed (%lu)\n", GetLastError());
        return 1;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length) ||
        length < sizeof *fixed || fixed->dwSignature != VS_FFI_SIGNATURE) {
        std::printf("no fixed version information\n");
        return 1;
    }
    printVersion("file version", fixed->dwFileVersionMS, fixed->dwFileVersionLS);
    printVersion("product version", fixed->dwProductVersionMS, fixed->dwProductVersionLS);
    std::printf("file type: %lu, file OS: 0x%lx\n", fixed->dwFileType, fixed->dwFileOS);

    struct Translation {
        WORD language;
        WORD codePage;
    };
    Translation* translation = nullptr;
    if (!VerQueryValueA(data.data(), "\\VarFileInfo\\Translation",
                        reinterpret_cast<void**>(&translation), &length) ||
        length < sizeof *translation) {
        std::printf("no translation\n");
        return 1;
    }
    std::printf("translation: %u, code page %u\n", translation->language, translation->codePage);
    int missing = 0;
    for (const char* name : names) {
        char path[96];
        std::snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\%s", translation->language,
                      translation->codePage, name);
        char* value = nullptr;
        if (VerQueryValueA(data.data(), path, reinterpret_cast<void**>(&value), &length) &&
            value) {
            std::printf("%s: %s\n", name, value);
        } else {
            std::printf("%s is missing\n", name);
            missing = 1;
        }
    }
    return missing;
}
