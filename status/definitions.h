// Is a virus-definitions update time recorded, and is it recent?
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Reads the recorded update time; writes its "MM/YY" text to monthYearOut
// (at least 9 bytes) when present. Sets *present to 1 when the time could be
// read. Returns 1 when it is less than 46 days old (or in the future).
int checkDefinitions(char* monthYearOut, int* present);

// *difference = now - stored, on the two 32-bit halves with a borrow.
// Returns 1 when now is not earlier than stored, 0 when it is.
int fileTimeDifference(const FileTime* now, const FileTime* stored, FileTime* difference);
