// GIF LZW decompression of one image's data, one value per request. The code
// reader and the decoder tables are process-wide: one image at a time.
#pragma once

#include "gif/memory_source.h"

void lzwStart(int minCodeSize);

// Next pixel value (0 or more); -1 when the data has run out or is corrupt;
// -2 once the end code has been met.
int lzwNext(MemorySource* source);

void resetCodeReader();

// Next code of width bits, or -1 when the data is finished.
int readCode(MemorySource* source, int width);
