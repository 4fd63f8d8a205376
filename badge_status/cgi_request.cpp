#include "badge_status/cgi_request.h"

#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace {

// Longer than any spelling of an address a web server writes.
const size_t longestAddress = 64;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exactly four decimal parts of one to three digits, each at most 255. No
// other form (fewer parts, hex, octal with four digits) is an address a web
// server writes.
int parseIpv4(const char* text, size_t length, uint8_t out[4]) {
    size_t i = 0;
    for (int part = 0; part < 4; part++) {
        if (part > 0) {
            if (i >= length || text[i] != '.') return 0;
            i++;
        }
        unsigned value = 0;
        size_t digits = 0;
        while (i < length && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            i++;
            digits++;
        }
        if (digits == 0 || digits > 3 || value > 255) return 0;
        out[part] = static_cast<uint8_t>(value);
    }
    return i == length;
}

// Groups of one to four hex digits between colons, at most one "::" for a
// run of zero groups, optionally ending in a dotted IPv4 part that stands
// for the last two groups.
int parseIpv6(const char* text, size_t length, uint8_t out[16]) {
    uint16_t groups[8] = {};
    int count = 0;
    int gap = -1;  // where the "::" stands, in groups
    size_t i = 0;
    if (length >= 2 && text[0] == ':' && text[1] == ':') {
        gap = 0;
        i = 2;
    } else if (length > 0 && text[0] == ':') {
        return 0;
    }
    while (i < length) {
        size_t end = i;
        while (end < length && text[end] != ':') end++;
        if (std::memchr(text + i, '.', end - i)) {
            uint8_t ipv4[4];
            if (end != length || count > 6 || !parseIpv4(text + i, end - i, ipv4)) return 0;
            groups[count++] = static_cast<uint16_t>(ipv4[0] << 8 | ipv4[1]);
            groups[count++] = static_cast<uint16_t>(ipv4[2] << 8 | ipv4[3]);
            i = end;
            break;
        }
        if (end == i || end - i > 4 || count == 8) return 0;
        unsigned value = 0;
        for (size_t k = i; k < end; k++) {
            int digit = hexDigit(text[k]);
            if (digit < 0) return 0;
            value = value << 4 | static_cast<unsigned>(digit);
        }
        groups[count++] = static_cast<uint16_t>(value);
        if (end == length) {
            i = end;
            break;
        }
        if (end + 1 < length && text[end + 1] == ':') {
            if (gap >= 0) return 0;
            gap = count;
            i = end + 2;
        } else {
            i = end + 1;
            if (i == length) return 0;  // a lone colon at the end
        }
    }
    if (gap < 0 ? count != 8 : count > 7) return 0;
    uint16_t expanded[8] = {};
    int zeros = 8 - count;
    for (int g = 0, k = 0; g < count; g++, k++) {
        if (g == gap) k += zeros;
        expanded[k] = groups[g];
    }
    for (int g = 0; g < 8; g++) {
        out[2 * g] = static_cast<uint8_t>(expanded[g] >> 8);
        out[2 * g + 1] = static_cast<uint8_t>(expanded[g]);
    }
    return 1;
}

int isIpv6Loopback(const uint8_t address[16]) {
    for (int k = 0; k < 10; k++) {
        if (address[k] != 0) return 0;
    }
    // ::1
    if (address[10] == 0 && address[11] == 0 && address[12] == 0 && address[13] == 0 &&
        address[14] == 0 && address[15] == 1) {
        return 1;
    }
    // ::ffff:127.x.y.z, the IPv4 loopback as an IPv6 socket sees it.
    return address[10] == 0xFF && address[11] == 0xFF && address[12] == 127;
}

// The address is shown in the refusal only when it is made of the
// characters of an address, so that no header or markup can ride on it.
int printableAddress(const char* text) {
    size_t length = std::strlen(text);
    if (length > longestAddress) return 0;
    for (size_t i = 0; i < length; i++) {
        char c = text[i];
        if (hexDigit(c) < 0 && c != '.' && c != ':' && c != '[' && c != ']' && c != '%') return 0;
    }
    return 1;
}

