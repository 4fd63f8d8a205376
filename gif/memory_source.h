// The decoder's read cursor over a byte buffer it neither owns nor changes,
// and the reader of GIF data sub-blocks.
#pragma once

#include <cstdint>

struct MemorySource {
    const uint8_t* data;
    int32_t position;  // bytes consumed so far; never above size
    int32_t size;
};

// Copies exactly n bytes and returns 1, or copies nothing and returns 0.
int readBytes(void* destination, MemorySource* source, int n);

// Reads one sub-block (length byte, then that many bytes) into buffer, which
// holds 255 bytes. Returns the length, or -1 when it cannot be read; a cut
// sub-block leaves its length byte consumed.
int readSubBlock(MemorySource* source, uint8_t* buffer);

// The framing rule for a sequence of sub-blocks (an extension's data, an
// image's data), which the reader and the decompressor both follow: the
// sequence is read up to and including its terminator, and a sub-block that
// cannot be read means the source ends inside it; nothing behind such a cut
// can be trusted as GIF blocks, so the source is then used up (position =
// size).

// One sub-block of a sequence: readSubBlock, and a cut uses the source up.
int readSequenceSubBlock(MemorySource* source, uint8_t* buffer);

// Reads the rest of a sequence into buffer (255 bytes), up to and including
// the terminator or up to a cut.
void skipSubBlocks(MemorySource* source, uint8_t* buffer);
