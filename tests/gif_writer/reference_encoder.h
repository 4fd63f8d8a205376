// Test support for the GIF writer: compressFrame written again step by
// step, plainly, over a list of pixels in writing order, as the reference
// that the fast compressor must match byte for byte. It also records every
// code it writes with its width.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "gif/gif_format.h"
#include "tests/gif_writer/memory_sink.h"

namespace writer_test {

// One code as it went out: its value and its width in bits.
struct Code {
    int value;
    int width;
    bool operator==(const Code& other) const {
        return value == other.value && width == other.width;
    }
};

constexpr int referenceHashSize = 5003;

// The encoder state, and what it wrote: the data sub-blocks and the codes.
struct ReferenceEncoder {
    Bytes data;
    std::vector<Code> codes;
    std::vector<int> hashTable = std::vector<int>(referenceHashSize, -1);
    std::vector<int> codeTable = std::vector<int>(referenceHashSize, 0);
    int initialBits = 0, clearPending = 0, codeBits = 0, maxCode = 0, clearCode = 0;
    int endCode = 0, nextCode = 0, blockLength = 0, bitCount = 0;
    uint32_t bitBuffer = 0;
    uint8_t block[256] = {};
};

inline void referenceFlush(ReferenceEncoder& e) {
    if (e.blockLength > 0) {
        e.data.push_back(static_cast<uint8_t>(e.blockLength));
        e.data.insert(e.data.end(), e.block, e.block + e.blockLength);
        e.blockLength = 0;
    }
}

inline void referenceAddByte(ReferenceEncoder& e, int byte) {
    e.block[e.blockLength++] = static_cast<uint8_t>(byte);
    if (e.blockLength == gifWrittenSubBlockLength) referenceFlush(e);
}

// Writes the code at the current width, then widens (or goes back to the
// initial width after a clear code), and finishes the data at the end code.
// The largest code of a width; at the full 12 bits 4096, which nextCode
// never exceeds, so the width stays 12 (from the start, at code size 11).
inline int referenceMaxCode(int bits) { return bits == lzwMaxCodeBits ? lzwTableSize : (1 << bits) - 1; }

inline void referenceEmit(ReferenceEncoder& e, int code) {
    e.codes.push_back({code, e.codeBits});
    e.bitBuffer &= (1u << e.bitCount) - 1;
    e.bitBuffer |= static_cast<uint32_t>(code) << e.bitCount;
    e.bitCount += e.codeBits;
    while (e.bitCount >= 8) {
        referenceAddByte(e, static_cast<int>(e.bitBuffer & 0xFF));
        e.bitBuffer >>= 8;
        e.bitCount -= 8;
    }
    if (e.nextCode > e.maxCode || e.clearPending) {
        if (e.clearPending) {
            e.codeBits = e.initialBits;
            e.maxCode = referenceMaxCode(e.initialBits);
            e.clearPending = 0;
        } else {
            ++e.codeBits;
            e.maxCode = referenceMaxCode(e.codeBits);
        }
    }
    if (code == e.endCode) {
        while (e.bitCount > 0) {
            referenceAddByte(e, static_cast<int>(e.bitBuffer & 0xFF));
            e.bitBuffer >>= 8;
            e.bitCount -= 8;
        }
        referenceFlush(e);
    }
}

inline void referenceClearTable(ReferenceEncoder& e) {
    std::fill(e.hashTable.begin(), e.hashTable.end(), -1);
}

// The whole frame: clear code, the strings found through the hash table
// and its probe, table restarts, the last prefix, the end code. An empty
// list gives a clear code and an end code.
inline void referenceEncode(ReferenceEncoder& e, const std::vector<int>& pixels, int initialBits) {
    e.initialBits = initialBits;
    e.clearPending = 0;
    e.codeBits = initialBits;
    e.maxCode = referenceMaxCode(e.codeBits);
    e.clearCode = 1 << (initialBits - 1);
    e.endCode = e.clearCode + 1;
    e.nextCode = e.clearCode + 2;
    e.blockLength = 0;
    e.bitBuffer = 0;
    e.bitCount = 0;
    if (pixels.empty()) {
        referenceEmit(e, e.clearCode);
        referenceEmit(e, e.endCode);
        return;
    }
    size_t at = 0;
    int prefix = pixels[at++];
    const int hashShift = 4;
    referenceClearTable(e);
    referenceEmit(e, e.clearCode);
    while (at < pixels.size()) {
        const int p = pixels[at++];
        const int key = p * lzwTableSize + prefix;
        int slot = (p << hashShift) ^ prefix;
        bool found = false;
        if (e.hashTable[slot] == key) {
            found = true;
        } else if (e.hashTable[slot] >= 0) {
            const int displacement = slot == 0 ? 1 : referenceHashSize - slot;
            for (;;) {
                slot -= displacement;
                if (slot < 0) slot += referenceHashSize;
                if (e.hashTable[slot] == key) {
                    found = true;
                    break;
                }
                if (!(e.hashTable[slot] > 0)) break;
            }
        }
        if (found) {
            prefix = e.codeTable[slot];
            continue;
        }
        referenceEmit(e, prefix);
        prefix = p;
        if (e.nextCode < lzwTableSize) {
            e.codeTable[slot] = e.nextCode++;
            e.hashTable[slot] = key;
        } else {
            referenceClearTable(e);
            e.nextCode = e.clearCode + 2;
            e.clearPending = 1;
            referenceEmit(e, e.clearCode);
        }
    }
    referenceEmit(e, prefix);
    referenceEmit(e, e.endCode);
}

// The data sub-blocks for pixels at an LZW minimum code size, and the codes.
inline Bytes referenceData(const std::vector<int>& pixels, int codeSize,
                           std::vector<Code>* codes = nullptr) {
    ReferenceEncoder encoder;
    referenceEncode(encoder, pixels, codeSize + 1);
    if (codes) *codes = encoder.codes;
    return encoder.data;
}

}  // namespace writer_test
