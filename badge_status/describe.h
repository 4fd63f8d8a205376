// Plain English for what the probes report: Win32 and RPC statuses, the
// registry views, dates as their fields read, ages, and UTF-16 text.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

// What a Win32 or RPC status means, or none for a number not known here.
const char* statusMeaning(long status);

// "status 2 (not found)", or "status 1999" for an unknown number.
std::string describeStatus(long status);

// "REG_BINARY" and the other registry value types by name; none for a
// number that names no type.
const char* registryTypeName(uint32_t type);

// "native" or "other", and the width of the programs that see that view by
// default: this build's width for the native view, the other for the other.
const char* viewName(RegistryView view);
int viewBits(RegistryView view);

// The record's fields as "YYYY-MM-DD HH:MM:SS.mmm", whatever they hold.
std::string formatFields(const SystemTime* time);

// Why the record is no date the conversion accepts ("month 13 is not within
// 1 to 12"), or "" when it is one.
std::string dateProblem(const SystemTime* time);

// now - stored as a duration: the 64-bit difference of two tick counts,
// taken the other way round when the stored time lies ahead.
struct Age {
    uint64_t days;
    int hours;
    int ahead;  // 1: the stored time lies after the local clock
};
Age ageOf(const FileTime* difference, int ahead);

// UTF-16 as UTF-8; a lone surrogate becomes U+FFFD.
std::string utf8FromWide(const char16_t* text);

// Bytes as two-digit lowercase hex, one space between them.
std::string hexBytes(const uint8_t* bytes, uint32_t count);
