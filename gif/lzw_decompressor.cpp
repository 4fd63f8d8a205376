#include "gif/lzw_decompressor.h"

#include <bit>
#include <cstring>

#include "gif/gif_format.h"

namespace {

constexpr int tableSize = lzwTableSize;
constexpr int stackSize = 8192;

// Code reader. Bytes 0-1 of codeBuffer carry the last two data bytes of the
// previous contents, so a code may straddle a sub-block boundary. The spare
// bytes at the end let codes be read as one 32-bit or 64-bit word.
uint8_t codeBuffer[280];
// A code is read only while it ends before bitLimit, at most the end of a
// full sub-block behind the two carried bytes, so it starts below this bit,
// and a 64-bit word read from its byte lies inside codeBuffer.
constexpr int codeStartLimit = 8 * (2 + gifSubBlockCapacity);
static_assert((codeStartLimit - 1) / 8 + sizeof(uint64_t) <= sizeof codeBuffer,
              "a word read at any code lies inside codeBuffer");

// The decoder state: one process-wide record, for one image at a time
// (lzwStart sets up an image's part of it). resetDecoder puts it and the
// tables it describes back as a new process has them.
struct DecoderState {
    // Code reader.
    int bitPosition = 0;
    int bitLimit = 0;
    int bufferEnd = 0;
    int dataFinished = 0;
    // Decoder.
    int minCodeSize = 0;
    int clearCode = 0;
    int endCode = 0;
    int codeBits = 0;
    int widthLimit = 0;
    int nextCode = 0;
    // Entries 0 .. rootsReady - 1 hold the root state; entries from
    // clearCode on never do, so only a larger code size sets up more of them.
    int rootsReady = 0;
    int stackTop = 0;
    int firstValue = 0;
    int previousCode = 0;
    int startPending = 0;
    // 0 while decoding; lzwCorrupt or lzwEnded once ended, handed to every
    // later request.
    int endState = 0;
    // Set by a code above the entry being defined: the table may then hold
    // chains that loop or run through undefined entries, so strings are
    // walked with the bounded stack until the next clear code.
    int tableSuspect = 0;
    // Entries from clearCode up to here may differ from their reset state.
    int dirtyEnd = 0;
    bool operator==(const DecoderState&) const = default;
};
DecoderState decoder;

// The strings for writing them out, when their values fit a byte (code
// sizes up to 8), one 64-bit record per entry: the string's length in bits
// 0-15 (0 for the clear and end codes), in bits 16-31 the entry whose string
// is everything before the last piece, and in bits 32-63 the last piece: the
// string's last 1 to 4 values as a 4-byte piece (value i in the piece's byte
// i in memory), its unused bytes 0. A string of n values is then copied in
// about n / 4 steps, a short one with one piece, and a value is appended to
// a piece with room by one addition.
constexpr int recordPieceShift = 32;
constexpr int recordPrefixShift = 16;
constexpr uint64_t recordLengthMask = 0xFFFF;
inline size_t recordLength(uint64_t record) { return static_cast<size_t>(record & recordLengthMask); }
inline int recordPrefix(uint64_t record) { return static_cast<int>((record >> recordPrefixShift) & 0xFFFF); }
inline uint32_t recordPiece(uint64_t record) { return static_cast<uint32_t>(record >> recordPieceShift); }
// The tables in one record, so that the decoding loop reaches all of them
// from one base register. Each has a spare entry at the end, where the fast
// path defines the entries that a full table does not keep.
struct Tables {
    uint64_t strings[tableSize + 1];
    // The string of each entry as the algorithm defines it: the entry it
    // extends and the value it appends (for a root, its own value).
    uint16_t prefix[tableSize + 1];
    uint16_t suffix[tableSize + 1];
};
Tables tables;
uint64_t (&strings)[tableSize + 1] = tables.strings;
uint16_t (&prefixTable)[tableSize + 1] = tables.prefix;
uint16_t (&suffixTable)[tableSize + 1] = tables.suffix;
uint16_t valueStack[stackSize];

// Sub-blocks read only to be dropped; codeBuffer keeps its bytes.
uint8_t scratch[256];

void resetCodeReader() {
    decoder.bitPosition = 0;
    decoder.bitLimit = 0;
    decoder.dataFinished = 0;
}

// Fetches sub-blocks until the code of width bits lies in the buffer or the
// data is finished. The first fetch happens whenever the code would reach the
// end of the data; further ones only while it does not fit, which is needed
// for sub-blocks shorter than a code. Unread bits are at most 12, so they
// always lie within the two carried bytes.
void fetchSubBlocks(MemorySource* source, int width) {
    do {
        if (decoder.bufferEnd >= 2) {
            codeBuffer[0] = codeBuffer[decoder.bufferEnd - 2];
            codeBuffer[1] = codeBuffer[decoder.bufferEnd - 1];
        }
        // A cut sub-block ends the data like the terminator.
        int length = readSequenceSubBlock(source, codeBuffer + 2);
        if (length < 0) length = 0;
        if (length == 0) decoder.dataFinished = 1;
        decoder.bufferEnd = 2 + length;
        decoder.bitPosition = decoder.bitPosition - decoder.bitLimit + 16;
        decoder.bitLimit = 8 * (2 + length);
    } while (!decoder.dataFinished && decoder.bitPosition + width > decoder.bitLimit);
}

// width is 1..12. bitPosition stays below codeStartLimit, so the word read
// lies inside codeBuffer.
inline int takeCode(MemorySource* source, int width) {
    if (decoder.bitPosition + width >= decoder.bitLimit) [[unlikely]] {
        if (decoder.dataFinished) return -1;
        fetchSubBlocks(source, width);
    }
    uint32_t bits;
    std::memcpy(&bits, codeBuffer + (decoder.bitPosition >> 3), sizeof bits);
    int code = static_cast<int>((bits >> (decoder.bitPosition & 7)) & ((1u << width) - 1));
    decoder.bitPosition += width;
    return code;
}

// Roots stand for their own value; every other entry goes back to prefix 0,
// suffix 0, which only malformed data can reach.
void resetTable() {
    if (decoder.dirtyEnd > decoder.clearCode) {
        std::memset(prefixTable + decoder.clearCode, 0, sizeof prefixTable[0] * static_cast<size_t>(decoder.dirtyEnd - decoder.clearCode));
        std::memset(suffixTable + decoder.clearCode, 0, sizeof suffixTable[0] * static_cast<size_t>(decoder.dirtyEnd - decoder.clearCode));
    }
    decoder.dirtyEnd = decoder.clearCode;
}

void restartDecoder() {
    if (decoder.nextCode > decoder.dirtyEnd) decoder.dirtyEnd = decoder.nextCode;
    resetTable();
    decoder.codeBits = decoder.minCodeSize + 1;
    // Kept on purpose: at code sizes 0 and 1 the first entry defined is
    // already at the limit, so the width grows with it and not before (docs/compatibility.md).
    decoder.widthLimit = 2 * decoder.clearCode;
    decoder.nextCode = decoder.clearCode + 2;
    decoder.stackTop = 0;
    decoder.startPending = 1;
    decoder.tableSuspect = 0;
}

// The image's sub-blocks that the code reader has not fetched, read past up
// to the terminator.
void skipUnfetchedData(MemorySource* source) {
    if (!decoder.dataFinished) skipSubBlocks(source, scratch);
    decoder.dataFinished = 1;
}

// End code: the rest of the data up to the terminator is read past.
void finishAtEndCode(MemorySource* source) {
    decoder.endState = lzwEnded;
    skipUnfetchedData(source);
}

// Shift of value i within a 4-byte piece held as a number.
constexpr int pieceShift(int i) { return std::endian::native == std::endian::little ? 8 * i : 8 * (3 - i); }

// The record of a string of n values, n at most 4.
inline uint64_t pieceRecord(uint32_t piece, int length) {
    return uint64_t{piece} << recordPieceShift | static_cast<uint64_t>(length);
}

// The record of entry's string (record) with value appended, for the fast
// path, where every string is shorter than 65535: the value goes into the
// last piece when that has room (its byte is 0, so an addition puts it
// there and counts it), else it starts a piece of its own.
inline uint64_t appendValue(uint64_t record, uint64_t entry, uint32_t value) {
    const int used = static_cast<int>(record & 3);
    if (used != 0) return record + 1 + (static_cast<uint64_t>(value) << (recordPieceShift + pieceShift(used)));
    return ((record & recordLengthMask) + 1) | static_cast<uint64_t>(entry) << recordPrefixShift |
           static_cast<uint64_t>(value) << (recordPieceShift + pieceShift(0));
}

// The entry after a data code: the previous string plus the first value of
// the current one. The general path's records may come from entries that
// corrupt data left behind, so the new record is built field by field: the
// previous piece's used values kept, the rest 0, the length wrapping at
// 16 bits.
inline void defineEntry(int next, int previous, int first) {
    prefixTable[next] = static_cast<uint16_t>(previous);
    suffixTable[next] = static_cast<uint16_t>(first);
    const uint64_t from = strings[previous];
    const int length = static_cast<int>(recordLength(from));
    const int used = length & 3;
    uint32_t piece = 0;
    for (int i = 0; i < used; i++) piece |= recordPiece(from) & (0xFFu << pieceShift(i));
    piece |= uint32_t{static_cast<uint8_t>(first)} << pieceShift(used);
    const int piecePrefix = used ? recordPrefix(from) : previous;
    strings[next] = uint64_t{piece} << recordPieceShift | static_cast<uint64_t>(piecePrefix) << recordPrefixShift |
                    static_cast<uint64_t>((length + 1) & 0xFFFF);
}

// The width grows once the entry 2^codeBits - 1 exists.
inline void defineEntry() {
    if (decoder.nextCode < tableSize) {
        defineEntry(decoder.nextCode, decoder.previousCode, decoder.firstValue);
        decoder.nextCode++;
        if (decoder.nextCode >= decoder.widthLimit && decoder.widthLimit < tableSize) {
            decoder.widthLimit *= 2;
            decoder.codeBits++;
        }
    }
}

// Unwinds the string of a data code onto valueStack (last value at the
// bottom) and defines the next table entry. Used when the string does not
// fit the caller's values, and for every code once the table is suspect.
void unwindDataCode(int code) {
    int incoming = code;
    int top = 0;
    // Kept on purpose: a code above the entry being defined reads as that
    // entry (docs/compatibility.md).
    if (code >= decoder.nextCode) {
        // The code names the entry being defined (or a malformed higher one):
        // previous string plus its own first value.
        valueStack[top++] = static_cast<uint16_t>(decoder.firstValue);
        code = decoder.previousCode;
    }
    while (code >= decoder.clearCode) {
        // A chain this long loops: only corrupt data makes one.
        if (top >= stackSize - 1) {
            decoder.endState = lzwCorrupt;
            return;
        }
        valueStack[top++] = suffixTable[code];
        code = prefixTable[code];
    }
    decoder.firstValue = suffixTable[code];
    valueStack[top++] = static_cast<uint16_t>(decoder.firstValue);
    defineEntry();
    decoder.previousCode = incoming;
    decoder.stackTop = top;
}

// Fields of entry's record read straight from the table, each with one
// load: the entry before its last piece, and that piece.
inline uint32_t piecePrefixOf(uint64_t entry) {
    constexpr size_t offset = std::endian::native == std::endian::little ? 2 : 4;
    uint16_t prefix;
    std::memcpy(&prefix, reinterpret_cast<const uint8_t*>(&strings[entry]) + offset, sizeof prefix);
    return prefix;
}
inline uint32_t lastPieceOf(uint64_t entry) {
    constexpr size_t offset = std::endian::native == std::endian::little ? 4 : 0;
    uint32_t piece;
    std::memcpy(&piece, reinterpret_cast<const uint8_t*>(&strings[entry]) + offset, sizeof piece);
    return piece;
}

// Writes the string whose last piece is piece, length values, to out from
// that piece back to the string's first, the earlier pieces from entry's
// chain, and returns the first value. The last piece is copied whole, so up
// to 3 bytes after the string are overwritten too; the caller leaves that
// room.
inline uint32_t copyString(uint8_t* __restrict out, uint32_t piece, size_t length, uint64_t entry) {
    size_t at = (length - 1) & ~size_t{3};
    std::memcpy(out + at, &piece, 4);
    for (; at != 0; entry = piecePrefixOf(entry)) {
        at -= 4;
        piece = lastPieceOf(entry);
        std::memcpy(out + at, &piece, 4);
    }
    return (piece >> pieceShift(0)) & 0xFF;
}

// Decodes codes while nothing unusual happens: the code lies in the buffer,
// is a root or a defined entry (or the one being defined), and its string
// fits the values left. State lives in locals here; any other code is left
// unread for oneCode. Only first values are marked in seen: every other
// value of a table entry's string came out (and was marked) earlier since
// the table was last reset. Codes and entries are unsigned and 64-bit where
// they index, so that no index needs extending.
//
// The codes come from a 64-bit word of the buffer's bits: each code is
// taken from its bottom and shifted out, and the word is loaded again, at
// the first bit not taken, when it holds fewer bits than a code. Only bits
// of codes that end before the buffer's last bit count as held, which is
// where takeCode would fetch.
int fastBytes(uint8_t* __restrict values, int produced, int count, uint8_t* __restrict seen) {
    uint32_t width = static_cast<uint32_t>(decoder.codeBits);
    // The bits up to here may be taken (bitLimit may be 0).
    const int64_t usableEnd = static_cast<int64_t>(decoder.bitLimit) - 1;
    if (usableEnd - decoder.bitPosition < static_cast<int64_t>(width)) return produced;
    // A load at a position up to here holds 56 bits that may be taken, more
    // than a code needs; only past it can the bits run short.
    const int64_t lastFull = usableEnd - 56;
    uint64_t bits = 0;
    // Bits held in bits, and the position of the first bit past them.
    uint64_t held = 0;
    uint64_t heldEnd = static_cast<uint64_t>(decoder.bitPosition);
    uint32_t mask = (1u << width) - 1;
    uint64_t next = static_cast<uint64_t>(decoder.nextCode);
    // Where the width grows next; once it has reached 12, where the table
    // is full, and past that the spare entry, which takes the entries that
    // a full table does not keep.
    uint64_t growAt = decoder.widthLimit < tableSize ? static_cast<uint64_t>(decoder.widthLimit)
                      : next < tableSize   ? uint64_t{tableSize}
                                           : uint64_t{tableSize} + 1;
    // Entries to define until then. The width grows at most once per entry
    // defined: code sizes 0 and 1 start with their next entry at or past the
    // width's limit, and grow at that entry (size 0 at the next one again).
    uint64_t untilGrow = growAt > next ? growAt - next : 1;
    uint64_t previous = static_cast<uint64_t>(decoder.previousCode);
    uint32_t first = static_cast<uint32_t>(decoder.firstValue);
    uint8_t* out = values + produced;
    // Values the request still has room for.
    size_t room = static_cast<size_t>(count - produced);
    for (;;) {
        if (held < width) {
            // Position below codeStartLimit: the word lies inside
            // codeBuffer; at least 57 of its bits are the buffer's after the
            // shift.
            const uint64_t position = heldEnd - held;
            uint64_t word;
            std::memcpy(&word, codeBuffer + (position >> 3), sizeof word);
            bits = word >> (position & 7);
            if (static_cast<int64_t>(position) <= lastFull) {
                held = 56;
                heldEnd = position + 56;
            } else {
                // Near the end: the bits up to usableEnd.
                held = static_cast<uint64_t>(usableEnd) - position;
                heldEnd = static_cast<uint64_t>(usableEnd);
                if (held < width) break;
            }
        }
        const uint32_t code = static_cast<uint32_t>(bits) & mask;
        uint64_t record;
        uint32_t current;  // first value of the code's string
        if (code < next) {
            // A root or a defined entry. Also stops at the clear and end
            // codes, whose length is 0.
            record = strings[code];
            if (recordLength(record) - 1 >= room) break;
            current = copyString(out, lastPieceOf(code), recordLength(record), piecePrefixOf(code));
            strings[next] = appendValue(strings[previous], previous, current);
        } else if (code == next) {
            // The entry being defined, the previous string plus its first
            // value: its record goes into the table first, and the string
            // is written from there as any other. Nothing reads an entry's
            // record before the entry is defined, so the record may stay
            // when the string does not fit.
            current = first;
            record = appendValue(strings[previous], previous, current);
            strings[next] = record;
            if (recordLength(record) - 1 >= room) break;
            copyString(out, lastPieceOf(code), recordLength(record), piecePrefixOf(code));
        } else {
            break;
        }
        bits >>= width;
        held -= width;
        seen[current] = 1;
        const size_t length = recordLength(record);
        out += length;
        room -= length;
        prefixTable[next] = static_cast<uint16_t>(previous);
        suffixTable[next] = static_cast<uint16_t>(current);
        previous = code;
        first = current;
        next++;
        if (--untilGrow == 0) [[unlikely]] {
            if (next > tableSize) {
                // The spare entry: the table stays full.
                next = tableSize;
            } else if (width < lzwMaxCodeBits) {
                width++;
                mask = (1u << width) - 1;
                growAt *= 2;
            } else {
                growAt = uint64_t{tableSize} + 1;
            }
            untilGrow = growAt > next ? growAt - next : 1;
        }
    }
    decoder.bitPosition = static_cast<int>(heldEnd - held);
    decoder.codeBits = static_cast<int>(width);
    decoder.nextCode = static_cast<int>(next);
    decoder.widthLimit = growAt < tableSize ? static_cast<int>(growAt) : tableSize;
    decoder.previousCode = static_cast<int>(previous);
    decoder.firstValue = static_cast<int>(first);
    return static_cast<int>(out - values);
}

// One code by the general rules: fetching sub-blocks, clear and end codes,
// the first code after a start, malformed codes, strings that do not fit.
// Returns the value of the first code after a start or a clear code, which
// is handed out at once; -1 otherwise, the values (if any) being on
// valueStack.
int oneCode(MemorySource* source) {
    int code = takeCode(source, decoder.codeBits);
    if (code < 0) {
        decoder.endState = lzwCorrupt;
        return -1;
    }
    if (code == decoder.clearCode) {
        restartDecoder();
        return -1;
    }
    if (code == decoder.endCode) {
        finishAtEndCode(source);
        return -1;
    }
    if (decoder.startPending) {
        // After a start or a clear only a root can come.
        if (code > decoder.clearCode) {
            decoder.endState = lzwCorrupt;
            return -1;
        }
        decoder.startPending = 0;
        decoder.firstValue = code;
        decoder.previousCode = code;
        return code;
    }
    if (code > decoder.nextCode && decoder.nextCode < tableSize) decoder.tableSuspect = 1;
    unwindDataCode(code);
    return -1;
}

}  // namespace

