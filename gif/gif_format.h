// The GIF format's vocabulary: the bytes that open and close blocks, the
// extension labels, the masks of the packed fields, the sub-block lengths,
// the interlace passes and the limits of GIF LZW. The reader, the writer,
// both LZW coders, the fuzz target, the template tool and the tests' stream
// builders all name the format's bytes through this header.
#pragma once

#include <cstdint>

// ----- the stream -----

// The 6-byte signature and version that open a stream.
inline constexpr char gifSignature[] = "GIF";  // bytes 0-2
inline constexpr char gifVersion87a[] = "87a";  // bytes 3-5
inline constexpr char gifVersion89a[] = "89a";
inline constexpr int gifSignatureLength = 3;
inline constexpr int gifVersionLength = 3;
inline constexpr int gifHeaderLength = gifSignatureLength + gifVersionLength;

// The logical screen descriptor after the header: width, height (16-bit
// words, low byte first), packed fields, background colour index, pixel
// aspect ratio.
inline constexpr int gifScreenDescriptorLength = 7;
inline constexpr int gifScreenPackedOffset = 4;

// The byte that opens each block after the screen descriptor and its
// colour table, and the byte that ends the stream.
inline constexpr uint8_t gifExtensionIntroducer = 0x21;  // '!'
inline constexpr uint8_t gifImageSeparator = 0x2C;       // ','
inline constexpr uint8_t gifTrailer = 0x3B;              // ';'

// The image descriptor after its separator: left, top, width, height
// (16-bit words), packed fields.
inline constexpr int gifImageDescriptorLength = 9;
inline constexpr int gifImagePackedOffset = 8;

// ----- packed fields -----

// Screen descriptor and image descriptor alike: a colour table (global or
// local) follows, of 2^(size field + 1) entries of 3 bytes (red, green, blue).
inline constexpr uint8_t gifColorTableFlag = 0x80;
inline constexpr uint8_t gifColorTableSizeMask = 0x07;
// Screen descriptor: the colour resolution field (bits 4 to 6).
inline constexpr int gifColorResolutionShift = 4;
// Image descriptor: the rows are stored in the four interlace passes.
inline constexpr uint8_t gifInterlaceFlag = 0x40;

// Entries of the colour table that a packed byte announces (2 to 256).
constexpr int gifColorTableEntries(int packed) { return 2 << (packed & gifColorTableSizeMask); }

// ----- extensions -----

// The label after the extension introducer.
inline constexpr uint8_t gifPlainTextLabel = 0x01;
inline constexpr uint8_t gifGraphicControlLabel = 0xF9;
inline constexpr uint8_t gifCommentLabel = 0xFE;
inline constexpr uint8_t gifApplicationLabel = 0xFF;

// Graphic control extension: one sub-block of 4 bytes, packed fields, delay
// (16-bit word, hundredths of a second), transparent colour index.
inline constexpr int gifGraphicControlLength = 4;
inline constexpr uint8_t gifTransparencyFlag = 0x01;
// The disposal method field (bits 2 to 4).
inline constexpr int gifDisposalShift = 2;

// Application extension: an identifier sub-block of 11 bytes, then data
// sub-blocks. The looping extension's data sub-block is its sub-block
// number 1 and the loop count (16-bit word).
inline constexpr int gifApplicationIdentifierLength = 11;
inline constexpr char gifLoopingIdentifier[] = "NETSCAPE2.0";
inline constexpr int gifLoopingDataLength = 3;
inline constexpr uint8_t gifLoopingSubBlockId = 0x01;

// ----- data sub-blocks -----

// A sub-block is a length byte and that many bytes; a sequence of them ends
// with the zero-length block terminator. A sub-block holds at most 255
// bytes; the writer fills them with at most 254.
inline constexpr uint8_t gifBlockTerminator = 0x00;
inline constexpr int gifSubBlockCapacity = 255;
inline constexpr int gifWrittenSubBlockLength = 254;

// ----- interlaced rows -----

// The four passes of an interlaced image, in stream order: every step-th
// row from the start row on.
struct InterlacePass {
    int start;
    int step;
};
inline constexpr int gifInterlacePassCount = 4;
inline constexpr InterlacePass gifInterlacePasses[gifInterlacePassCount] = {
    {0, 8}, {4, 8}, {2, 4}, {1, 2}};

// ----- GIF LZW -----

// Codes are at most 12 bits wide, so a string table holds 4096 entries,
// clear and end codes included.
inline constexpr int lzwMaxCodeBits = 12;
inline constexpr int lzwTableSize = 1 << lzwMaxCodeBits;
// The largest minimum code size: its clear and end codes (2048, 2049) are
// the last that leave entries free in the table.
inline constexpr int lzwLargestMinCodeSize = lzwMaxCodeBits - 1;
// The smallest minimum code size the writer uses: the format gives images
// of 1 bit per pixel code size 2.
inline constexpr int gifSmallestMinCodeSize = 2;

// What lzwNext gives once the decoder has ended: the data ran out before an
// end code or is corrupt, or the end code was met.
inline constexpr int lzwCorrupt = -1;
inline constexpr int lzwEnded = -2;
