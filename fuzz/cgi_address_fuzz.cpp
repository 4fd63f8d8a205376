// libFuzzer target over badge-status's check of who may see its report.
// The first byte chooses where the rest of the input goes (REMOTE_ADDR,
// Host, Origin or Referer, the others holding values for this host) and
// which proxy headers are set, by name or by a name that only holds a
// proxy word. Where the C library's inet_pton reads the address (or the
// host part) the loopback checks must agree with it, and the request is
// let through exactly when every check says this host and the text is
// plain ASCII. The same text as a query must be read as a plain split on
// "&" reads it: its key found wherever it stands, inside the text.
#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "badge_status/cgi_request.h"

namespace {

// Where the input's text stands in the environment.
enum Target { remoteAddr = 0, host = 1, origin = 2, referer = 3 };

std::string text;
uint8_t choice;
std::vector<std::pair<std::string, std::string>> environment;

Target target() { return static_cast<Target>(choice >> 4 & 3); }

int referenceAddress(const char* value) {
    uint8_t address[16];
    if (inet_pton(AF_INET, value, address) == 1) return address[0] == 127;
    if (inet_pton(AF_INET6, value, address) != 1) return -1;
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    static const uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (std::memcmp(address, loopback, 16) == 0) return 1;
    return std::memcmp(address, mapped, 12) == 0 && address[12] == 127;
}

// A Host value read apart from the check: the port after the last colon
// outside brackets, the name "localhost" in any case, or an address
// inet_pton reads (IPv6 in brackets only). -1 where inet_pton cannot tell
// (the check takes IPv4 parts with leading zeros, which it refuses).
int referenceHost(const std::string& value) {
    if (value.size() > 80) return -1;
    std::string name = value;
    size_t close = value[0] == '[' ? value.find(']') : std::string::npos;
    if (value[0] == '[' && close == std::string::npos) return 0;
    size_t colon = value.rfind(':');
    if (colon != std::string::npos && (close == std::string::npos || colon > close)) {
        std::string port = value.substr(colon + 1);
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string::npos) {
            return 0;
        }
        unsigned long number = std::strtoul(port.c_str(), nullptr, 10);
        if (number < 1 || number > 65535) return 0;
        name = value.substr(0, colon);
    }
    if (name.empty()) return 0;
    if (name[0] == '[') {
        if (name.back() != ']' || name.size() < 3) return 0;
        std::string inner = name.substr(1, name.size() - 2);
        if (inner.find(':') == std::string::npos) return 0;
        return referenceAddress(inner.c_str());
    }
    if (strcasecmp(name.c_str(), "localhost") == 0) return 1;
    if (name.find(':') != std::string::npos) return 0;
    uint8_t address[4];
    if (inet_pton(AF_INET, name.c_str(), address) == 1) return address[0] == 127;
    return name.find_first_not_of("0123456789.") == std::string::npos ? -1 : 0;
}

int referenceUrl(const std::string& value) {
    size_t start;
    if (strncasecmp(value.c_str(), "http://", 7) == 0) {
        start = 7;
    } else if (strncasecmp(value.c_str(), "https://", 8) == 0) {
        start = 8;
    } else {
        return 0;
    }
    size_t end = value.find_first_of("/?#", start);
    std::string authority = value.substr(start, end == std::string::npos ? end : end - start);
    if (authority.empty() || authority.find('@') != std::string::npos) return 0;
    return referenceHost(authority);
}

void set(const char* name, const std::string& value) { environment.emplace_back(name, value); }

void makeEnvironment() {
    environment.clear();
    set("GATEWAY_INTERFACE", "CGI/1.1");
    set("REQUEST_METHOD", "GET");
    if (!(choice & 8)) set("REMOTE_ADDR", target() == remoteAddr ? text : "127.0.0.1");
    set("HTTP_HOST", target() == host ? text : "localhost:8080");
    if (target() == origin) set("HTTP_ORIGIN", text);
    if (target() == referer) set("HTTP_REFERER", text);
    if (choice & 1) set("HTTP_X_FORWARDED_FOR", "1.2.3.4");
    if (choice & 2) set("HTTP_FORWARDED", "");
    if (choice & 4) set("HTTP_X_REAL_IP", "1.2.3.4");
    if (choice & 64) set("HTTP_X_PROXYUSER_IP_FORWARDED", "1.2.3.4");
}

// The text as QUERY_STRING against a plain split: understood when every
// part is "json" or "key=..." and neither comes twice; the key is the
// first "key=" part's rest, pointing into the text.
void checkQuery() {
    StatusQuery query{};
    const int understood = parseStatusQuery(text.c_str(), &query);
    int jsons = 0, keys = 0, others = 0;
    std::string key;
    size_t keyAt = 0;
    if (!text.empty()) {
        size_t start = 0;
        for (;;) {
            size_t end = text.find('&', start);
            std::string part = text.substr(start, end == std::string::npos ? end : end - start);
            if (part == "json") {
                jsons++;
            } else if (part.rfind("key=", 0) == 0) {
                if (keys++ == 0) {
                    key = part.substr(4);
                    keyAt = start + 4;
                }
            } else {
                others++;
            }
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    if (understood != (others == 0 && jsons <= 1 && keys <= 1)) std::abort();
    if (query.json != (jsons > 0)) std::abort();
    if ((query.key != nullptr) != (keys > 0)) std::abort();
    if (query.key && (query.key != text.c_str() + keyAt || query.keyLength != key.size())) {
        std::abort();
    }
}

}  // namespace

// The environment badge-status reads, made of the input.
const char* platformEnvironment(const char* name) {
    for (const auto& [key, value] : environment) {
        if (key == name) return value.c_str();
    }
    return nullptr;
}

const char* platformEnvironmentEntry(size_t index) {
    static std::string entry;
    if (index >= environment.size()) return nullptr;
    entry = environment[index].first + "=" + environment[index].second;
    return entry.c_str();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    choice = data[0];
    text.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    text = text.c_str();  // up to the first NUL, as an environment holds it
    makeEnvironment();

    int loopback = 0;
    int reference = -1;
    switch (target()) {
        case remoteAddr:
            loopback = isLoopbackAddress(text.c_str());
            if (text.size() <= 64) reference = referenceAddress(text.c_str());
            break;
        case host:
            loopback = isLoopbackHost(text.c_str());
            if (!text.empty()) reference = referenceHost(text);
            break;
        case origin:
        case referer:
            loopback = isLoopbackUrl(text.c_str());
            if (text.size() <= 4096) reference = referenceUrl(text);
            break;
    }
    if (reference >= 0 && loopback != reference) std::abort();

    const std::string refusal = refusalReason();
    // A value outside ASCII is refused wherever it stands.
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const bool allowed = loopback && ascii && (choice & (1 | 2 | 4 | 8 | 64)) == 0;
    if (refusal.empty() != allowed) std::abort();
    if (refusal.find('\n') != std::string::npos || refusal.find('\r') != std::string::npos) {
        std::abort();
    }
    checkQuery();
    return 0;
}
