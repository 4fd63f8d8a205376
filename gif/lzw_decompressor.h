// GIF LZW decompression of one image's data, one value per request. The code
// reader and the decoder tables are process-wide: one image at a time.
#pragma once

#include <cstdint>

#include "gif/memory_source.h"

// Prepares the decoder for one image. Every minimum code size from 0 to 11
// decodes by the same rules; size 0 has clear code 1, end code 2 and starts
// with 1-bit codes. A size above 11 cannot be represented in the 4096-entry
// tables: such an image yields lzwCorrupt at once and reads nothing.
void lzwStart(int minCodeSize);

// Puts the decoder state and its tables back as a new process has them.
void resetDecoder();

// 1 when they are so (for tests of what a request leaves behind).
int decoderStateIsFresh();

// Next pixel value (0 or more); lzwCorrupt (-1) when the data has run out
// or is corrupt; lzwEnded (-2) once the end code has been met (both named in
// gif/gif_format.h). After either the decoder stays ended until the next
// lzwStart: further requests read nothing and repeat it.
int lzwNext(MemorySource* source);

// The next count values at once, for a minimum code size of at most 8 (every
// value then fits a byte), exactly as count calls of lzwNext would yield them.
// values must have room for count + lzwValuesOverrun bytes: the bytes after
// the last value written may be overwritten (the last 4-byte piece of a
// string is copied whole). Returns how many were written; fewer than count
// means the decoder has ended, and lzwNext then tells how. seen (256
// entries) gets a 1 for every value written, provided every value since
// lzwStart has come from this function.
inline constexpr int lzwValuesOverrun = 3;
int lzwNextBytes(MemorySource* source, uint8_t* values, int count, uint8_t* seen);

// Reads the image's remaining data sub-blocks up to and including the
// terminator, unless the terminator has already been read.
void lzwSkipRest(MemorySource* source);
