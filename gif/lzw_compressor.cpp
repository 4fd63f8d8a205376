// GIF LZW compressor: the classic open-addressing scheme with a
// 5003-slot hash table and a fixed backwards probe, codes packed least
// significant bit first, data sub-blocks of at most 254 bytes.
//
// The step functions (emitCode, restartTable, clearHashTable, addBlockByte,
// flushBlock, nextPixel) work on the process-wide encoder state one step at
// a time. compressFrame runs the same algorithm, string for string and code
// for code, with its hot state in a Coder of locals and one inner step,
// encodePixel, for every loop: the rows of a walk over exactly the frame are
// read straight from the frame's columns (a fixed distance apart, as
// createImage lays them out, so a row is every stride-th byte; through the
// column table when a table was changed by hand), a walk of another size
// goes pixel by pixel through nextPixel, and code bits gather in a 64-bit
// word that goes into the sub-block 4 bytes at a time. Before anything rare
// happens (a table restart, the last codes) the locals are put back into the
// shared state in the form the step functions expect, so the bytes written
// are those of the step-by-step algorithm; the tests hold them against the
// plain reference encoder of gif/lzw_reference.h.
//
// The two tables, hashTable (keys) and codeTable (codes), are kept
// as one table of 32-bit entries, (code << 20) | key, one memory access per
// look, where key = pixel x 4096 + prefix code (20 bits). An empty slot (a
// key of -1) holds the key clearCode (pixel 0 after the prefix "code"
// clearCode) with the code bits all set: a key that is never looked up,
// since a prefix is a pixel below clearCode or an assigned code above
// endCode, so an empty slot never matches, and emptying the table is one
// fill. The probe's tests carry over: "negative" is "the empty entry",
// "equals key" is "key bits equal", "key greater than 0" is "neither empty
// nor key bits 0".
#include "gif/lzw_compressor.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gif/gif_format.h"

