#include "image/bitmap_font.h"

#include <cstring>

void drawChar(PaletteImage* image, const BitmapFont* font, int x, int y, int code, int color) {
    if (code < font->firstCode || code >= font->firstCode + font->glyphCount) return;
    // The font's fields in locals: setPixel may not be assumed to leave the
    // record alone, so they would be read again for every cell.
    const int width = font->cellWidth;
    const int height = font->cellHeight;
    const uint8_t* cell = font->glyphs + (code - font->firstCode) * height * width;
    for (int cy = 0; cy < height; cy++, cell += width) {
        for (int cx = 0; cx < width; cx++) {
            if (cell[cx]) setPixel(image, x + cx, y + cy, color);
        }
    }
}

void drawString(PaletteImage* image, const BitmapFont* font, int x, int y, const char* text,
                int color) {
    size_t length = std::strlen(text);
    for (size_t i = 0; i < length; i++) {
        drawChar(image, font, x, y, static_cast<unsigned char>(text[i]), color);
        // Kept on purpose: a byte without a glyph still takes its cell (docs/compatibility.md).
        x += font->cellWidth;
    }
}
