// ClamAV's database files: the 512-byte header that .cvd, .cld and .cud
// files begin with (sigtool(1)), "ClamAV-VDB:" and colon-separated fields
// padded with spaces, the build time in seconds since 1970 the last one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

inline constexpr size_t databaseHeaderSize = 512;

enum DatabaseHeaderProblem : int {
    headerValid = 0,
    headerShort = 1,            // fewer than 512 bytes
    headerNoMagic = 2,          // does not begin "ClamAV-VDB:"
    headerTooFewFields = 3,     // fewer than the nine fields sigtool writes
    headerBadVersion = 4,       // the version (third) field is not a number
    headerBadBuildTime = 5,     // the last field is not a number of seconds
};

struct DatabaseHeader {
    uint32_t version;
    int64_t buildTime;          // seconds since 1970-01-01 00:00 UTC
};

// Reads the header's fields; headerValid and *header filled, or the problem.
DatabaseHeaderProblem parseDatabaseHeader(const uint8_t* bytes, size_t size,
                                          DatabaseHeader* header);
const char* databaseHeaderProblemText(DatabaseHeaderProblem problem);

// 1 when a folder entry's name is a database with a header: *.cvd, *.cld, *.cud.
int isDatabaseFileName(const char* name);

// One database file as the folder scan met it.
struct DatabaseFileSeen {
    char name[256];
    PlatformFileRead read;
    int opened;                 // its first bytes were read
    DatabaseHeaderProblem problem;
    DatabaseHeader header;
};

inline constexpr int databaseFilesKept = 16;
// Folder entries looked at, at most: a folder is never read without end.
inline constexpr int folderEntriesLooked = 4096;

struct DatabaseScan {
    int listed;                 // the folder could be listed
    int listError;              // errno when not
    int entries;                // names looked at
    int files;                  // database files among them
    int kept;                   // of those, recorded in seen (the first 16)
    DatabaseFileSeen seen[databaseFilesKept];
    int newest;                 // index into seen of the newest valid one; -1 none
    int64_t newestBuildTime;
    uint32_t newestVersion;
    int valid;                  // database files with a valid header
};

// Lists folder and reads the header of each database file in it; the
// newest build time among the valid ones. 1 when at least one is valid.
int scanDatabases(const char* folder, DatabaseScan* scan);
