// The plain reference coder of GIF LZW: an encoder and a decoder written
// step by step for reading, with no fast path, over whole lists of pixels
// and whole image data. The program does not link them. They are where a
// reader of gif/ starts: the fast compressor (compressFrame) must write
// byte for byte what lzwReferenceEncode writes, and the decompressor
// (lzwNextBytes and lzwNext) must give back what lzwReferenceDecode reads;
// the writer's, reader's and round-trip tests and the fuzz target hold them
// to that.
#pragma once

#include <cstdint>
#include <vector>

// One code as it went out or came in: its value and its width in bits.
struct LzwCode {
    int value;
    int width;
    bool operator==(const LzwCode& other) const = default;
};

// The image data sub-blocks (each a length byte and up to 254 bytes; no
// block terminator) of pixels in writing order, at LZW minimum code size
// 2..11, by the compressor's algorithm: a clear code first, strings looked
// up in a 5003-slot hash table with its backwards probe, a table restart
// with a clear code once 4095 is assigned, widths growing after the code
// written once nextCode passes the width's largest code, the last prefix
// and an end code, the last byte padded with zero bits. No pixels give a
// clear code and an end code. codes, when given, gets every code written.
std::vector<uint8_t> lzwReferenceEncode(const std::vector<int>& pixels, int minCodeSize,
                                        std::vector<LzwCode>* codes = nullptr);

struct LzwReferenceDecoded {
    std::vector<int> pixels;     // every value decoded, in stream order
    std::vector<LzwCode> codes;  // every code read, with its width
    bool sawEnd = false;         // an end code was met
    // False when the data breaks the format: a sub-block cut short, a first
    // code after a clear code that is not a root, a code beyond the entry
    // being defined, or more than padding after the end code.
    bool valid = true;
};

// A standard GIF LZW decoder over image data sub-blocks (without the
// terminator) at LZW minimum code size 0..11: codes joined across
// sub-blocks least significant bit first, the table one entry behind the
// encoder's, the width growing by one bit when the entry defined is
// 2^width - 1 or later, up to 12 bits, a full table kept until a clear code.
// It stops at the end code, at a code it cannot decode, or when fewer bits
// are left than a code needs.
LzwReferenceDecoded lzwReferenceDecode(const std::vector<uint8_t>& subBlocks, int minCodeSize);
