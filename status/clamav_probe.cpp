#include "status/clamav_probe.h"

#include <cstring>
#include <new>

namespace {

const uint8_t pingCommand[] = "zPING";        // sent with its NUL
const uint8_t versionCommand[] = "zVERSION";

// The configuration's bytes, read whole or refused; 1 when taken.
int readConfig(ClamavTrace* seen) {
    seen->configPath = platformClamdConfigPath();
    if (!seen->configPath) return 0;
    // One byte more than the limit tells a file at the limit from a larger one.
    char* bytes = new (std::nothrow) char[clamdConfigLimit + 1];
    if (!bytes) return 0;
    seen->configOpened = platformReadFileStart(seen->configPath, reinterpret_cast<uint8_t*>(bytes),
                                               clamdConfigLimit + 1, &seen->configRead);
    if (seen->configOpened) {
        seen->configTooLarge = seen->configRead.bytesRead > clamdConfigLimit;
        if (!seen->configTooLarge) {
            seen->configTaken = parseClamdConfig(bytes, seen->configRead.bytesRead, &seen->config);
        }
    }
    delete[] bytes;
    return seen->configTaken;
}

void ask(const ClamavTrace* seen, const uint8_t* command, size_t size, ClamdCommandSeen* command_) {
    command_->asked = 1;
    platformClamdExchange(&seen->endpoint, command, size, command_->reply, sizeof command_->reply,
                          &command_->exchange);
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
    if (seen->endpointProblem == endpointTaken) {
        ask(seen, pingCommand, sizeof pingCommand, &seen->ping);
        seen->pong = answered(&seen->ping) &&
                     isPong(seen->ping.reply, seen->ping.exchange.replySize);
    }
    seen->running = *running = seen->pong;
    if (!seen->pong) return 0;
    ask(seen, versionCommand, sizeof versionCommand, &seen->version);
    seen->enabled = answered(&seen->version) &&
                    parseVersionReply(seen->version.reply, seen->version.exchange.replySize,
                                      &seen->versionReply);
    return seen->enabled;
}
