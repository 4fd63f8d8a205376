// GIF stream writer.
#include "gif/gif_writer.h"

#include "gif/loop_count.h"
#include "gif/lzw_compressor.h"

namespace {

// A depth that the stream can carry: 1 to 8 as given, 8 for anything else
// (bitsPerPixel answers 0 for a colour count above 256, outside the data
// model; such a frame is written as depth 8).
int usableDepth(int bits) { return bits >= 1 && bits <= 8 ? bits : 8; }

void writeLoopExtension(OutputStream* out) {
    putByte(out, 0x21);
    putByte(out, 0xFF);
    putByte(out, 0x0B);
    writeRun(out, "NETSCAPE2.0", 11);
    putByte(out, 0x03);
    putByte(out, 0x01);
    putWord(loopCount, out);
    putByte(out, 0x00);
}

}  // namespace

int bitsPerPixel(int colorCount) {
    if (colorCount <= 2) return 1;
    if (colorCount <= 4) return 2;
    if (colorCount <= 8) return 3;
    if (colorCount <= 16) return 4;
    if (colorCount <= 32) return 5;
    if (colorCount <= 64) return 6;
    if (colorCount <= 128) return 7;
    if (colorCount <= 256) return 8;
    return 0;
}

void putWord(int value, OutputStream* out) {
    putByte(out, value & 0xFF);
    putByte(out, (value / 256) & 0xFF);
}

void writeHeader(OutputStream* out, const PaletteImage* base, int bits, int transparent) {
    bits = usableDepth(bits);
    writeRun(out, transparent < 0 ? "GIF87a" : "GIF89a", 6);
    putWord(base->width, out);
    putWord(base->height, out);
    putByte(out, 0x80 | ((bits - 1) << 4) | (bits - 1));
    putByte(out, 0);  // background colour index
    putByte(out, 0);  // pixel aspect ratio
    const int entries = 1 << bits;
    for (int i = 0; i < entries; ++i) {
        putByte(out, base->red[i] & 0xFF);
        putByte(out, base->green[i] & 0xFF);
        putByte(out, base->blue[i] & 0xFF);
    }
}

void writeFrame(OutputStream* out, const PaletteImage* frame, int interlace, int transparent,
                int bits) {
    bits = usableDepth(bits);
    setPixelWalk(frame->width, frame->height, interlace);
    // An index at or above 2^bits is written as its low bits.
    setPixelMask((1 << bits) - 1);

    if (transparent >= 0 || frame->delay > 0) {
        putByte(out, 0x21);
        putByte(out, 0xF9);
        putByte(out, 0x04);
        putByte(out, transparent >= 0 ? 1 : 0);
        putWord(frame->delay, out);
        putByte(out, transparent & 0xFF);
        putByte(out, 0x00);
    }

    putByte(out, 0x2C);
    putWord(frame->left, out);
    putWord(frame->top, out);
    putWord(frame->width, out);
    putWord(frame->height, out);
    putByte(out, interlace ? 0x40 : 0x00);

    const int codeSize = bits <= 1 ? 2 : bits;
    putByte(out, codeSize);
    compressFrame(codeSize + 1, out, frame);
    putByte(out, 0x00);  // block terminator
}

void writeTrailer(OutputStream* out) { putByte(out, 0x3B); }

void writeAnimation(const PaletteImage* base, OutputStream* out) {
    const int interlace = base->interlace;
    const int transparent = base->transparent;
    const int bits = usableDepth(bitsPerPixel(base->colorCount));

    resetEncoder();
    writeHeader(out, base, bits, transparent);
    if (loopCount > 0) writeLoopExtension(out);
    for (const PaletteImage* frame = base; frame; frame = frame->next) {
        resetEncoder();
        writeFrame(out, frame, interlace, transparent, bits);
    }
    writeTrailer(out);
}
