#include "status/clamav_config.h"

#include <cstring>

namespace {

int isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Copies value into out (capacity bytes with the NUL); 0 when it does not fit.
int copyValue(const char* value, size_t length, char* out, size_t capacity) {
    if (length >= capacity) return 0;
    std::memcpy(out, value, length);
    out[length] = '\0';
    return 1;
}

int named(const char* name, size_t length, const char* option) {
    return std::strlen(option) == length && std::memcmp(name, option, length) == 0;
}

// A TCP port: decimal digits only, 1 to 65535.
int parsePort(const char* value, size_t length) {
    if (length == 0 || length > 5) return 0;
    int port = 0;
    for (size_t i = 0; i < length; i++) {
        if (value[i] < '0' || value[i] > '9') return 0;
        port = port * 10 + (value[i] - '0');
    }
    return port <= 65535 ? port : 0;
}

int refuse(ClamdConfig* config, ClamdConfigProblem problem, int line) {
    config->problem = problem;
    config->problemLine = line;
    return 0;
}

// One line, already without its line end; 0 when it makes the file unusable.
int takeLine(const char* text, size_t length, int lineNumber, ClamdConfig* config) {
    size_t start = 0;
    while (start < length && isBlank(text[start])) start++;
    if (start == length || text[start] == '#') return 1;
    size_t nameEnd = start;
    while (nameEnd < length && !isBlank(text[nameEnd])) nameEnd++;
    size_t valueStart = nameEnd;
    while (valueStart < length && isBlank(text[valueStart])) valueStart++;
    size_t valueEnd = length;
    while (valueEnd > valueStart && isBlank(text[valueEnd - 1])) valueEnd--;
    const char* name = text + start;
    size_t nameLength = nameEnd - start;
    const char* value = text + valueStart;
    size_t valueLength = valueEnd - valueStart;

    if (named(name, nameLength, "Example")) return refuse(config, configExampleLine, lineNumber);
    if (named(name, nameLength, "OnAccessIncludePath")) {
        config->onAccessIncludePaths++;
        return 1;
    }
    const int socket = named(name, nameLength, "LocalSocket");
    const int port = named(name, nameLength, "TCPSocket");
    const int address = named(name, nameLength, "TCPAddr");
    const int database = named(name, nameLength, "DatabaseDirectory");
    if (!socket && !port && !address && !database) return 1;
    if (valueLength == 0) return refuse(config, configMissingArgument, lineNumber);
    // clamd takes the first value of an option given twice (TCPAddr may
    // be given several times; the first is the one asked).
    if ((socket && (config->localSocket[0] || config->localSocketTooLong)) ||
        (port && config->tcpPort) || (database && config->databaseDirectorySet)) {
        return 1;
    }
    if (socket) {
        config->localSocketTooLong =
            !copyValue(value, valueLength, config->localSocket, sizeof config->localSocket);
        if (config->localSocketTooLong) config->localSocket[0] = '\0';
    } else if (port) {
        config->tcpPort = parsePort(value, valueLength);
        if (config->tcpPort == 0) return refuse(config, configBadPort, lineNumber);
    } else if (address) {
        if (config->tcpAddrCount++ == 0 &&
            !copyValue(value, valueLength, config->tcpAddr, sizeof config->tcpAddr)) {
            return refuse(config, configValueTooLong, lineNumber);
        }
    } else {
        if (!copyValue(value, valueLength, config->databaseDirectory,
                       sizeof config->databaseDirectory)) {
            return refuse(config, configValueTooLong, lineNumber);
        }
        config->databaseDirectorySet = 1;
    }
    return 1;
}

}  // namespace

int parseClamdConfig(const char* bytes, size_t size, ClamdConfig* config) {
    *config = ClamdConfig{};
    std::memcpy(config->databaseDirectory, defaultDatabaseDirectory, sizeof defaultDatabaseDirectory);
    if (std::memchr(bytes, '\0', size)) return refuse(config, configNotText, 0);
    size_t start = 0;
    while (start < size) {
        const void* found = std::memchr(bytes + start, '\n', size - start);
        size_t end = found ? static_cast<size_t>(static_cast<const char*>(found) - bytes) : size;
        config->lines++;
        if (!takeLine(bytes + start, end - start, config->lines, config)) return 0;
        start = end + 1;
    }
    return 1;
}

const char* clamdConfigProblemText(ClamdConfigProblem problem) {
    switch (problem) {
    case configTaken: return "taken";
    case configNotText: return "it holds a NUL byte: not a text file";
    case configExampleLine: return "its Example line is still there, so clamd does not run with it";
    case configMissingArgument: return "an option the badge needs has no value";
    case configBadPort: return "TCPSocket is not a port number from 1 to 65535";
    case configValueTooLong: return "a value is longer than the badge takes";
    }
    return "unknown problem";
}
