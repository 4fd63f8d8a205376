// Pixel lettering of the artwork: hand-drawn proportional capitals, each
// glyph a picture of '#' (ink) and '.' (nothing) rows.
#pragma once

#include "image/palette_image.h"

struct Glyph {
    char code;
    const char* rows[7];  // rows beyond the face's height are unused
};

struct Lettering {
    const Glyph* glyphs;
    int glyphCount;
    int height;
    int gap;         // blank columns between two glyphs
    int spaceWidth;  // advance of ' ' (without the gap)
};

// Bold capitals 7 rows high with two-pixel stems, for the top band.
extern const Lettering boldCaps;
// Capitals 7 rows high with one-pixel stems, for the scanner window.
extern const Lettering plainCaps;
// Capitals 5 rows high, for the panel caption.
extern const Lettering smallCaps;

// Width in pixels of text set in the lettering; 0 for an empty text.
int letteringWidth(const Lettering* face, const char* text);

// Sets the ink pixels of text with its top-left corner at (x, y). Characters
// the face does not have are left out, advancing nothing.
void drawLettering(PaletteImage* image, const Lettering* face, int x, int y, const char* text,
                   int color);