// A variable's name is shown only when it is made of a CGI name's
// characters.
int printableName(const char* name, size_t length) {
    if (length == 0 || length > longestAddress) return 0;
    for (size_t i = 0; i < length; i++) {
        char c = name[i];
        if (!(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9') && c != '_') return 0;
    }
    return 1;
}

int asciiOnly(const char* text) {
    for (; *text; text++) {
        if (static_cast<unsigned char>(*text) >= 0x80) return 0;
    }
    return 1;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

int sameLetters(const char* text, size_t length, const char* word) {
    size_t i = 0;
    for (; i < length && word[i]; i++) {
        if (upper(text[i]) != upper(word[i])) return 0;
    }
    return i == length && !word[i];
}

// Whether the name (length bytes, not NUL-terminated) holds word, ignoring
// case: the environment of a Windows process keeps a name's case as it was
// set, and reads it in any case.
int nameHolds(const char* name, size_t length, const char* word) {
    size_t wordLength = std::strlen(word);
    for (size_t at = 0; at + wordLength <= length; at++) {
        if (sameLetters(name + at, wordLength, word)) return 1;
    }
    return 0;
}

// A port after a host: one to five digits, 1 to 65535.
int validPort(const char* text, size_t length) {
    if (length == 0 || length > 5) return 0;
    unsigned value = 0;
    for (size_t i = 0; i < length; i++) {
        if (text[i] < '0' || text[i] > '9') return 0;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return value >= 1 && value <= 65535;
}

// Longer than any Host, Origin or Referer value for this host.
const size_t longestHost = 80;
const size_t longestUrl = 4096;

int loopbackHost(const char* text, size_t length) {
    if (length == 0 || length > longestHost) return 0;
    char host[longestHost + 1];
    size_t hostLength = length;
    const char* port = nullptr;
    if (text[0] == '[') {
        const char* close = static_cast<const char*>(std::memchr(text, ']', length));
        if (!close) return 0;
        hostLength = static_cast<size_t>(close - text) + 1;
    } else {
        const char* colon = static_cast<const char*>(std::memchr(text, ':', length));
        if (colon) hostLength = static_cast<size_t>(colon - text);
    }
    if (hostLength < length) {
        if (text[hostLength] != ':') return 0;
        port = text + hostLength + 1;
        if (!validPort(port, length - hostLength - 1)) return 0;
    }
    std::memcpy(host, text, hostLength);
    host[hostLength] = '\0';
    if (host[0] == '[') return isLoopbackAddress(host);
    if (sameLetters(host, hostLength, "localhost")) return 1;
    uint8_t address[4];
    return parseIpv4(host, hostLength, address) && address[0] == 127;
}

// Client-address and forwarding headers as a web server passes them. Any
// of them means the request reached the web server through something on
// this host that asked on someone's behalf: a reverse proxy, a load
// balancer, a CDN's agent.
const char* const proxyHeaders[] = {
    "HTTP_X_FORWARDED_FOR", "HTTP_FORWARDED",      "HTTP_VIA",
    "HTTP_X_REAL_IP",       "HTTP_CLIENT_IP",      "HTTP_TRUE_CLIENT_IP",
    "HTTP_X_CLUSTER_CLIENT_IP", "HTTP_CF_CONNECTING_IP", "HTTP_FORWARDED_FOR",
    "HTTP_X_FORWARDED",     "HTTP_X_FORWARDED_HOST", "HTTP_X_ORIGINAL_FORWARDED_FOR",
    // Names that hold none of the words below.
    "HTTP_X_PROXYUSER_IP",  "HTTP_X_AZURE_CLIENTIP", "HTTP_X_ORIGINATING_IP",
    "HTTP_X_REMOTE_ADDR",   "HTTP_X_ENVOY_EXTERNAL_ADDRESS", "HTTP_X_APPENGINE_USER_IP",
    "HTTP_X_HOST",          "HTTP_X_ORIGINAL_HOST",
};

// And any other header whose name holds one of these words (X-Forwarded-Proto,
// Fastly-Client-IP, X-Client-Real-IP, ...). A header named in words of its
// own is caught only when listed above: the door's key, not this scan, is
// what keeps a proxy's requests out.
const char* const proxyWords[] = {"FORWARDED", "CLIENT_IP", "REAL_IP", "CONNECTING_IP"};

const char onlyThisHost[] = "badge-status answers only requests made on this host itself: ";

std::string refused(const std::string& why) { return onlyThisHost + why; }

std::string proxyRefusal(const char* name, size_t length) {
    if (!printableName(name, length)) return refused("the request came through a proxy.");
    return refused("the request came through a proxy (" + std::string(name, length) +
                   " is set).");
}

// The first client-address or forwarding header set, as a refusal, or "".
std::string proxyHeaderSet() {
    for (const char* header : proxyHeaders) {
        if (platformEnvironment(header)) return proxyRefusal(header, std::strlen(header));
    }
    // Every variable: the environment is finite, and a header placed after
    // many others must not slip past.
    for (size_t i = 0;; i++) {
        const char* entry = platformEnvironmentEntry(i);
        if (!entry) break;
        const char* equals = std::strchr(entry, '=');
        size_t length = equals ? static_cast<size_t>(equals - entry) : std::strlen(entry);
        if (length < 5 || !sameLetters(entry, 5, "HTTP_")) continue;
        for (const char* word : proxyWords) {
            if (nameHolds(entry + 5, length - 5, word)) return proxyRefusal(entry, length);
        }
    }
    return "";
}

// The variables whose values are read as an address, a host or a method:
// a value outside ASCII is none of these, however a system would convert it
// (fullwidth digits become ASCII ones in some code pages).
const char* const asciiVariables[] = {"REMOTE_ADDR", "HTTP_HOST", "HTTP_ORIGIN", "HTTP_REFERER",
                                      "REQUEST_METHOD"};

// The request's own header fields that name a host, with the header's name.
const struct {
    const char* variable;
    const char* header;
} urlHeaders[] = {{"HTTP_ORIGIN", "Origin"}, {"HTTP_REFERER", "Referer"}};

const char* const webServerVariables[] = {"GATEWAY_INTERFACE", "REQUEST_METHOD", "REMOTE_ADDR",
                                          "SERVER_SOFTWARE", "SERVER_PROTOCOL"};

}  // namespace

int startedByWebServer() {
    for (const char* name : webServerVariables) {
        if (platformEnvironment(name)) return 1;
    }
    return 0;
}

int isLoopbackAddress(const char* text) {
    if (!text) return 0;
    size_t length = std::strlen(text);
    if (length == 0 || length > longestAddress) return 0;
    if (text[0] == '[') {
        if (length < 3 || text[length - 1] != ']') return 0;
        text++;
        length -= 2;
        if (!std::memchr(text, ':', length)) return 0;  // brackets hold IPv6 only
    }
    if (std::memchr(text, ':', length)) {
        uint8_t address[16];
        return parseIpv6(text, length, address) && isIpv6Loopback(address);
    }
    uint8_t address[4];
    return parseIpv4(text, length, address) && address[0] == 127;
}

int isLoopbackHost(const char* text) { return text && loopbackHost(text, std::strlen(text)); }

int isLoopbackUrl(const char* text) {
    if (!text) return 0;
    size_t length = std::strlen(text);
    if (length > longestUrl) return 0;
    size_t start;
    if (length >= 7 && sameLetters(text, 7, "http://")) {
        start = 7;
    } else if (length >= 8 && sameLetters(text, 8, "https://")) {
        start = 8;
    } else {
        return 0;
    }
    size_t end = start;
    while (end < length && text[end] != '/' && text[end] != '?' && text[end] != '#') end++;
    // A user part would put any host after the "@" that a reader skips to.
    if (std::memchr(text + start, '@', end - start)) return 0;
    return loopbackHost(text + start, end - start);
}

std::string refusalReason() {
    for (const char* name : asciiVariables) {
        const char* value = platformEnvironment(name);
        if (value && !asciiOnly(value)) {
            return refused(std::string(name) + " holds characters outside ASCII.");
        }
    }
    const char* address = platformEnvironment("REMOTE_ADDR");
    if (!address) return refused("the web server passed no REMOTE_ADDR.");
    if (!*address) return refused("REMOTE_ADDR is empty.");
    if (!isLoopbackAddress(address)) {
        if (!printableAddress(address)) return refused("REMOTE_ADDR is not a loopback address.");
        return refused(std::string("REMOTE_ADDR ") + address + " is not a loopback address.");
    }
    // A proxy on this host would make every request look local.
    std::string proxy = proxyHeaderSet();
    if (!proxy.empty()) return proxy;
    // A page that a browser on this host fetched from another site, and
    // whose name that site then pointed at 127.0.0.1, asks with its own name.
    const char* host = platformEnvironment("HTTP_HOST");
    if (!host) return refused("the request named no host (no Host header).");
    if (!isLoopbackHost(host)) {
        return refused("the Host header names no loopback name (localhost, 127.x.y.z, [::1]).");
    }
    for (const auto& header : urlHeaders) {
        const char* value = platformEnvironment(header.variable);
        if (value && !isLoopbackUrl(value)) {
            return refused(std::string("the ") + header.header +
                           " header names a page of another host.");
        }
    }
    return "";
}

std::string methodRefusal() {
    const char* method = platformEnvironment("REQUEST_METHOD");
    const char prefix[] = "badge-status answers only GET and HEAD requests: ";
    if (!method) return std::string(prefix) + "the web server passed no REQUEST_METHOD.";
    if (std::strcmp(method, "GET") == 0 || std::strcmp(method, "HEAD") == 0) return "";
    if (!printableName(method, std::strlen(method))) {
        return std::string(prefix) + "this request's method is another.";
    }
    return std::string(prefix) + "this one is " + method + ".";
}

int headRequest() {
    const char* method = platformEnvironment("REQUEST_METHOD");
    return method && std::strcmp(method, "HEAD") == 0;
}

int parseStatusQuery(const char* query, StatusQuery* parsed) {
    *parsed = StatusQuery{};
    if (!query || !*query) return 1;
    // Every part is looked at, also after one not understood, so that the
    // key is found wherever it stands.
    int understood = 1;
    const char* part = query;
    for (;;) {
        const char* end = std::strchr(part, '&');
        size_t length = end ? static_cast<size_t>(end - part) : std::strlen(part);
        if (length == 4 && std::strncmp(part, "json", 4) == 0 && !parsed->json) {
            parsed->json = 1;
        } else if (length >= 4 && std::strncmp(part, "key=", 4) == 0 && !parsed->key) {
            parsed->key = part + 4;
            parsed->keyLength = length - 4;
        } else {
            understood = 0;
        }
        if (!end) break;
        part = end + 1;
    }
    return understood;
}