namespace {

constexpr int32_t maxBits = lzwMaxCodeBits;              // largest code width
constexpr int32_t codeLimit = lzwTableSize;              // codes a table can hold
constexpr int32_t hashSize = 5003;                       // slots in the hash table (a prime)
// Kept on purpose: 254-byte sub-blocks (docs/compatibility.md).
constexpr int32_t blockMax = gifWrittenSubBlockLength;  // bytes in a full data sub-block

// 8 minus the number of doublings that take hashSize to 65536 or more.
constexpr int32_t computeHashShift(int32_t size) {
    int32_t doublings = 0;
    for (int64_t f = size; f < 65536; f *= 2) ++doublings;
    return 8 - doublings;
}
constexpr int32_t hashShift = computeHashShift(hashSize);
static_assert(hashShift == 4, "5003 slots give a hash shift of 4");
// The first slot of a look, (pixel << hashShift) ^ prefix, lies inside the
// table: a pixel is at most 255 and a prefix code at most 4095, and the XOR
// of two numbers is at most their OR.
static_assert(((255 << hashShift) | (lzwTableSize - 1)) < hashSize, "a first slot lies inside the table");

// The largest code of a width: 2^bits - 1, but 4096 (codeLimit) at the full
// 12 bits, a value that nextCode never exceeds, so that the width stays 12
// until a clear code. This holds for the initial width too: at minimum code
// size 11 the codes start at 12 bits.
constexpr int32_t maxCodeOf(int32_t bits) { return bits == maxBits ? codeLimit : (1 << bits) - 1; }

// The initial widths that compressFrame writes: minimum code sizes 2 to 11.
constexpr int32_t smallestInitialBits = gifSmallestMinCodeSize + 1;
constexpr int32_t largestInitialBits = lzwLargestMinCodeSize + 1;
static_assert(largestInitialBits == maxBits, "minimum code size 11 starts at the full width");

constexpr uint32_t keyMask = 0xFFFFFu;  // the 20 key bits of an entry

// The encoder state: one process-wide record, for one frame at a time.
// resetEncoder puts it back as a new process has it; the tables below are
// work storage that every frame fills before it reads them.
struct EncoderState {
    int32_t walkWidth = 0;
    int32_t walkHeight = 0;
    int32_t walkInterlaced = 0;
    int64_t pixelsLeft = 0;  // 64 bits: 65535 x 65535 does not fit in 32
    int32_t curX = 0;
    int32_t curY = 0;
    int32_t pass = 0;
    OutputStream* out = nullptr;
    int32_t initialBits = 0;
    int32_t codeBits = 0;
    int32_t maxCode = 0;
    int32_t clearCode = 0;
    int32_t endCode = 0;
    int32_t nextCode = 0;
    int32_t clearPending = 0;
    uint32_t bitBuffer = 0;
    int32_t bitCount = 0;
    int32_t blockLength = 0;
    int32_t pixelMask = 0xFF;
    // An empty slot for the clear code of the frame being compressed, and
    // the key bits that are 0 only in an empty slot (key clearCode, a single
    // bit) and in a slot holding key 0: the two where a probe ends.
    uint32_t emptyEntry = ~keyMask;
    uint32_t probeEndMask = keyMask;
    bool operator==(const EncoderState&) const = default;
};
EncoderState encoder;

// The tables, in one record so that the hot loop reaches all of them from
// one base register.
struct Tables {
    // Per slot: (code << 20) | key, or emptyEntry. First, so that a look at a
    // slot needs no offset.
    alignas(16) uint32_t entry[hashSize];
    // The data sub-block being filled. 254 bytes are used; compressFrame
    // stores 4 bytes at a time while fewer than 254 are in it, so up to 3
    // past the 254th, hence the slack.
    uint8_t block[256 + 8];
    // The slots of the last 256 codes entered, by code modulo 256, and what
    // the table holds between frames: every slot empty for emptyFor (0 when
    // that is not known, as in a new process, whose table is zeros) but the
    // codes from that clear code + 2 up to codesEnd. When those are at most
    // 256, slotOfCode has them all, and the next frame with the same clear
    // code empties just their slots: a small frame fills few.
    uint16_t slotOfCode[256];
    uint32_t emptyFor;
    int32_t codesEnd;
};
static_assert(sizeof(Tables::block) >= gifWrittenSubBlockLength - 1 + 4, "a 4-byte store fits the block");
alignas(64) Tables tables;
uint8_t* const block = tables.block;

void setEmptyEntry(int clear) {
    encoder.emptyEntry = ~keyMask | (static_cast<uint32_t>(clear) & keyMask);
    encoder.probeEndMask = keyMask & ~static_cast<uint32_t>(clear);
}

[[gnu::always_inline]] inline void store32(uint8_t* to, uint32_t word) {
    to[0] = static_cast<uint8_t>(word);
    to[1] = static_cast<uint8_t>(word >> 8);
    to[2] = static_cast<uint8_t>(word >> 16);
    to[3] = static_cast<uint8_t>(word >> 24);
}

// Writes the first 254 bytes of block as one sub-block and moves the bytes
// behind them (at most 3) to the front; returns the new write position.
[[gnu::noinline]] uint8_t* writeFullBlock(uint8_t* at) {
    putByte(encoder.out, blockMax);
    writeRun(encoder.out, block, blockMax);
    uint8_t* to = block;
    for (uint8_t* from = block + blockMax; from < at; ++from) *to++ = *from;
    return to;
}

// The hot state of compressFrame. Each loop below works on a copy of its
// own, which the compiler keeps in registers.
struct Coder {
    uint64_t acc;        // code bits not yet in the block, least significant first
    uint8_t* put;        // write position in block
    uint32_t prefix;     // code of the string matched so far
    int32_t bitsHeld;    // valid bits in acc, below 32 between codes
    int32_t width;       // code width (codeBits)
    int32_t next;        // next code to assign (nextCode)
    int32_t threshold;   // min(maxCode + 1, codeLimit): nextCode at or above it needs care
};

// A coder made from the shared state, which holds fewer than 8 bits in
// bitBuffer between codes.
Coder loadCoder(uint32_t prefix) {
    Coder c;
    c.bitsHeld = encoder.bitCount > 0 ? encoder.bitCount : 0;
    c.acc = c.bitsHeld > 0 ? (encoder.bitBuffer & ((1u << c.bitsHeld) - 1)) : 0;
    c.put = block + encoder.blockLength;
    c.width = encoder.codeBits;
    c.next = encoder.nextCode;
    c.threshold = encoder.maxCode + 1 < codeLimit ? encoder.maxCode + 1 : codeLimit;
    c.prefix = prefix;
    return c;
}

// Puts the coder back into the shared state: whole bytes go into the block,
// and fewer than 8 bits stay in bitBuffer.
void storeCoder(Coder c) {
    while (c.bitsHeld >= 8) {
        *c.put++ = static_cast<uint8_t>(c.acc);
        c.acc >>= 8;
        c.bitsHeld -= 8;
        if (c.put >= block + blockMax) c.put = writeFullBlock(c.put);
    }
    encoder.bitBuffer = static_cast<uint32_t>(c.acc);
    encoder.bitCount = c.bitsHeld;
    encoder.blockLength = static_cast<int32_t>(c.put - block);
    encoder.codeBits = c.width;
    encoder.nextCode = c.next;
}

// The step functions of the algorithm, on the shared state.

void clearHashTable(int size) {
    if (size > hashSize) size = hashSize;
    int i = 0;
#if defined(__SSE2__)
    // 32 slots at a time (a table is emptied for every frame), then the rest.
    const __m128i empty = _mm_set1_epi32(static_cast<int>(encoder.emptyEntry));
    __m128i* to = reinterpret_cast<__m128i*>(tables.entry);
    for (const __m128i* const end = to + size / 32 * 8; to != end; to += 8) {
        for (int k = 0; k < 8; ++k) _mm_store_si128(to + k, empty);
    }
    i = size / 32 * 32;
#endif
    for (; i < size; ++i) tables.entry[i] = encoder.emptyEntry;
}

// Empties the table for the frame about to be compressed: only the slots
// the codes since the last emptying went to, when they are few and the
// table was emptied for the same clear code, else every slot.
void emptyTableForFrame() {
    const int32_t first = encoder.clearCode + 2;
    const int32_t filled = tables.codesEnd - first;
    if (tables.emptyFor == encoder.emptyEntry && filled >= 0 && filled <= 256) {
        for (int32_t code = first; code < tables.codesEnd; ++code)
            tables.entry[tables.slotOfCode[code & 255]] = encoder.emptyEntry;
    } else {
        clearHashTable(hashSize);
        tables.emptyFor = encoder.emptyEntry;
    }
    tables.codesEnd = first;
}

void flushBlock() {
    if (encoder.blockLength > 0) {
        putByte(encoder.out, encoder.blockLength);
        writeRun(encoder.out, block, static_cast<size_t>(encoder.blockLength));
        encoder.blockLength = 0;
    }
}

void addBlockByte(int byte) {
    block[encoder.blockLength++] = static_cast<uint8_t>(byte);
    if (encoder.blockLength >= blockMax) flushBlock();
}

void emitCode(int code) {
    if (encoder.bitCount > 0)
        encoder.bitBuffer = (encoder.bitBuffer & ((1u << encoder.bitCount) - 1)) | (static_cast<uint32_t>(code) << encoder.bitCount);
    else
        encoder.bitBuffer = static_cast<uint32_t>(code);
    encoder.bitCount += encoder.codeBits;
    while (encoder.bitCount >= 8) {
        addBlockByte(static_cast<int>(encoder.bitBuffer & 0xFF));
        encoder.bitBuffer >>= 8;
        encoder.bitCount -= 8;
    }
    if (encoder.nextCode > encoder.maxCode || encoder.clearPending) {
        if (encoder.clearPending) {
            encoder.codeBits = encoder.initialBits;
            encoder.maxCode = maxCodeOf(encoder.initialBits);
            encoder.clearPending = 0;
        } else {
            ++encoder.codeBits;
            encoder.maxCode = maxCodeOf(encoder.codeBits);
        }
    }
    if (code == encoder.endCode) {
        while (encoder.bitCount > 0) {
            addBlockByte(static_cast<int>(encoder.bitBuffer & 0xFF));
            encoder.bitBuffer >>= 8;
            encoder.bitCount -= 8;
        }
        encoder.bitCount = 0;
        encoder.bitBuffer = 0;
        flushBlock();
        if (encoder.out) flushStream(encoder.out);
    }
}

void restartTable() {
    clearHashTable(hashSize);
    encoder.nextCode = encoder.clearCode + 2;
    encoder.clearPending = 1;
    emitCode(encoder.clearCode);
}

// The rare part of the string loop, when nextCode has reached the threshold,
// after the string's code has gone out: emitCode's widening of the codes
// (maxCode lives in the shared state meanwhile), then the table entry or the
// table restart.
[[gnu::noinline]] Coder growOrRestart(Coder c, uint32_t slot, uint32_t key, uint32_t pixel) {
    if (c.next > encoder.maxCode) {
        ++c.width;
        encoder.maxCode = maxCodeOf(c.width);
        c.threshold = encoder.maxCode + 1 < codeLimit ? encoder.maxCode + 1 : codeLimit;
    }
    if (c.next < codeLimit) {
        tables.slotOfCode[c.next & 255] = static_cast<uint16_t>(slot);
        tables.entry[slot] = static_cast<uint32_t>(c.next++) << 20 | key;
        c.prefix = pixel;
        return c;
    }
    storeCoder(c);
    restartTable();
    return loadCoder(pixel);
}

// The probe after a first look at slot found another key: true when key is
// found, false when the search ends at an empty slot or one holding key 0;
// slot and e are then the slot where it ended and its entry.
// Kept on purpose: key 0 ends a probe like an empty slot, and the new
// string is stored over it; the badge's bytes depend on it (docs/compatibility.md).
[[gnu::always_inline]] inline bool probeFor(const uint32_t* entry, uint32_t key, uint32_t& slot, uint32_t& e) {
    const uint32_t endMask = encoder.probeEndMask;
    const int32_t displacement = slot == 0 ? 1 : hashSize - static_cast<int32_t>(slot);
    int32_t s = static_cast<int32_t>(slot);
    bool found;
    do {
        s -= displacement;
        if (s < 0) s += hashSize;
        e = entry[s];
        found = ((e ^ key) & keyMask) == 0;
    } while (!found && (e & endMask) != 0);  // an empty slot or key 0 ends it
    slot = static_cast<uint32_t>(s);
    return found;
}

// One pixel of the string loop.
[[gnu::always_inline]] inline void encodePixel(Coder& c, uint32_t p) {
    Tables& t = tables;
    const uint32_t key = (p << maxBits) | c.prefix;
    uint32_t slot = (p << hashShift) ^ c.prefix;
    uint32_t e = t.entry[slot];
    if (((e ^ key) & keyMask) == 0) [[likely]] {
        c.prefix = e >> 20;
        return;
    }
    // Taken by another key (key 0 included): probe.
    if (e != encoder.emptyEntry && probeFor(t.entry, key, slot, e)) {
        c.prefix = e >> 20;
        return;
    }
    // emitCode(prefix) up to its width test: the code's bits join the
    // accumulator, and whole 32-bit words of it go into the block.
    c.acc |= static_cast<uint64_t>(c.prefix) << c.bitsHeld;
    c.bitsHeld += c.width;
    if (c.bitsHeld >= 32) {
        store32(c.put, static_cast<uint32_t>(c.acc));
        c.put += 4;
        c.acc >>= 32;
        c.bitsHeld -= 32;
        if (c.put >= t.block + blockMax) [[unlikely]]
            c.put = writeFullBlock(c.put);
    }
    if (c.next >= c.threshold) [[unlikely]] {
        c = growOrRestart(c, slot, key, p);
        return;
    }
    t.slotOfCode[c.next & 255] = static_cast<uint16_t>(slot);
    t.entry[slot] = static_cast<uint32_t>(c.next++) << 20 | key;
    c.prefix = p;
}

// One row segment of the frame: columns [column, end) at row y.
[[gnu::noinline]] Coder encodeRow(Coder c, uint8_t* const* column, uint8_t* const* end, size_t y,
                             uint32_t mask) {
    for (; column != end; ++column) encodePixel(c, (*column)[y] & mask);
    return c;
}

// Rows y, y + step, ... (rows of them) of a frame whose columns lie stride
// bytes apart in storage, width pixels each, the first from column x on:
// pixel (x, y) is storage[x * stride + y].
[[gnu::noinline]] Coder encodeRows(Coder c, const uint8_t* storage, size_t stride, size_t width,
                              size_t x, size_t y, size_t step, size_t rows, uint32_t mask) {
    for (; rows > 0; --rows, y += step, x = 0) {
        const size_t end = width * stride + y;
        for (size_t at = x * stride + y; at != end; at += stride) encodePixel(c, storage[at] & mask);
    }
    return c;
}

// n pixels through nextPixel (a walk that does not match the frame).
[[gnu::noinline]] Coder encodeWalk(Coder c, const PaletteImage* frame, int64_t n, uint32_t mask) {
    for (; n > 0; --n) encodePixel(c, static_cast<uint32_t>(nextPixel(frame)) & mask);
    return c;
}

}  // namespace

