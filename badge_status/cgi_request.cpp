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

const char* const proxyHeaders[] = {"HTTP_X_FORWARDED_FOR", "HTTP_FORWARDED", "HTTP_VIA"};

const char onlyThisHost[] = "badge-status answers only requests made on this host itself: ";

}  // namespace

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

std::string refusalReason() {
    const char* address = platformEnvironment("REMOTE_ADDR");
    if (!address) return std::string(onlyThisHost) + "the web server passed no REMOTE_ADDR.";
    if (!*address) return std::string(onlyThisHost) + "REMOTE_ADDR is empty.";
    if (!isLoopbackAddress(address)) {
        if (!printableAddress(address)) {
            return std::string(onlyThisHost) + "REMOTE_ADDR is not a loopback address.";
        }
        return std::string(onlyThisHost) + "REMOTE_ADDR " + address +
               " is not a loopback address.";
    }
    // A proxy on this host would make every request look local.
    for (const char* header : proxyHeaders) {
        if (platformEnvironment(header)) {
            return std::string(onlyThisHost) + "the request came through a proxy (" + header +
                   " is set).";
        }
    }
    return "";
}
