/*
 * Finds the ClamAV database files in a folder and works out which has the newest build time.
 * scanDatabases walks the listing, picks names by suffix and hands the matches to readOne, which
 * reads the file's start, has parseDatabaseHeader check it and updates the running newest in the
 * shared DatabaseScan. A file that fails only records its problem, and the walk goes on.
 */
#include "status/clamav_database.h"

#include <cstdio>
#include <cstring>

namespace {

const char magic[] = "ClamAV-VDB:";
const int headerFields = 9;

// The name must be longer than the suffix, so a bare ".cvd" does not count; case matters.
int endsWith(const char* name, const char* suffix) {
    size_t length = std::strlen(name);
    size_t suffixLength = std::strlen(suffix);
    return length > suffixLength && std::strcmp(name + length - suffixLength, suffix) == 0;
}

// Decimal digits only, at most 18 of them (no overflow); 0 otherwise.
int parseDecimal(const char* text, size_t length, int64_t* value) {
    if (length == 0 || length > 18) return 0;
    int64_t number = 0;
    for (size_t i = 0; i < length; i++) {
        if (text[i] < '0' || text[i] > '9') return 0;
        number = number * 10 + (text[i] - '0');
    }
    *value = number;
    return 1;
}

void readOne(PlatformHandle folder, const char* name, DatabaseScan* scan) {
    scan->files++;
    // Files past the sixteenth are counted but not opened, so the newest is chosen among the first
    // sixteen listed.
    if (scan->kept == databaseFilesKept) return;
    DatabaseFileSeen* seen = &scan->seen[scan->kept++];
    std::snprintf(seen->name, sizeof seen->name, "%s", name);
    uint8_t header[databaseHeaderSize];
    seen->opened = platformReadFolderFileStart(folder, name, header, sizeof header, &seen->read);
    if (!seen->opened) {
        seen->problem = headerShort;
        return;
    }
    seen->problem = parseDatabaseHeader(header, seen->read.bytesRead, &seen->header);
    if (seen->problem != headerValid) return;
    scan->valid++;
    // newest is -1 until the first valid header, which is taken whatever its time; the strict
    // comparison then keeps the earlier-listed file on a tie.
    if (scan->newest < 0 || seen->header.buildTime > scan->newestBuildTime) {
        scan->newest = scan->kept - 1;
        scan->newestBuildTime = seen->header.buildTime;
        scan->newestVersion = seen->header.version;
    }
}

}  // namespace

DatabaseHeaderProblem parseDatabaseHeader(const uint8_t* bytes, size_t size,
                                          DatabaseHeader* header) {
    *header = DatabaseHeader{};
    if (size < databaseHeaderSize) return headerShort;
    const char* text = reinterpret_cast<const char*>(bytes);
    if (std::memcmp(text, magic, sizeof magic - 1) != 0) return headerNoMagic;
    // The text ends at a NUL or with the header; the padding is spaces.
    size_t end = 0;
    while (end < databaseHeaderSize && text[end] != '\0') end++;
    while (end > 0 && text[end - 1] == ' ') end--;

    // The fields between colons: the version is the third, the build time
    // the last, however many there are.
    int fields = 1;
    // In "ClamAV-VDB:d:74:..." the first colons sit at 10, 12 and 15: the second sets versionStart
    // to 13, the third sets versionEnd to 15, leaving "74".
    size_t versionStart = 0, versionEnd = 0, lastStart = 0;
    for (size_t i = 0; i < end; i++) {
        if (text[i] != ':') continue;
        fields++;
        if (fields == 3) versionStart = i + 1;
        if (fields == 4) versionEnd = i;
        lastStart = i + 1;
    }
    // Nine fields guarantee that versionEnd was set, so the subtraction below cannot wrap.
    if (fields < headerFields) return headerTooFewFields;
    int64_t version = 0;
    // parseDecimal accepts up to 18 digits, so the range is checked before the cast to 32 bits
    // could cut the number.
    if (!parseDecimal(text + versionStart, versionEnd - versionStart, &version) ||
        version > UINT32_MAX) {
        return headerBadVersion;
    }
    int64_t buildTime = 0;
    if (!parseDecimal(text + lastStart, end - lastStart, &buildTime)) return headerBadBuildTime;
    header->version = static_cast<uint32_t>(version);
    header->buildTime = buildTime;
    return headerValid;
}

const char* databaseHeaderProblemText(DatabaseHeaderProblem problem) {
    switch (problem) {
    case headerValid: return "valid";
    case headerShort: return "shorter than the 512-byte header";
    case headerNoMagic: return "does not begin with ClamAV-VDB:";
    case headerTooFewFields: return "has fewer than nine fields";
    case headerBadVersion: return "its version field is not a number";
    case headerBadBuildTime: return "its last field is not a build time in seconds";
    }
    return "unknown problem";
}

int isDatabaseFileName(const char* name) {
    return endsWith(name, ".cvd") || endsWith(name, ".cld") || endsWith(name, ".cud");
}

int scanDatabases(const char* folder, DatabaseScan* scan) {
    *scan = DatabaseScan{};
    scan->newest = -1;
    PlatformHandle listing = platformOpenFolder(folder, &scan->listError);
    if (!listing) return 0;
    scan->listed = 1;
    char name[256];
    // The limit is tested first, so no further name is fetched once it is reached; it counts every
    // entry, not just databases.
    while (scan->entries < folderEntriesLooked && platformNextFolderName(listing, name, sizeof name)) {
        scan->entries++;
        if (isDatabaseFileName(name)) readOne(listing, name, scan);
    }
    platformCloseFolder(listing);
    return scan->valid > 0;
}
