#include "tools/make_templates/lzw_pack.h"

#include <cstddef>

#include "gif/gif_format.h"

namespace {

const int clearCode = 1 << minimumCodeSize;
const int firstFreeCode = clearCode + 2;
const int codeLimit = lzwTableSize;
const int maxBlockLength = gifWrittenSubBlockLength;

struct Packer {
    std::vector<uint8_t>* bytes;
    uint8_t block[maxBlockLength];
    int blockLength;
    uint32_t bitBuffer;
    int bitCount;
    int codeBits;
    int nextCode;
    // The code of the string extended by one pixel, or -1: [prefix][pixel].
    std::vector<int16_t> extension;
};

void flushBlock(Packer* packer) {
    if (packer->blockLength == 0) return;
    packer->bytes->push_back(static_cast<uint8_t>(packer->blockLength));
    packer->bytes->insert(packer->bytes->end(), packer->block, packer->block + packer->blockLength);
    packer->blockLength = 0;
}

void addByte(Packer* packer, int byte) {
    packer->block[packer->blockLength++] = static_cast<uint8_t>(byte);
    if (packer->blockLength == maxBlockLength) flushBlock(packer);
}

void emit(Packer* packer, int code) {
    packer->bitBuffer |= static_cast<uint32_t>(code) << packer->bitCount;
    packer->bitCount += packer->codeBits;
    while (packer->bitCount >= 8) {
        addByte(packer, static_cast<int>(packer->bitBuffer & 0xFF));
        packer->bitBuffer >>= 8;
        packer->bitCount -= 8;
    }
}

void restart(Packer* packer) {
    packer->extension.assign(static_cast<size_t>(codeLimit) * 256, -1);
    packer->codeBits = minimumCodeSize + 1;
    packer->nextCode = firstFreeCode;
}

// A decoder enters each string one code later than the encoder does, so the
// width grows only once a code beyond the current width has been assigned.
void enter(Packer* packer, int prefix, int pixel) {
    packer->extension[static_cast<size_t>(prefix) * 256 + pixel] =
        static_cast<int16_t>(packer->nextCode++);
    if (packer->nextCode > (1 << packer->codeBits) && packer->codeBits < lzwMaxCodeBits) packer->codeBits++;
}

}  // namespace

void packFrame(std::vector<uint8_t>* bytes, const PaletteImage* frame) {
    static Packer packer;
    packer.bytes = bytes;
    packer.blockLength = 0;
    packer.bitBuffer = 0;
    packer.bitCount = 0;
    restart(&packer);
    emit(&packer, clearCode);
    int prefix = -1;
    for (int y = 0; y < frame->height; y++) {
        for (int x = 0; x < frame->width; x++) {
            int pixel = getPixel(frame, x, y);
            if (prefix < 0) {
                prefix = pixel;
                continue;
            }
            int code = packer.extension[static_cast<size_t>(prefix) * 256 + pixel];
            if (code >= 0) {
                prefix = code;
                continue;
            }
            emit(&packer, prefix);
            if (packer.nextCode < codeLimit) {
                enter(&packer, prefix, pixel);
            } else {
                emit(&packer, clearCode);
                restart(&packer);
            }
            prefix = pixel;
        }
    }
    // No end code: the data stops after the last pixel's code, padded to a
    // whole byte, and the block terminator ends the image.
    if (prefix >= 0) emit(&packer, prefix);
    if (packer.bitCount > 0) addByte(&packer, static_cast<int>(packer.bitBuffer & 0xFF));
    flushBlock(&packer);
}
