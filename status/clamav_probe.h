// ClamAV as the product the badge asks: its three answers from clamd.conf,
// the database headers and clamd itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "status/clamav_config.h"
#include "status/clamav_database.h"
#include "status/clamav_reply.h"
#include "status/definitions.h"

// clamd.conf is read up to this size; a larger one is refused.
inline constexpr size_t clamdConfigLimit = 1 << 20;
inline constexpr size_t clamdReplyLimit = 512;

// Where the configuration leads clamd's socket.
enum ClamdEndpointProblem : int {
    endpointTaken = 0,
    endpointNone = 1,           // neither LocalSocket nor TCPSocket
    endpointPathTooLong = 2,    // LocalSocket longer than the badge keeps
    endpointHostName = 3,       // TCPAddr names a host, not a numeric address
};

// One command sent to clamd and what came back.
struct ClamdCommandSeen {
    int asked;
    ClamdExchange exchange;
    uint8_t reply[clamdReplyLimit];
};

// Every step the ClamAV product took, for badge-status. A step not reached
// stays as value-initialised.
struct ClamavTrace {
    const char* configPath;
    PlatformFileRead configRead;
    int configOpened;           // its bytes were read
    int configTooLarge;         // larger than clamdConfigLimit
    int configTaken;            // read and parsed without a problem
    ClamdConfig config;
    DatabaseScan databases;
    DefinitionsTrace age;       // the age rule's part only (compared on)
    SystemTime buildTimeLocal;  // the newest build time as local time
    int buildTimeConverted;
    int present;
    int fresh;
    int scannerAsked;
    ClamdEndpointProblem endpointProblem;
    ClamdEndpoint endpoint;
    ClamdCommandSeen ping;
    int pong;
    ClamdCommandSeen version;
    ClamdVersion versionReply;
    int running;
    int enabled;
};

// The definitions: clamd.conf, then the newest database build time judged
// by the 46-day rule. As checkDefinitions: "MM/YY" into monthYearOut when
// present; *present 1 when a build time was read; returns fresh.
int checkClamavDefinitions(char* monthYearOut, int* present, ClamavTrace* seen);

// clamd itself, after checkClamavDefinitions on the same trace: PING and
// VERSION, asked together. Sets *running when clamd answered PONG; returns
// enabled (1 when, after PONG, VERSION names a loaded database).
int probeClamd(int* running, ClamavTrace* seen);

// The endpoint clamd.conf leads to: LocalSocket when set, else TCPSocket at
// the first TCPAddr (127.0.0.1 when none; "localhost" is taken as
// 127.0.0.1). Host names are not looked up.
ClamdEndpointProblem clamdEndpointOf(const ClamdConfig* config, ClamdEndpoint* endpoint);
