// libFuzzer target over clamd's replies: any bytes as the reply to zPING
// and to zVERSION. Only "PONG" and its NUL is a PONG; a VERSION reply that
// names a database must be "ClamAV ", the engine, "/", the database's
// version in digits, "/" and its date, ended by its one NUL, and the record
// must say exactly that.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "status/clamav_reply.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    require(isPong(data, size) == (size == 5 && std::memcmp(data, "PONG\0", 5) == 0));
    ClamdVersion version;
    const int names = parseVersionReply(data, size, &version);
    require(names == version.namesDatabase);
    require(std::memchr(version.engine, 0, sizeof version.engine) != nullptr);
    require(std::memchr(version.databaseDate, 0, sizeof version.databaseDate) != nullptr);
    if (!version.wellFormed) require(!names && version.engine[0] == '\0');
    if (!names) return 0;
    const std::string reply(reinterpret_cast<const char*>(data), size);
    require(reply.back() == '\0' && reply.find('\0') == size - 1);
    const std::string prefix = std::string("ClamAV ") + version.engine + "/";
    require(reply.compare(0, prefix.size(), prefix) == 0);
    const size_t second = reply.find('/', prefix.size());
    require(second != std::string::npos);
    require(std::strtoul(reply.substr(prefix.size(), second - prefix.size()).c_str(), nullptr, 10) ==
            version.databaseVersion);
    require(reply.substr(second + 1, size - 1 - second - 1) == version.databaseDate);
    return 0;
}
