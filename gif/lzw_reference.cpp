#include "gif/lzw_reference.h"

#include <algorithm>

#include "gif/gif_format.h"

namespace {

constexpr int hashSize = 5003;  // slots of the hash table, a prime
constexpr int hashShift = 4;    // 8 minus the doublings that take 5003 to 65536 or more

// The largest code of a width; at the full 12 bits 4096, which nextCode
// never exceeds, so the width stays 12 (from the start, at code size 11).
int largestCode(int bits) { return bits == lzwMaxCodeBits ? lzwTableSize : (1 << bits) - 1; }

// The encoder's state and what it has written.
struct Encoder {
    std::vector<uint8_t> data;
    std::vector<LzwCode>* codes;
    std::vector<int> hashTable = std::vector<int>(hashSize, -1);  // keys, -1 for an empty slot
    std::vector<int> codeTable = std::vector<int>(hashSize, 0);   // the code of each slot's key
    int initialBits = 0;
    int clearPending = 0;
    int codeBits = 0;
    int maxCode = 0;
    int clearCode = 0;
    int endCode = 0;
    int nextCode = 0;
    uint32_t bitBuffer = 0;
    int bitCount = 0;
    std::vector<uint8_t> block;  // the sub-block being filled
};

void flushBlock(Encoder& e) {
    if (e.block.empty()) return;
    e.data.push_back(static_cast<uint8_t>(e.block.size()));
    e.data.insert(e.data.end(), e.block.begin(), e.block.end());
    e.block.clear();
}

void addBlockByte(Encoder& e, int byte) {
    e.block.push_back(static_cast<uint8_t>(byte));
    if (static_cast<int>(e.block.size()) == gifWrittenSubBlockLength) flushBlock(e);
}

// Writes the code at the current width, then widens (or goes back to the
// initial width after a clear code), and finishes the data at the end code.
void emitCode(Encoder& e, int code) {
    if (e.codes) e.codes->push_back({code, e.codeBits});
    e.bitBuffer &= (1u << e.bitCount) - 1;
    e.bitBuffer |= static_cast<uint32_t>(code) << e.bitCount;
    e.bitCount += e.codeBits;
    while (e.bitCount >= 8) {
        addBlockByte(e, static_cast<int>(e.bitBuffer & 0xFF));
        e.bitBuffer >>= 8;
        e.bitCount -= 8;
    }
    if (e.nextCode > e.maxCode || e.clearPending) {
        if (e.clearPending) {
            e.codeBits = e.initialBits;
            e.maxCode = largestCode(e.initialBits);
            e.clearPending = 0;
        } else {
            ++e.codeBits;
            e.maxCode = largestCode(e.codeBits);
        }
    }
    if (code == e.endCode) {
        while (e.bitCount > 0) {
            addBlockByte(e, static_cast<int>(e.bitBuffer & 0xFF));
            e.bitBuffer >>= 8;
            e.bitCount -= 8;
        }
        flushBlock(e);
    }
}

void clearHashTable(Encoder& e) { std::fill(e.hashTable.begin(), e.hashTable.end(), -1); }

// The slot of key, looked for from (pixel << hashShift) ^ prefix: true when
// the key is there; false when the look ends at an empty slot or, within
// the probe, at one holding the key 0, where the new string then goes.
// Kept on purpose: the key-0 end of the probe, as the program's compressor
// (docs/compatibility.md).
bool findSlot(const Encoder& e, int pixel, int prefix, int key, int* slot) {
    *slot = (pixel << hashShift) ^ prefix;
    if (e.hashTable[*slot] == key) return true;
    if (e.hashTable[*slot] < 0) return false;
    const int displacement = *slot == 0 ? 1 : hashSize - *slot;
    for (;;) {
        *slot -= displacement;
        if (*slot < 0) *slot += hashSize;
        if (e.hashTable[*slot] == key) return true;
        if (e.hashTable[*slot] <= 0) return false;
    }
}

}  // namespace

