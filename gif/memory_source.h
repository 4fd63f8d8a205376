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
// holds 255 bytes. Returns the length, or -1 when it cannot be read.
int readSubBlock(MemorySource* source, uint8_t* buffer);

// 1 when the length byte of the most recently read sub-block was 0.
extern int lastBlockEmpty;
