// GIF LZW compression of one frame's pixels into data sub-blocks of at most
// 254 bytes. The encoder state is process-wide: one frame at a time.
#pragma once

#include <cstdint>

#include "gif/output_stream.h"
#include "image/palette_image.h"

// Puts every encoder field back to its start value (tables untouched). The
// pixel mask goes back to 0xFF.
void resetEncoder();

// 1 when the encoder state is as a new process has it (for tests of
// what a request leaves behind).
int encoderStateIsFresh();

// Sets up the pixel walk of the next frame: walkWidth, walkHeight,
// walkInterlaced, and pixelsLeft = width x height (computed in 64 bits, so
// 65535 x 65535 does not overflow; 0 when either side is 0 or negative).
// mask is applied to every pixel index before it is encoded (writeFrame
// gives 2^bitsPerPixel - 1 of the base frame, so an index beyond the
// palette is written as its low bits); compressFrame further limits it to
// clearCode - 1, so the data never holds a code that is not a pixel.
void setPixelWalk(int width, int height, int interlaced, int mask = 0xFF);

// pixelsLeft of the walk (for tests and tools).
int64_t walkPixelsLeft();

// Writes the frame's image data sub-blocks (not the block terminator),
// flushes out and returns 1. initialBits is the LZW minimum code size + 1,
// for the minimum code sizes 2 to 11; for any other it writes nothing and
// returns 0. (Size 1 is outside the format, and decoders do not agree on
// where its codes widen; above 11 the clear code leaves no room in the
// table.) A walk with no pixels (width or height 0) is written as a clear
// code and an end code.
int compressFrame(int initialBits, OutputStream* out, const PaletteImage* frame);

// The pixel walk: next index in writing order, or -1 when none is left.
int nextPixel(const PaletteImage* frame);
void advancePixel();
