// The tool's own GIF LZW packer. The templates are committed files that the
// tool must reproduce byte for byte, so their image data must not change
// when the program's encoder is tuned; hence a small encoder of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "image/palette_image.h"

// Appends the image data sub-blocks (at most 254 bytes each, without the
// block terminator) of the frame's pixels in row order, with LZW minimum
// code size 8: a clear code first, widths 9 to 12 bits, a clear code
// whenever the table is full, and no end code: the last pixel's code, padded
// to a whole byte, ends the data.
void packFrame(std::vector<uint8_t>* bytes, const PaletteImage* frame);

// The LZW minimum code size of every template image.
const int minimumCodeSize = 8;
