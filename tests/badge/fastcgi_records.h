// FastCGI records for the tests, built and read by hand from the record
// layout of the FastCGI protocol (independently of badge/fastcgi_protocol.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fastcgi_records {

// One record as parse reads it back. The header's length field is not kept, since content.size()
// gives it, and of the padding only the byte count remains.
struct Record {
    int version;
    int type;
    int requestId;
    std::string content;
    int padding;
};

// Lays out the eight header bytes, then content, then padding. The length field has 16 bits, so
// content must stay within 65535 bytes, and padding within 255.
inline std::string record(int type, int requestId, const std::string& content, int padding = 0,
                          int version = 1) {
    std::string r;
    r += static_cast<char>(version);
    r += static_cast<char>(type);
    r += static_cast<char>(requestId >> 8);
    r += static_cast<char>(requestId & 0xFF);
    // High byte first: 300 bytes of content are written as 1, 44.
    r += static_cast<char>(content.size() >> 8);
    r += static_cast<char>(content.size() & 0xFF);
    r += static_cast<char>(padding);
    r += '\0';
    r += content;
    // The filler is nonzero, so a reader that took padding for content would return visibly
    // different bytes.
    r += std::string(static_cast<size_t>(padding), '\x5a');
    return r;
}

inline std::string beginRequest(int requestId, int role, int flags) {
    // The initializer list keeps the zero bytes, which a C string would end at, so the body is
    // eight bytes long whatever the role.
    std::string body = {static_cast<char>(role >> 8), static_cast<char>(role & 0xFF),
                        static_cast<char>(flags), 0, 0, 0, 0, 0};
    return record(1, requestId, body);
}

inline std::string pairLength(size_t n, bool forceLong = false) {
    // Up to 127 one byte is enough; above that the top bit marks a four-byte length, so 300
    // becomes 0x80 0x00 0x01 0x2C. With forceLong a short length takes the long form too.
    if (n < 128 && !forceLong) return std::string(1, static_cast<char>(n));
    return {static_cast<char>(0x80 | (n >> 24)), static_cast<char>((n >> 16) & 0xFF),
            static_cast<char>((n >> 8) & 0xFF), static_cast<char>(n & 0xFF)};
}

inline std::string pairs(const std::vector<std::pair<std::string, std::string>>& list) {
    std::string s;
    // Both lengths precede both strings: "A" with "bc" gives 1, 2, A, b, c.
    for (const auto& [name, value] : list) s += pairLength(name.size()) + pairLength(value.size()) + name + value;
    return s;
}

// A whole responder request: begin, parameters, the empty parameters
// record, the empty body record.
inline std::string getRequest(int requestId, int flags) {
    return beginRequest(requestId, 1, flags) +
           record(4, requestId, pairs({{"REQUEST_METHOD", "GET"}, {"SCRIPT_NAME", "/badge"}})) +
           record(4, requestId, "") + record(5, requestId, "");
}

// The records of a byte stream; a cut record at the end is dropped and
// flagged in *cut when given.
inline std::vector<Record> parse(const std::string& bytes, bool* cut = nullptr) {
    std::vector<Record> records;
    size_t at = 0;
    if (cut) *cut = false;
    while (at + 8 <= bytes.size()) {
        // Read as unsigned, because a plain char may be signed and a length byte above 127 would
        // then turn negative.
        const auto* b = reinterpret_cast<const uint8_t*>(bytes.data() + at);
        size_t length = (b[4] << 8) | b[5];
        int padding = b[6];
        // Checked before substr, which would otherwise quietly return shortened content for a cut
        // record.
        if (at + 8 + length + padding > bytes.size()) break;
        records.push_back({b[0], b[1], (b[2] << 8) | b[3], bytes.substr(at + 8, length), padding});
        at += 8 + length + padding;
    }
    // The loop stops at the start of the first incomplete record, so even a few stray bytes of a
    // header count as cut, while an empty stream does not.
    if (cut) *cut = at != bytes.size();
    return records;
}

// Reverses pairs, accepting both length forms. It stops at the first pair that is not whole and
// returns those before it, with no sign that bytes were left over.
inline std::vector<std::pair<std::string, std::string>> parsePairs(const std::string& s) {
    std::vector<std::pair<std::string, std::string>> list;
    size_t at = 0;
    auto length = [&](size_t* n) {
        if (at >= s.size()) return false;
        auto b = static_cast<uint8_t>(s[at]);
        if (b < 128) {
            *n = b;
            at += 1;
            return true;
        }
        if (at + 4 > s.size()) return false;
        *n = ((b & 0x7Fu) << 24) | (static_cast<uint8_t>(s[at + 1]) << 16) |
             (static_cast<uint8_t>(s[at + 2]) << 8) | static_cast<uint8_t>(s[at + 3]);
        at += 4;
        return true;
    };
    size_t n = 0;
    size_t v = 0;
    // The name's length must be read first, as each call moves at forward; by the bounds check at
    // stands on the name's first byte.
    while (length(&n) && length(&v) && at + n + v <= s.size()) {
        list.emplace_back(s.substr(at, n), s.substr(at + n, v));
        at += n + v;
    }
    return list;
}

// The appStatus and protocolStatus of an FCGI_END_REQUEST body.
inline std::pair<uint32_t, int> endRequestBody(const std::string& content) {
    // The -1 cannot be mistaken for a real protocolStatus, which is one byte from 0 to 255.
    if (content.size() != 8) return {0xFFFFFFFFu, -1};
    // Going through uint8_t prevents sign extension, which would spill ones into the higher bytes
    // of the sum.
    auto b = [&](int i) { return static_cast<uint32_t>(static_cast<uint8_t>(content[i])); };
    return {(b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3), static_cast<int>(b(4))};
}

}  // namespace fastcgi_records
