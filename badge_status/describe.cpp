/*
 * Turns raw probe results into text: status numbers, registry types and views, dates, ages, UTF-16
 * strings and bytes. Status wording comes from one table, which statusMeaning searches and
 * describeStatus wraps with the number. An unlisted number gives a null meaning rather than a
 * guess, so callers must test for it. The functions keep no state between calls and can be used in
 * any order.
 */
#include "badge_status/describe.h"

#include <cstdio>

#include "platform/calendar.h"
#include "platform/win32_status.h"

namespace {

struct KnownStatus {
    long status;
    const char* meaning;
};

// Searched from the top, and the first match wins, so a status listed twice would show only its
// first wording.
const KnownStatus knownStatuses[] = {
    {statusSuccess, "success"},
    {errorInvalidFunction, "incorrect function: the device does not take this request"},
    {errorFileNotFound, "not found"},
    {errorPathNotFound, "path not found"},
    {errorAccessDenied, "access denied"},
    {errorInvalidHandle, "invalid handle"},
    {errorOutOfMemory, "out of memory"},
    {errorGenFailure, "the device does not work"},
    {errorNotSupported, "the request is not supported"},
    {errorInvalidParameter, "invalid parameter"},
    {errorInsufficientBuffer, "the buffer is too small"},
    {errorMoreData, "more data than the buffer holds"},
    {rpcInvalidStringBinding, "invalid string binding"},
    {rpcInvalidBinding, "invalid binding handle"},
    {rpcProtocolSequenceNotSupported, "protocol sequence not supported"},
    {rpcServerUnavailable, "the RPC server is unavailable"},
    {rpcUnknownInterface, "the service does not offer the scanner interface"},
    {rpcCallFailed, "the remote procedure call failed"},
    {rpcCallFailedDidNotExecute, "the remote procedure call failed and did not execute"},
    {rpcInvalidBound, "invalid array bounds"},
    {rpcEndpointNotRegistered, "no service listens at the endpoint"},
    {rpcBadStubData, "bad stub data: the reply held no 4-byte result"},
    {rpcCallCancelled, "the call was cancelled"},
};

// The parameters are unsigned long long so that narrower date fields widen to what %llu reads. A
// format may use fewer than three numbers, as the surplus arguments are ignored. Text beyond 159
// characters is cut.
std::string formatted(const char* format, unsigned long long a, unsigned long long b = 0,
                      unsigned long long c = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

}  // namespace

// The result points to a string literal, so it stays valid and the caller must not free it.
const char* statusMeaning(long status) {
    for (const KnownStatus& known : knownStatuses) {
        if (known.status == status) return known.meaning;
    }
    return nullptr;
}

std::string describeStatus(long status) {
    std::string text = "status " + std::to_string(status);
    const char* meaning = statusMeaning(status);
    if (meaning) text += std::string(" (") + meaning + ")";
    return text;
}

const char* registryTypeName(uint32_t type) {
    // The position is the type number, 3 giving REG_BINARY and 11 REG_QWORD, so the order must not
    // change. From 12 on there is no name.
    static const char* const names[] = {
        "REG_NONE",          "REG_SZ",        "REG_EXPAND_SZ",
        "REG_BINARY",        "REG_DWORD",     "REG_DWORD_BIG_ENDIAN",
        "REG_LINK",          "REG_MULTI_SZ",  "REG_RESOURCE_LIST",
        "REG_FULL_RESOURCE_DESCRIPTOR", "REG_RESOURCE_REQUIREMENTS_LIST", "REG_QWORD",
    };
    if (type < sizeof names / sizeof names[0]) return names[type];
    return nullptr;
}

const char* viewName(RegistryView view) { return view == registryViewNative ? "native" : "other"; }

int viewBits(RegistryView view) {
    // The pointer size tells this build's width: with 8-byte pointers the native view is 64 and
    // the other 32.
    int native = sizeof(void*) == 8 ? 64 : 32;
    if (view == registryViewNative) return native;
    return native == 64 ? 32 : 64;
}

std::string formatFields(const SystemTime* time) {
    char text[64];
    // The widths are minimums and nothing is checked, so an invalid record still prints: month 13
    // reads 13 and year 0 reads 0000.
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u",
                  static_cast<unsigned>(time->wYear), static_cast<unsigned>(time->wMonth),
                  static_cast<unsigned>(time->wDay), static_cast<unsigned>(time->wHour),
                  static_cast<unsigned>(time->wMinute), static_cast<unsigned>(time->wSecond),
                  static_cast<unsigned>(time->wMilliseconds));
    return text;
}

