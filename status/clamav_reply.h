// clamd's replies to the z-commands (clamd(8)): text ending in a NUL.
#pragma once

#include <cstddef>
#include <cstdint>

// 1 when the reply is exactly "PONG" and its NUL.
int isPong(const uint8_t* reply, size_t size);

// A VERSION reply, "ClamAV 1.4.6/27400/Tue Nov 10 12:00:00 2026": the
// engine's version, then the loaded database's version and build date. A
// clamd without a database answers the engine's version alone.
struct ClamdVersion {
    int wellFormed;             // "ClamAV " and a NUL-terminated text
    int namesDatabase;          // a database version (digits) and a date follow
    char engine[32];
    uint32_t databaseVersion;
    char databaseDate[64];
};
// 1 when the reply names a loaded database; *version says what it held.
int parseVersionReply(const uint8_t* reply, size_t size, ClamdVersion* version);
