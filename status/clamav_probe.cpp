#include "status/clamav_probe.h"

#include <cstring>
#include <new>

namespace {

const uint8_t pingCommand[] = "zPING";        // sent with its NUL
const uint8_t versionCommand[] = "zVERSION";

// The configuration's bytes, read whole or refused; 1 when taken. A usual
// clamd.conf (a few kilobytes) is read into a buffer on the stack; only a
// larger one is read again into one of its size.
int readConfig(ClamavTrace* seen) {
    seen->configPath = platformClamdConfigPath();
    if (!seen->configPath) return 0;
    uint8_t usual[16384];
    seen->configOpened = platformReadFileStart(seen->configPath, usual, sizeof usual,
                                               &seen->configRead);
    if (!seen->configOpened) return 0;
    const uint8_t* bytes = usual;
    uint8_t* large = nullptr;
    if (seen->configRead.fileSize > sizeof usual) {
        seen->configTooLarge = seen->configRead.fileSize > clamdConfigLimit;
        if (seen->configTooLarge) return 0;
        // One byte more than the size tells a file that grew meanwhile.
        const size_t capacity = static_cast<size_t>(seen->configRead.fileSize) + 1;
        large = new (std::nothrow) uint8_t[capacity];
        if (!large) return 0;
        seen->configOpened =
            platformReadFileStart(seen->configPath, large, capacity, &seen->configRead);
        seen->configTooLarge = seen->configRead.bytesRead > clamdConfigLimit;
        bytes = large;
    }
    if (seen->configOpened && !seen->configTooLarge) {
        seen->configTaken = parseClamdConfig(reinterpret_cast<const char*>(bytes),
                                             seen->configRead.bytesRead, &seen->config);
    }
    delete[] large;
    return seen->configTaken;
}

PlatformClamdAsk askFor(const uint8_t* command, size_t size, ClamdCommandSeen* seen) {
    seen->asked = 1;
    return {command, size, seen->reply, sizeof seen->reply, &seen->exchange};
}

int answered(const ClamdCommandSeen* command) {
    return command->exchange.status == clamdAnswered;
}

}  // namespace

ClamdEndpointProblem clamdEndpointOf(const ClamdConfig* config, ClamdEndpoint* endpoint) {
    *endpoint = ClamdEndpoint{};
    if (config->localSocketTooLong) return endpointPathTooLong;
    if (config->localSocket[0]) {
        static_assert(sizeof endpoint->path == sizeof config->localSocket);
        std::memcpy(endpoint->path, config->localSocket, sizeof endpoint->path);
        return endpointTaken;
    }
    if (config->tcpPort == 0) return endpointNone;
    endpoint->tcp = 1;
    endpoint->port = config->tcpPort;
    const char* address = config->tcpAddr[0] ? config->tcpAddr : "127.0.0.1";
    if (std::strcmp(address, "localhost") == 0) address = "127.0.0.1";
    if (std::strlen(address) >= sizeof endpoint->address) return endpointHostName;
    std::strcpy(endpoint->address, address);
    // A numeric address holds digits, dots, colons and hex letters only.
    for (const char* c = address; *c; c++) {
        int numeric = (*c >= '0' && *c <= '9') || *c == '.' || *c == ':' ||
                      (*c >= 'a' && *c <= 'f') || (*c >= 'A' && *c <= 'F');
        if (!numeric) return endpointHostName;
    }
    return endpointTaken;
}

int checkClamavDefinitions(char* monthYearOut, int* present, ClamavTrace* seen) {
    *present = 0;
    if (!readConfig(seen)) return 0;
    if (!scanDatabases(seen->config.databaseDirectory, &seen->databases)) return 0;
    *present = 1;
    seen->present = 1;
    seen->buildTimeConverted =
        platformUnixTimeToLocalTime(seen->databases.newestBuildTime, &seen->buildTimeLocal);
    // A build time with no local date cannot vouch for recent definitions:
    // it is judged as a record that is no date (month 0 of year 0).
    seen->fresh = judgeRecordedTime(&seen->buildTimeLocal, monthYearOut, &seen->age);
    seen->age.fresh = seen->fresh;
    return seen->fresh;
}

int probeClamd(int* running, ClamavTrace* seen) {
    seen->scannerAsked = 1;
    *running = 0;
    seen->endpointProblem = clamdEndpointOf(&seen->config, &seen->endpoint);
    if (seen->endpointProblem != endpointTaken) return 0;
    // Both asked at once, each on a connection of its own (clamd answers one
    // z-command per connection): the request waits about one round trip
    // instead of two, and one time limit at most. PONG decides running;
    // VERSION counts only after it.
    PlatformClamdAsk asks[2] = {askFor(pingCommand, sizeof pingCommand, &seen->ping),
                                askFor(versionCommand, sizeof versionCommand, &seen->version)};
    platformClamdExchangeAll(&seen->endpoint, asks, 2);
    seen->pong = answered(&seen->ping) && isPong(seen->ping.reply, seen->ping.exchange.replySize);
    seen->running = *running = seen->pong;
    if (!seen->pong) return 0;
    seen->enabled = answered(&seen->version) &&
                    parseVersionReply(seen->version.reply, seen->version.exchange.replySize,
                                      &seen->versionReply);
    return seen->enabled;
}