std::string dateProblem(const SystemTime* time) {
    switch (calendarDateProblem(time)) {
    case calendarDateValid: return "";
    case calendarYearOutOfRange:
        return formatted("year %llu is not within 1601 to 30827", time->wYear);
    case calendarMonthOutOfRange:
        return formatted("month %llu is not within 1 to 12", time->wMonth);
    case calendarDayOutOfRange:
        // The upper limit depends on year and month: day 30 in February 2023 gives "day 30 is not
        // within 1 to 28".
        return formatted("day %llu is not within 1 to %llu", time->wDay,
                         static_cast<unsigned long long>(
                             calendarDaysInMonth(time->wYear, time->wMonth)));
    case calendarHourOutOfRange:
        return formatted("hour %llu is not within 0 to 23", time->wHour);
    case calendarMinuteOutOfRange:
        return formatted("minute %llu is not within 0 to 59", time->wMinute);
    case calendarSecondOutOfRange:
        return formatted("second %llu is not within 0 to 59", time->wSecond);
    case calendarMillisecondsOutOfRange:
        return formatted("millisecond %llu is not within 0 to 999", time->wMilliseconds);
    }
    // Reached for a result that has no case above. Empty text means no problem was found in the
    // fields.
    return "";
}

Age ageOf(const FileTime* difference, int ahead) {
    const uint64_t ticksPerHour = 36000000000ull;
    // The high half must be widened before the shift, as shifting a 32-bit value by 32 is
    // undefined.
    uint64_t ticks = static_cast<uint64_t>(difference->dwHighDateTime) << 32 |
                     difference->dwLowDateTime;
    // Ahead, the difference has wrapped below zero: its magnitude is 2^64 - ticks.
    if (ahead) ticks = 0 - ticks;
    // A tick is 100 ns, so an hour has 3600 * 10,000,000 of them. Minutes are dropped: 49 hours
    // and 59 minutes become 2 days and 1 hour.
    uint64_t hours = ticks / ticksPerHour;
    return {hours / 24, static_cast<int>(hours % 24), ahead ? 1 : 0};
}

std::string utf8FromWide(const char16_t* text) {
    std::string out;
    for (size_t i = 0; text[i] != u'\0'; i++) {
        uint32_t unit = text[i];
        uint32_t codePoint = unit;
        // Reading the next unit stays within the text, since this unit is not the terminator. A
        // terminator there fails the range test, leaving a lone surrogate.
        if (unit >= 0xD800 && unit <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600,
            // written below as F0 9F 98 80.
            codePoint = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            i++;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            codePoint = 0xFFFD;
        }
        if (codePoint < 0x80) {
            out += static_cast<char>(codePoint);
        } else if (codePoint < 0x800) {
            out += static_cast<char>(0xC0 | codePoint >> 6);
            out += static_cast<char>(0x80 | (codePoint & 0x3F));
        } else if (codePoint < 0x10000) {
            out += static_cast<char>(0xE0 | codePoint >> 12);
            out += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (codePoint & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | codePoint >> 18);
            out += static_cast<char>(0x80 | (codePoint >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (codePoint & 0x3F));
        }
    }
    return out;
}

std::string hexBytes(const uint8_t* bytes, uint32_t count) {
    std::string out;
    for (uint32_t i = 0; i < count; i++) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(bytes[i]));
        // The space goes before each byte but the first, so 0A FF gives "0a ff" and a count of 0
        // gives an empty string.
        if (i > 0) out += ' ';
        out += pair;
    }
    return out;
}
