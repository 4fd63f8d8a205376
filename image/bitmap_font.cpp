#include "image/bitmap_font.h"

#include <cstring>

void drawChar(PaletteImage* image, const BitmapFont* font, int x, int y, int code, int color) {
    if (code < font->firstCode || code >= font->firstCode + font->glyphCount) return;
    const uint8_t* cell = font->glyphs + (code - font->firstCode) * font->cellHeight * font->cellWidth;
    for (int cy = 0; cy < font->cellHeight; cy++) {
        for (int cx = 0; cx < font->cellWidth; cx++) {
            if (cell[cy * font->cellWidth + cx]) setPixel(image, x + cx, y + cy, color);
        }
    }
}

void drawString(PaletteImage* image, const BitmapFont* font, int x, int y, const char* text,
                int color) {
    size_t length = std::strlen(text);
    for (size_t i = 0; i < length; i++) {
        drawChar(image, font, x, y, static_cast<unsigned char>(text[i]), color);
        x += font->cellWidth;
    }
}