void resetDecoder() {
    // Every entry an image may have written lies below the largest of these:
    // the roots, the entries reset since (dirtyEnd) and the entries defined,
    // the fast path's spare one included.
    int used = decoder.nextCode + 1;
    if (decoder.rootsReady > used) used = decoder.rootsReady;
    if (decoder.dirtyEnd > used) used = decoder.dirtyEnd;
    if (used > tableSize + 1) used = tableSize + 1;
    std::memset(prefixTable, 0, sizeof prefixTable[0] * static_cast<size_t>(used));
    std::memset(suffixTable, 0, sizeof suffixTable[0] * static_cast<size_t>(used));
    decoder = DecoderState{};
}

int decoderStateIsFresh() {
    if (!(decoder == DecoderState{})) return 0;
    for (int i = 0; i <= tableSize; i++)
        if (prefixTable[i] != 0 || suffixTable[i] != 0) return 0;
    return 1;
}

void lzwStart(int size) {
    decoder.minCodeSize = size;
    resetCodeReader();
    decoder.stackTop = 0;
    decoder.startPending = 1;
    if (size < 0 || size > lzwLargestMinCodeSize) {
        decoder.endState = lzwCorrupt;
        return;
    }
    decoder.endState = 0;
    // Entries that were roots of an image with a larger code size go back
    // to the reset state as well.
    if (decoder.clearCode > decoder.dirtyEnd) decoder.dirtyEnd = decoder.clearCode;
    if (decoder.nextCode > decoder.dirtyEnd) decoder.dirtyEnd = decoder.nextCode;
    decoder.clearCode = 1 << size;
    decoder.endCode = decoder.clearCode + 1;
    for (int i = decoder.rootsReady; i < decoder.clearCode; i++) {
        prefixTable[i] = 0;
        suffixTable[i] = static_cast<uint16_t>(i);
        strings[i] = pieceRecord(static_cast<uint32_t>(i & 0xFF) << pieceShift(0), 1);
    }
    decoder.rootsReady = decoder.clearCode;
    // Length 0 marks the clear and end codes for the fast path.
    strings[decoder.clearCode] = 0;
    strings[decoder.clearCode + 1] = 0;
    decoder.nextCode = decoder.clearCode + 2;
    restartDecoder();
}

int lzwNextBytes(MemorySource* source, uint8_t* __restrict values, int count, uint8_t* __restrict seen) {
    int produced = 0;
    for (;;) {
        while (decoder.stackTop > 0 && produced < count) {
            uint8_t value = static_cast<uint8_t>(valueStack[--decoder.stackTop]);
            values[produced++] = value;
            seen[value] = 1;
        }
        if (produced == count || decoder.endState) break;
        if (!decoder.startPending && !decoder.tableSuspect) {
            produced = fastBytes(values, produced, count, seen);
            if (produced == count) break;
        }
        int root = oneCode(source);
        if (root >= 0) {
            uint8_t value = static_cast<uint8_t>(root);
            values[produced++] = value;
            seen[value] = 1;
        }
    }
    return produced;
}

int lzwNext(MemorySource* source) {
    for (;;) {
        if (decoder.stackTop > 0) return valueStack[--decoder.stackTop];
        if (decoder.endState) return decoder.endState;
        int root = oneCode(source);
        if (root >= 0) return root;
    }
}

void lzwSkipRest(MemorySource* source) {
    skipUnfetchedData(source);
    if (!decoder.endState) decoder.endState = lzwCorrupt;
}