void resetEncoder() { encoder = EncoderState{}; }

int encoderStateIsFresh() { return encoder == EncoderState{}; }

void setPixelWalk(int width, int height, int interlaced, int mask) {
    encoder.pixelMask = mask & 0xFF;
    encoder.walkWidth = width;
    encoder.walkHeight = height;
    encoder.walkInterlaced = interlaced;
    encoder.pixelsLeft = width > 0 && height > 0 ? static_cast<int64_t>(width) * height : 0;
}

int64_t walkPixelsLeft() { return encoder.pixelsLeft; }

void advancePixel() {
    if (++encoder.curX < encoder.walkWidth) return;
    encoder.curX = 0;
    if (!encoder.walkInterlaced) {
        ++encoder.curY;
        return;
    }
    encoder.curY += gifInterlacePasses[encoder.pass].step;
    while (encoder.curY >= encoder.walkHeight && encoder.pass < gifInterlacePassCount - 1) {
        ++encoder.pass;
        encoder.curY = gifInterlacePasses[encoder.pass].start;
    }
}

int nextPixel(const PaletteImage* frame) {
    if (encoder.pixelsLeft <= 0) return -1;
    --encoder.pixelsLeft;
    int pixel = getPixel(frame, encoder.curX, encoder.curY);
    advancePixel();
    return pixel;
}

