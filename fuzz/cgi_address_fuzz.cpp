// libFuzzer target over badge-status's check of who may see its report:
// the input is REMOTE_ADDR as a web server would pass it, and the first
// byte chooses which proxy headers are set. Where the C library's
// inet_pton reads the text as an address, the loopback check must agree
// with it.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "badge_status/cgi_request.h"

namespace {

std::string remoteAddress;
uint8_t headerChoice;

int referenceLoopback(const char* text) {
    uint8_t address[16];
    if (inet_pton(AF_INET, text, address) == 1) return address[0] == 127;
    if (inet_pton(AF_INET6, text, address) != 1) return -1;
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    static const uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (std::memcmp(address, loopback, 16) == 0) return 1;
    return std::memcmp(address, mapped, 12) == 0 && address[12] == 127;
}

}  // namespace

// The environment badge-status reads, made of the input.
const char* platformEnvironment(const char* name) {
    if (std::strcmp(name, "REMOTE_ADDR") == 0) {
        return headerChoice & 8 ? nullptr : remoteAddress.c_str();
    }
    if (std::strcmp(name, "HTTP_X_FORWARDED_FOR") == 0) {
        return headerChoice & 1 ? "1.2.3.4" : nullptr;
    }
    if (std::strcmp(name, "HTTP_FORWARDED") == 0) return headerChoice & 2 ? "" : nullptr;
    if (std::strcmp(name, "HTTP_VIA") == 0) return headerChoice & 4 ? "1.1 p" : nullptr;
    return nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    headerChoice = data[0];
    remoteAddress.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    remoteAddress = remoteAddress.c_str();  // up to the first NUL, as an environment holds it
    const int loopback = isLoopbackAddress(remoteAddress.c_str());
    const int reference = referenceLoopback(remoteAddress.c_str());
    if (reference >= 0 && remoteAddress.size() <= 64 && loopback != reference) std::abort();
    const std::string refusal = refusalReason();
    const bool allowed = loopback && (headerChoice & 15) == 0;
    if (refusal.empty() != allowed) std::abort();
    if (refusal.find('\n') != std::string::npos || refusal.find('\r') != std::string::npos) {
        std::abort();
    }
    return 0;
}
