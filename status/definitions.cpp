#include "status/definitions.h"

#include <cstdio>
#include <cstring>

#include "platform/win32_status.h"

namespace {

const char updateKeyPath[] = "SOFTWARE\\Tarvolin\\Ostrovane\\Virus Defs\\LastUpdate";
const char updateValueName[] = "SystemTime";
const uint32_t recordSize = 16;

uint16_t littleEndian16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

// The registry value is a SYSTEMTIME: eight little-endian 16-bit fields.
SystemTime decodeRecord(const uint8_t* record) {
    SystemTime time{};
    time.wYear = littleEndian16(record);
    time.wMonth = littleEndian16(record + 2);
    time.wDayOfWeek = littleEndian16(record + 4);
    time.wDay = littleEndian16(record + 6);
    time.wHour = littleEndian16(record + 8);
    time.wMinute = littleEndian16(record + 10);
    time.wSecond = littleEndian16(record + 12);
    time.wMilliseconds = littleEndian16(record + 14);
    return time;
}

// The key in this program's own registry view; when it is not there, in the
// other one. On 64-bit Windows a 32-bit product writes its key into the
// 32-bit view, which a 64-bit program does not see by default (and the other
// way round), so looking only in the native view would call every such host
// "not installed".
long openUpdateKey(PlatformHandle* key, DefinitionsTrace* trace) {
    const RegistryView views[2] = {registryViewNative, registryViewOther};
    long status = errorFileNotFound;
    for (RegistryView view : views) {
        status = platformOpenMachineKey(updateKeyPath, view, key);
        trace->opens[trace->opensTried++] = {view, status};
        if (status != errorFileNotFound) break;
    }
    return status;
}

// Reads the update record; 1 when the value was there and fit.
int readUpdateRecord(uint8_t* record, DefinitionsTrace* trace) {
    PlatformHandle key = nullptr;
    if (openUpdateKey(&key, trace) != statusSuccess) return 0;
    uint32_t size = recordSize;
    // Kept on purpose: any value type (docs/compatibility.md).
    // The type is reported, not examined: whatever bytes the value holds are
    // taken as the record.
    uint32_t type = 0;
    long status = platformQueryValue(key, updateValueName, record, &size, &type);
    platformCloseKey(key);
    trace->queried = 1;
    trace->queryStatus = status;
    trace->valueSize = size;
    trace->valueType = type;
    if (status != statusSuccess) return 0;
    trace->bytesRead = size < recordSize ? size : recordSize;
    std::memcpy(trace->record, record, trace->bytesRead);
    return 1;
}

// The difference read as a date of 1601: up to 15 February is less than 46
// days (January has 31); 16 February or later is 46 days or more.
int isWithin46Days(const SystemTime* sinceEpoch) {
    if (sinceEpoch->wYear > 1601) return 0;
    if (sinceEpoch->wMonth >= 2 && sinceEpoch->wDay > 15) return 0;
    if (sinceEpoch->wMonth > 2) return 0;
    return 1;
}

// The check itself: read the record, then judge it against the local clock.
int compareWithLocalTime(char* monthYearOut, int* present, DefinitionsTrace* seen) {
    *present = 0;
    // Zeroed so that a shorter value leaves defined fields behind it.
    uint8_t record[recordSize] = {};
    if (!readUpdateRecord(record, seen)) return 0;
    *present = 1;

    SystemTime stored = decodeRecord(record);
    return judgeRecordedTime(&stored, monthYearOut, seen);
}

}  // namespace

int fileTimeDifference(const FileTime* now, const FileTime* stored, FileTime* difference) {
    uint32_t borrow = now->dwLowDateTime < stored->dwLowDateTime ? 1 : 0;
    difference->dwLowDateTime = now->dwLowDateTime - stored->dwLowDateTime;
    difference->dwHighDateTime = now->dwHighDateTime - stored->dwHighDateTime - borrow;
    if (now->dwHighDateTime != stored->dwHighDateTime) {
        return now->dwHighDateTime > stored->dwHighDateTime;
    }
    return now->dwLowDateTime >= stored->dwLowDateTime;
}

int judgeRecordedTime(const SystemTime* recorded, char* monthYearOut, DefinitionsTrace* seen) {
    const SystemTime stored = *recorded;
    // Kept on purpose: the text from the raw fields, even for a record that
    // is no date (docs/compatibility.md).
    std::snprintf(monthYearOut, 9, "%02u/%02u", static_cast<unsigned>(stored.wMonth),
                  static_cast<unsigned>(stored.wYear % 100));

    SystemTime localNow{};
    // Kept on purpose: the stored time is compared with local time (docs/compatibility.md).
    platformLocalTime(&localNow);
    seen->compared = 1;
    seen->stored = stored;
    seen->localNow = localNow;
    FileTime storedTicks{};
    FileTime nowTicks{};
    seen->storedValid = platformSystemTimeToFileTime(&stored, &storedTicks);
    seen->localValid = platformSystemTimeToFileTime(&localNow, &nowTicks);
    // A record that is no calendar date cannot vouch for recent definitions.
    if (!seen->storedValid || !seen->localValid) return 0;

    seen->differenceTaken = 1;
    seen->inFuture = !fileTimeDifference(&nowTicks, &storedTicks, &seen->difference);
    // Kept on purpose: an update time in the future counts as fresh (docs/compatibility.md).
    if (seen->inFuture) return 1;
    seen->ageValid = platformFileTimeToSystemTime(&seen->difference, &seen->sinceEpoch);
    if (!seen->ageValid) return 0;
    return isWithin46Days(&seen->sinceEpoch);
}

int checkDefinitions(char* monthYearOut, int* present, DefinitionsTrace* trace) {
    // The steps record into a scratch trace when the caller wants none.
    DefinitionsTrace scratch{};
    DefinitionsTrace* seen = trace ? trace : &scratch;
    *seen = DefinitionsTrace{};
    seen->keyPath = updateKeyPath;
    seen->valueName = updateValueName;
    seen->fresh = compareWithLocalTime(monthYearOut, present, seen);
    return seen->fresh;
}
