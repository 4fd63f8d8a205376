/*
 * Checks clamd's raw replies before their contents are used. isPong compares the whole reply,
 * while parseVersionReply splits the text at its first two slashes and copies the engine and date
 * through copyPrintable. The flags it sets tell a reply that names no database from a malformed
 * one.
 */
#include "status/clamav_reply.h"

#include <cstring>

namespace {

const char versionPrefix[] = "ClamAV ";

// Copies [from, to) into out when it fits and holds only printable ASCII.
int copyPrintable(const char* from, const char* to, char* out, size_t capacity) {
    size_t length = static_cast<size_t>(to - from);
    if (length == 0 || length >= capacity) return 0;
    for (const char* c = from; c < to; c++) {
        // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it
        // is unsigned, they fail the second.
        if (*c < 0x20 || *c > 0x7e) return 0;
    }
    std::memcpy(out, from, length);
    out[length] = '\0';
    return 1;
}

}  // namespace

int isPong(const uint8_t* reply, size_t size) {
    return size == 5 && std::memcmp(reply, "PONG", 5) == 0;
}

int parseVersionReply(const uint8_t* reply, size_t size, ClamdVersion* version) {
    *version = ClamdVersion{};
    const char* text = reinterpret_cast<const char*>(reply);
    // The NUL must end the reply: one that was cut or never ended is no answer.
    if (size == 0 || reply[size - 1] != 0) return 0;
    const char* end = text + size - 1;
    if (std::memchr(text, 0, size - 1)) return 0;
    size_t prefix = sizeof versionPrefix - 1;
    if (size - 1 <= prefix || std::memcmp(text, versionPrefix, prefix) != 0) return 0;
    const char* engine = text + prefix;
    const char* slash = static_cast<const char*>(std::memchr(engine, '/', end - engine));
    if (!copyPrintable(engine, slash ? slash : end, version->engine, sizeof version->engine)) {
        return 0;
    }
    // Set before a missing slash ends the parse: "ClamAV 1.4.6" alone returns 0 but leaves engine
    // and this flag filled.
    version->wellFormed = 1;
    if (!slash) return 0;
    const char* number = slash + 1;
    const char* second = static_cast<const char*>(std::memchr(number, '/', end - number));
    // Nine digits reach at most 999999999, which fits uint32_t, so the loop below cannot overflow.
    if (!second || second == number || second - number > 9) return 0;
    uint32_t database = 0;
    for (const char* c = number; c < second; c++) {
        if (*c < '0' || *c > '9') return 0;
        database = database * 10 + static_cast<uint32_t>(*c - '0');
    }
    if (!copyPrintable(second + 1, end, version->databaseDate, sizeof version->databaseDate)) {
        return 0;
    }
    version->databaseVersion = database;
    version->namesDatabase = 1;
    return 1;
}
