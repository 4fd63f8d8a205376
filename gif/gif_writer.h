// Writes a frame chain as one animated GIF stream. Screen size, palette,
// depth, transparency and interlacing come from the base frame.
#pragma once

#include "gif/output_stream.h"
#include "image/palette_image.h"

// The whole stream, signature to trailer. The stream is not flushed after the
// trailer (each frame's data is flushed by the compressor); the caller
// flushes. A base colorCount above 256 (bitsPerPixel 0, outside the data
// model) is written as depth 8.
void writeAnimation(const PaletteImage* base, OutputStream* out);

// Smallest depth (1..8) whose palette holds colorCount entries; 0 above 256.
int bitsPerPixel(int colorCount);

void writeHeader(OutputStream* out, const PaletteImage* base, int bitsPerPixel, int transparent);

// One frame. Pixel indices at or above 2^bitsPerPixel are written as their
// low bits; a frame of width or height 0 gets data of just a clear code and
// an end code.
void writeFrame(OutputStream* out, const PaletteImage* frame, int interlace, int transparent,
                int bitsPerPixel);
void writeTrailer(OutputStream* out);

// 16-bit word, low byte first.
void putWord(int value, OutputStream* out);
