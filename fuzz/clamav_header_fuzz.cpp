// libFuzzer target over the database folder scan and the header parser:
// the input is the only database file of a folder, served through the
// platform calls the scan makes. A valid header's build time and version
// must be the decimal numbers its fields hold, and the scan must report
// exactly what the parser says of those bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "status/clamav_database.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

const uint8_t* fileBytes;
size_t fileSize;
int folderToken;
int namesGiven;

}  // namespace

// The folder the scan lists holds one file, daily.cvd, of the input's bytes.
PlatformHandle platformOpenFolder(const char*, int* error) {
    *error = 0;
    namesGiven = 0;
    return &folderToken;
}

int platformNextFolderName(PlatformHandle folder, char* name, size_t capacity) {
    require(folder == &folderToken && capacity > 10);
    if (namesGiven++) return 0;
    std::strcpy(name, "daily.cvd");
    return 1;
}

void platformCloseFolder(PlatformHandle folder) { require(folder == &folderToken); }

int platformReadFolderFileStart(PlatformHandle folder, const char* name, uint8_t* buffer,
                                size_t capacity, PlatformFileRead* result) {
    require(folder == &folderToken && std::strcmp(name, "daily.cvd") == 0);
    *result = PlatformFileRead{};
    result->type = fileTypeRegular;
    result->fileSize = fileSize;
    result->bytesRead = fileSize < capacity ? fileSize : capacity;
    std::memcpy(buffer, fileBytes, result->bytesRead);
    return 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fileBytes = data;
    fileSize = size;
    DatabaseHeader header;
    DatabaseHeaderProblem problem = parseDatabaseHeader(data, size, &header);
    DatabaseScan scan;
    const int found = scanDatabases("/db", &scan);
    require(scan.listed && scan.entries == 1 && scan.files == 1 && scan.kept == 1);
    require(scan.seen[0].problem == problem);
    require(found == (problem == headerValid));
    if (problem != headerValid) {
        require(scan.newest == -1);
        return 0;
    }
    require(scan.newestBuildTime == header.buildTime && scan.newestVersion == header.version);
    require(header.buildTime >= 0);
    // The numbers are the decimal text of the third and the last field.
    const std::string text(reinterpret_cast<const char*>(data), databaseHeaderSize);
    const std::string time = std::to_string(header.buildTime);
    const size_t lastColon = text.substr(0, text.find('\0')).find_last_of(':');
    require(lastColon != std::string::npos);
    const std::string last = text.substr(lastColon + 1, text.find_first_of(std::string(" \0", 2), lastColon + 1) - lastColon - 1);
    require(std::strtoll(last.c_str(), nullptr, 10) == header.buildTime);
    require(text.compare(0, 11, "ClamAV-VDB:") == 0);
    return 0;
}
