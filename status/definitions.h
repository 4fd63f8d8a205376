// Is a virus-definitions update time recorded, and is it recent?
#pragma once

#include <cstdint>

#include "platform/platform.h"

// One attempt to open the update key.
struct RegistryOpenTrace {
    RegistryView view;
    long status;
};

// What checkDefinitions saw on its way, for the diagnostic program: every
// registry status, the value's bytes, both times and their difference. The
// check fills it only when given one; a step it did not reach keeps the
// zeros of a value-initialised record.
struct DefinitionsTrace {
    const char* keyPath;        // under HKEY_LOCAL_MACHINE
    const char* valueName;
    int opensTried;             // 1 or 2: the other view only after "not found"
    RegistryOpenTrace opens[2];
    int queried;                // 1 when the key opened and the value was asked for
    long queryStatus;
    uint32_t valueSize;         // as the query reported it, also when too long
    uint32_t valueType;         // REG_BINARY and so on, when the value exists
    uint32_t bytesRead;         // bytes of the record the value filled
    uint8_t record[16];
    int compared;               // 1 when the value was read and the clock taken
    SystemTime stored;          // the record's fields, valid date or not
    int storedValid;            // 1 when the stored record converted to ticks
    SystemTime localNow;
    int localValid;             // 1 when the local clock converted to ticks
    int differenceTaken;        // 1 when both converted and were subtracted
    int inFuture;               // the stored time lies after the local clock
    FileTime difference;        // now - stored; wrapped when in the future
    int ageValid;               // 1 when the difference converted to a 1601 date
    SystemTime sinceEpoch;      // 1601-01-01 plus the difference
    int fresh;                  // the result
};

// Reads the recorded update time; writes its "MM/YY" text to monthYearOut
// (at least 9 bytes) when present. Sets *present to 1 when the time could be
// read. Returns 1 when it is less than 46 days old (or in the future). When
// given a trace, also records each step in it; the result is the same.
int checkDefinitions(char* monthYearOut, int* present, DefinitionsTrace* trace = nullptr);

// The age rule on a recorded update time, as the registry record is judged
// and as any other product's recorded time is: writes "MM/YY" from its
// fields to monthYearOut (at least 9 bytes), compares it with the local
// clock and fills the comparison's part of seen (from compared on). Returns
// 1 when it is less than 46 days old or in the future.
int judgeRecordedTime(const SystemTime* recorded, char* monthYearOut, DefinitionsTrace* seen);

// *difference = now - stored, on the two 32-bit halves with a borrow.
// Returns 1 when now is not earlier than stored, 0 when it is.
int fileTimeDifference(const FileTime* now, const FileTime* stored, FileTime* difference);
