// libFuzzer target over the clamd.conf parser: any bytes, as a hostile or
// broken host could leave in the file. What it takes must hold together:
// values NUL-terminated within their fields and found on a line of the
// input, the port within 1 to 65535, a problem named with its line, and the
// same bytes parsed again give the same record.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "status/clamav_config.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

// The field ends within its array, and a value taken from the input appears in it.
void checkValue(const char* field, size_t capacity, const std::string& input) {
    const void* end = std::memchr(field, '\0', capacity);
    require(end != nullptr);
    if (field[0] && std::strcmp(field, defaultDatabaseDirectory) != 0) {
        require(input.find(field) != std::string::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    ClamdConfig config;
    const int taken = parseClamdConfig(input.data(), input.size(), &config);
    require(taken == (config.problem == configTaken));
    require(config.problemLine >= 0 && config.problemLine <= config.lines);
    if (config.problem != configTaken && config.problem != configNotText) {
        require(config.problemLine >= 1);
    }
    require(config.problem != configNotText || std::memchr(data, 0, size) != nullptr);
    checkValue(config.localSocket, sizeof config.localSocket, input);
    checkValue(config.tcpAddr, sizeof config.tcpAddr, input);
    checkValue(config.databaseDirectory, sizeof config.databaseDirectory, input);
    require(!config.localSocketTooLong || config.localSocket[0] == '\0');
    require(config.tcpPort >= 0 && config.tcpPort <= 65535);
    require(config.databaseDirectorySet || std::strcmp(config.databaseDirectory,
                                                       defaultDatabaseDirectory) == 0);

    ClamdConfig again;
    require(parseClamdConfig(input.data(), input.size(), &again) == taken);
    require(std::memcmp(&config, &again, sizeof config) == 0);
    return 0;
}