int compressFrame(int bits, OutputStream* stream, const PaletteImage* frame) {
    if (bits < smallestInitialBits || bits > largestInitialBits) return 0;
    encoder.initialBits = bits;
    encoder.out = stream;
    encoder.clearPending = 0;
    encoder.codeBits = encoder.initialBits;
    encoder.maxCode = maxCodeOf(encoder.codeBits);
    encoder.clearCode = 1 << (encoder.initialBits - 1);
    encoder.endCode = encoder.clearCode + 1;
    encoder.nextCode = encoder.clearCode + 2;
    encoder.blockLength = 0;
    // Indices beyond the palette are written as their low bits (and never as
    // a code at or above the clear code).
    const int mask = encoder.pixelMask & (encoder.clearCode - 1);

    if (encoder.pixelsLeft <= 0) {
        // An empty frame: valid image data with no pixels.
        emitCode(encoder.clearCode);
        emitCode(encoder.endCode);
        return 1;
    }

    const uint32_t first = static_cast<uint32_t>(nextPixel(frame) & mask);
    setEmptyEntry(encoder.clearCode);
    emptyTableForFrame();
    emitCode(encoder.clearCode);
    Coder c = loadCoder(first);

    if (encoder.walkWidth != frame->width || encoder.walkHeight != frame->height) {
        // A walk that does not match the frame (the writer never sets one):
        // pixel by pixel, through nextPixel and getPixel.
        c = encodeWalk(c, frame, encoder.pixelsLeft, static_cast<uint32_t>(mask));
    } else {
        // The walk over exactly the frame, pass by pass (one pass of every
        // row when not interlaced), the rest of the first row, whose first
        // pixel is taken, first.
        uint8_t* const* const columns = frame->pixels;
        const size_t stride = static_cast<size_t>(columnStride(frame));
        const uint32_t m = static_cast<uint32_t>(mask);
        while (encoder.pixelsLeft > 0) {
            const int step = encoder.walkInterlaced ? gifInterlacePasses[encoder.pass].step : 1;
            const int rows = (encoder.walkHeight - 1 - encoder.curY) / step + 1;  // left in this pass
            if (stride > 0) {
                const size_t w = static_cast<size_t>(encoder.walkWidth), x = static_cast<size_t>(encoder.curX),
                             y = static_cast<size_t>(encoder.curY), st = static_cast<size_t>(step),
                             n = static_cast<size_t>(rows);
                c = encodeRows(c, columns[0], stride, w, x, y, st, n, m);
            } else {
                for (int k = 0; k < rows; ++k) {
                    uint8_t* const* from = columns + (k == 0 ? encoder.curX : 0);
                    uint8_t* const* end = columns + encoder.walkWidth;
                    const size_t y = static_cast<size_t>(encoder.curY + k * step);
                    c = encodeRow(c, from, end, y, m);
                }
            }
            encoder.pixelsLeft -= static_cast<int64_t>(rows) * encoder.walkWidth - encoder.curX;
            encoder.curY += (rows - 1) * step;
            encoder.curX = encoder.walkWidth - 1;
            advancePixel();
        }
    }

    const int last = static_cast<int>(c.prefix);
    storeCoder(c);
    tables.codesEnd = encoder.nextCode;
    emitCode(last);
    emitCode(encoder.endCode);
    return 1;
}
