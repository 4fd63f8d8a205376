// Writes a frame chain as one animated GIF stream. Screen size, palette,
// depth, transparency and interlacing come from the base frame.
#pragma once

#include "gif/output_stream.h"
#include "image/palette_image.h"

void writeAnimation(const PaletteImage* base, OutputStream* out);

// Smallest depth (1..8) whose palette holds colorCount entries; 0 above 256.
int bitsPerPixel(int colorCount);

void writeHeader(OutputStream* out, const PaletteImage* base, int bitsPerPixel, int transparent);
void writeFrame(OutputStream* out, const PaletteImage* frame, int interlace, int transparent,
                int bitsPerPixel);
void writeTrailer(OutputStream* out);

// 16-bit word, low byte first.
void putWord(int value, OutputStream* out);