std::vector<uint8_t> lzwReferenceEncode(const std::vector<int>& pixels, int minCodeSize,
                                        std::vector<LzwCode>* codes) {
    Encoder e;
    e.codes = codes;
    if (codes) codes->clear();
    e.initialBits = minCodeSize + 1;
    e.codeBits = e.initialBits;
    e.maxCode = largestCode(e.codeBits);
    e.clearCode = 1 << minCodeSize;
    e.endCode = e.clearCode + 1;
    e.nextCode = e.clearCode + 2;
    if (pixels.empty()) {
        emitCode(e, e.clearCode);
        emitCode(e, e.endCode);
        return e.data;
    }
    int prefix = pixels[0];
    clearHashTable(e);
    emitCode(e, e.clearCode);
    for (size_t at = 1; at < pixels.size(); ++at) {
        const int pixel = pixels[at];
        const int key = pixel * lzwTableSize + prefix;
        int slot = 0;
        if (findSlot(e, pixel, prefix, key, &slot)) {
            prefix = e.codeTable[slot];
            continue;
        }
        emitCode(e, prefix);
        prefix = pixel;
        if (e.nextCode < lzwTableSize) {
            e.codeTable[slot] = e.nextCode++;
            e.hashTable[slot] = key;
        } else {
            // The table is full: it starts over, and the string is not entered.
            clearHashTable(e);
            e.nextCode = e.clearCode + 2;
            e.clearPending = 1;
            emitCode(e, e.clearCode);
        }
    }
    emitCode(e, prefix);
    emitCode(e, e.endCode);
    return e.data;
}

LzwReferenceDecoded lzwReferenceDecode(const std::vector<uint8_t>& subBlocks, int minCodeSize) {
    LzwReferenceDecoded result;
    // The data bytes of the sub-blocks, one after another.
    std::vector<uint8_t> data;
    for (size_t at = 0; at < subBlocks.size();) {
        const size_t length = subBlocks[at++];
        if (length > subBlocks.size() - at) {
            result.valid = false;
            return result;
        }
        data.insert(data.end(), subBlocks.begin() + static_cast<std::ptrdiff_t>(at),
                    subBlocks.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    const int clearCode = 1 << minCodeSize;
    const int endCode = clearCode + 1;
    int width = minCodeSize + 1;
    int nextCode = clearCode + 2;
    // Each entry's string: the entry it extends, the value it appends and
    // its first value.
    std::vector<int> prefix(lzwTableSize, -1), suffix(lzwTableSize, 0), first(lzwTableSize, 0);
    for (int i = 0; i < clearCode; ++i) {
        suffix[i] = i;
        first[i] = i;
    }
    // Appends the string of code, first value first.
    auto appendString = [&](int code) {
        std::vector<int> reversed;
        for (; code >= clearCode; code = prefix[code]) reversed.push_back(suffix[code]);
        reversed.push_back(code);
        result.pixels.insert(result.pixels.end(), reversed.rbegin(), reversed.rend());
    };
    int previous = -1;  // the code before, or -1 after a clear code
    size_t bit = 0;
    const size_t bitCount = data.size() * 8;
    while (bit + static_cast<size_t>(width) <= bitCount) {
        int code = 0;
        for (int b = 0; b < width; ++b, ++bit)
            if (data[bit / 8] >> (bit % 8) & 1) code |= 1 << b;
        result.codes.push_back({code, width});
        if (code == clearCode) {
            width = minCodeSize + 1;
            nextCode = clearCode + 2;
            previous = -1;
            continue;
        }
        if (code == endCode) {
            result.sawEnd = true;
            // Only the zero padding of the last byte may follow.
            if (data.size() != (bit + 7) / 8) result.valid = false;
            return result;
        }
        if (previous < 0) {
            if (code >= clearCode) {
                result.valid = false;
                return result;
            }
            result.pixels.push_back(code);
            previous = code;
            continue;
        }
        if (code > nextCode) {
            result.valid = false;
            return result;
        }
        if (nextCode < lzwTableSize) {
            // The entry after the previous code: its string plus the first
            // value of this code's string, which for the entry being
            // defined is the previous string's own first value.
            prefix[nextCode] = previous;
            suffix[nextCode] = code < nextCode ? first[code] : first[previous];
            first[nextCode] = first[previous];
            ++nextCode;
        }
        appendString(code);
        previous = code;
        // Once per entry defined, as long as the width is below 12 (code
        // size 0 starts with its next entry past the first width's limit).
        if (nextCode >= (1 << width) && width < lzwMaxCodeBits) ++width;
    }
    return result;
}
