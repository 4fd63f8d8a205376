// A fixed-cell bitmap font, one byte per pixel, and text drawing with it.
#pragma once

#include <cstdint>

#include "image/palette_image.h"

struct BitmapFont {
    int32_t glyphCount;
    int32_t firstCode;
    int32_t cellWidth;   // also the advance from one character to the next
    int32_t cellHeight;
    const uint8_t* glyphs;  // glyphCount cells of cellHeight rows of cellWidth bytes
};

// 128 glyphs of 5 x 8 for the codes 0 to 127; 0-31 and 127 are blank.
extern const BitmapFont builtinFont;

// Draws the set pixels of one glyph with its cell's top-left at (x, y).
void drawChar(PaletteImage* image, const BitmapFont* font, int x, int y, int code, int color);

// Draws every byte of text one cell further right; bytes without a glyph
// draw nothing but still advance.
void drawString(PaletteImage* image, const BitmapFont* font, int x, int y, const char* text,
                int color);
