#include "gif/lzw_decompressor.h"

#include <cstring>

static constexpr int tableSize = 4096;
static constexpr int stackSize = 8192;

// Code reader. Bytes 0-1 of codeBuffer carry the last two data bytes of the
// previous contents, so a code may straddle a sub-block boundary.
static uint8_t codeBuffer[280];
static int bitPosition;
static int bitLimit;
static int bufferEnd;
static int dataFinished;

// Decoder.
static int minCodeSize;
static int clearCode;
static int endCode;
static int codeBits;
static int widthLimit;
static int nextCode;
static int prefixTable[tableSize];
static int suffixTable[tableSize];
static int valueStack[stackSize];
static int stackTop;
static int firstValue;
static int previousCode;
static int startPending;
// 0 while decoding; -1 or -2 once ended, handed to every later request.
static int endState;

// Sub-blocks read only to be dropped; codeBuffer keeps its bytes.
static uint8_t scratch[256];

// A sub-block that cannot be read means the source ends inside it: nothing
// behind the cut can be trusted as GIF blocks, so the source is used up.
static void markCut(MemorySource* source) { source->position = source->size; }

// Fetches sub-blocks until the code of width bits lies in the buffer or the
// data is finished. The first fetch happens whenever the code would reach the
// end of the data; further ones only while it does not fit, which is needed
// for sub-blocks shorter than a code. Unread bits are at most 12, so they
// always lie within the two carried bytes.
static void fetchSubBlocks(MemorySource* source, int width) {
    do {
        if (bufferEnd >= 2) {
            codeBuffer[0] = codeBuffer[bufferEnd - 2];
            codeBuffer[1] = codeBuffer[bufferEnd - 1];
        }
        int length = readSubBlock(source, codeBuffer + 2);
        if (length < 0) {
            markCut(source);
            length = 0;
        }
        if (length == 0) dataFinished = 1;
        bufferEnd = 2 + length;
        bitPosition = bitPosition - bitLimit + 16;
        bitLimit = 8 * (2 + length);
    } while (!dataFinished && bitPosition + width > bitLimit);
}

// width is 1..12. The code's bits lie within three bytes at most, and the
// byte index stays below 259, inside codeBuffer.
static inline int takeCode(MemorySource* source, int width) {
    if (bitPosition + width >= bitLimit) {
        if (dataFinished) return -1;
        fetchSubBlocks(source, width);
    }
    const uint8_t* p = codeBuffer + (bitPosition >> 3);
    uint32_t bits = p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
    int code = static_cast<int>((bits >> (bitPosition & 7)) & ((1u << width) - 1));
    bitPosition += width;
    return code;
}

static void resetTable() {
    for (int i = 0; i < clearCode; i++) {
        prefixTable[i] = 0;
        suffixTable[i] = i;
    }
    for (int i = clearCode; i < tableSize; i++) {
        prefixTable[i] = 0;
        suffixTable[i] = 0;
    }
}

static void restartDecoder() {
    resetTable();
    codeBits = minCodeSize + 1;
    widthLimit = 2 * clearCode;
    nextCode = clearCode + 2;
    stackTop = 0;
    startPending = 1;
}

// End code: the rest of the data up to the terminator is read past.
static void finishAtEndCode(MemorySource* source) {
    endState = -2;
    if (lastBlockEmpty != 1) {
        int length;
        while ((length = readSubBlock(source, scratch)) > 0) {
        }
        if (length < 0) markCut(source);
    }
    dataFinished = 1;
}

// Unwinds the string of a data code onto valueStack (last value at the
// bottom) and defines the next table entry.
static void unwindDataCode(int code) {
    int incoming = code;
    int top = 0;
    if (code >= nextCode) {
        // The code names the entry being defined (or a malformed higher one):
        // previous string plus its own first value.
        valueStack[top++] = firstValue;
        code = previousCode;
    }
    while (code >= clearCode) {
        // A chain this long loops: only corrupt data makes one.
        if (top >= stackSize - 1) {
            endState = -1;
            return;
        }
        valueStack[top++] = suffixTable[code];
        code = prefixTable[code];
    }
    firstValue = suffixTable[code];
    valueStack[top++] = firstValue;
    if (nextCode < tableSize) {
        prefixTable[nextCode] = previousCode;
        suffixTable[nextCode] = firstValue;
        nextCode++;
        if (nextCode >= widthLimit && widthLimit < tableSize) {
            widthLimit *= 2;
            codeBits++;
        }
    }
    previousCode = incoming;
    stackTop = top;
}

void resetCodeReader() {
    bitPosition = 0;
    bitLimit = 0;
    dataFinished = 0;
}

int readCode(MemorySource* source, int width) {
    if (width < 1 || width > 12) return -1;
    return takeCode(source, width);
}

void lzwStart(int size) {
    minCodeSize = size;
    resetCodeReader();
    stackTop = 0;
    startPending = 1;
    if (size < 1 || size > 11) {
        clearCode = 0;
        endState = -1;
        return;
    }
    endState = 0;
    clearCode = 1 << size;
    endCode = clearCode + 1;
    restartDecoder();
}

int lzwNextRun(MemorySource* source, uint16_t* values, int count) {
    int produced = 0;
    while (produced < count) {
        if (stackTop > 0) {
            int n = count - produced < stackTop ? count - produced : stackTop;
            for (int i = 0; i < n; i++) values[produced++] = static_cast<uint16_t>(valueStack[--stackTop]);
            continue;
        }
        if (endState) break;
        int code = takeCode(source, codeBits);
        if (code < 0) {
            endState = -1;
        } else if (code == clearCode) {
            restartDecoder();
        } else if (code == endCode) {
            finishAtEndCode(source);
        } else if (startPending) {
            // After a start or a clear only a root can come.
            if (code > clearCode) {
                endState = -1;
            } else {
                startPending = 0;
                firstValue = code;
                previousCode = code;
                values[produced++] = static_cast<uint16_t>(code);
            }
        } else {
            unwindDataCode(code);
        }
    }
    return produced;
}

int lzwNext(MemorySource* source) {
    uint16_t value;
    if (lzwNextRun(source, &value, 1) == 1) return value;
    return endState;
}

void lzwSkipRest(MemorySource* source) {
    if (!dataFinished) {
        int length;
        while ((length = readSubBlock(source, scratch)) > 0) {
        }
        if (length < 0) markCut(source);
        dataFinished = 1;
    }
    if (!endState) endState = -1;
}
