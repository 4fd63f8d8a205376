// GIF LZW compression of one frame's pixels into data sub-blocks of at most
// 254 bytes. The encoder state is process-wide: one frame at a time.
#pragma once

#include <cstdint>

#include "gif/output_stream.h"
#include "image/palette_image.h"

// Puts every encoder field back to its start value (tables untouched).
void resetEncoder();

// Sets up the pixel walk of the next frame: walkWidth, walkHeight,
// walkInterlaced, and pixelsLeft = width x height.
void setPixelWalk(int width, int height, int interlaced);

// Writes the frame's image data sub-blocks (not the block terminator) and
// flushes out. initialBits is the LZW minimum code size + 1.
void compressFrame(int initialBits, OutputStream* out, const PaletteImage* frame);

// The pixel walk: next index in writing order, or -1 when none is left.
int nextPixel(const PaletteImage* frame);
void advancePixel();

void emitCode(int code);
void restartTable();
void clearHashTable(int size);
void addBlockByte(int byte);
void flushBlock();
