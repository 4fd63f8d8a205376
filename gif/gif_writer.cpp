// GIF stream writer.
#include "gif/gif_writer.h"

#include "gif/gif_format.h"
#include "gif/loop_count.h"
#include "gif/lzw_compressor.h"

namespace {

// A depth that the stream can carry: 1 to 8 as given, 8 for anything else
// (bitsPerPixel answers 0 for a colour count above 256, outside the data
// model; such a frame is written as depth 8).
int usableDepth(int bits) { return bits >= 1 && bits <= 8 ? bits : 8; }

void writeLoopExtension(OutputStream* out) {
    putByte(out, gifExtensionIntroducer);
    putByte(out, gifApplicationLabel);
    putByte(out, gifApplicationIdentifierLength);
    writeRun(out, gifLoopingIdentifier, gifApplicationIdentifierLength);
    putByte(out, gifLoopingDataLength);
    putByte(out, gifLoopingSubBlockId);
    putWord(loopCount, out);
    putByte(out, gifBlockTerminator);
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
    writeRun(out, gifSignature, gifSignatureLength);
    // Kept on purpose: "GIF87a" without a transparent index, whatever
    // extensions follow (docs/compatibility.md).
    writeRun(out, transparent < 0 ? gifVersion87a : gifVersion89a, gifVersionLength);
    putWord(base->width, out);
    putWord(base->height, out);
    // A global table of 2^bits entries, colour resolution bits, not sorted.
    putByte(out, gifColorTableFlag | ((bits - 1) << gifColorResolutionShift) | (bits - 1));
    putByte(out, 0);  // background colour index
    putByte(out, 0);  // pixel aspect ratio
    // The palette's bytes, red, green and blue of each entry, as one run.
    const int entries = 1 << bits;
    uint8_t palette[3 * 256];
    for (int i = 0; i < entries; ++i) {
        palette[3 * i] = static_cast<uint8_t>(base->red[i]);
        palette[3 * i + 1] = static_cast<uint8_t>(base->green[i]);
        palette[3 * i + 2] = static_cast<uint8_t>(base->blue[i]);
    }
    writeRun(out, palette, static_cast<size_t>(3 * entries));
}

// Kept on purpose: the base frame's transparent index, interlace flag and
// depth for every frame, disposal 0, position and size as they are
// (docs/compatibility.md).
void writeFrame(OutputStream* out, const PaletteImage* frame, int interlace, int transparent,
                int bits) {
    bits = usableDepth(bits);
    // An index at or above 2^bits is written as its low bits.
    setPixelWalk(frame->width, frame->height, interlace, (1 << bits) - 1);

    if (transparent >= 0 || frame->delay > 0) {
        putByte(out, gifExtensionIntroducer);
        putByte(out, gifGraphicControlLabel);
        putByte(out, gifGraphicControlLength);
        // Disposal method 0, no user input, the transparency flag only.
        putByte(out, transparent >= 0 ? gifTransparencyFlag : 0);
        putWord(frame->delay, out);
        putByte(out, transparent & 0xFF);
        putByte(out, gifBlockTerminator);
    }

    putByte(out, gifImageSeparator);
    putWord(frame->left, out);
    putWord(frame->top, out);
    putWord(frame->width, out);
    putWord(frame->height, out);
    putByte(out, interlace ? gifInterlaceFlag : 0);  // no local table

    const int codeSize = bits < gifSmallestMinCodeSize ? gifSmallestMinCodeSize : bits;
    putByte(out, codeSize);
    compressFrame(codeSize + 1, out, frame);
    putByte(out, gifBlockTerminator);
}

void writeTrailer(OutputStream* out) { putByte(out, gifTrailer); }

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
