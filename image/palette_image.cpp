#include "image/palette_image.h"

#include <cstring>
#include <new>

PaletteImage* createImage(int width, int height) {
    if (width < 0 || height < 0) return nullptr;
    PaletteImage* image = new (std::nothrow) PaletteImage;
    if (!image) return nullptr;
    std::memset(image, 0, sizeof *image);
    image->pixels = new (std::nothrow) uint8_t*[width > 0 ? width : 1];
    if (!image->pixels) {
        delete image;
        return nullptr;
    }
    for (int x = 0; x < width; x++) {
        image->pixels[x] = new (std::nothrow) uint8_t[height > 0 ? height : 1]();
        if (!image->pixels[x]) {
            // Give back what was obtained so a failed decode leaks nothing extra.
            while (x-- > 0) delete[] image->pixels[x];
            delete[] image->pixels;
            delete image;
            return nullptr;
        }
    }
    image->width = width;
    image->height = height;
    image->colorCount = 0;
    image->transparent = -1;
    image->interlace = 0;
    image->next = nullptr;
    return image;
}

void releaseChain(PaletteImage* base) {
    while (base) {
        PaletteImage* next = base->next;
        for (int x = 0; x < base->width; x++) delete[] base->pixels[x];
        delete[] base->pixels;
        delete base;
        base = next;
    }
}

int inBounds(const PaletteImage* image, int x, int y) {
    return y >= 0 && y < image->height && x >= 0 && x < image->width;
}

void setPixel(PaletteImage* image, int x, int y, int color) {
    if (inBounds(image, x, y)) image->pixels[x][y] = static_cast<uint8_t>(color & 0xFF);
}

int getPixel(const PaletteImage* image, int x, int y) {
    return inBounds(image, x, y) ? image->pixels[x][y] : 0;
}

int nearestColor(const PaletteImage* image, int r, int g, int b) {
    int best = -1;
    int32_t bestDistance = 0;
    int count = image->colorCount < 256 ? image->colorCount : 256;
    for (int i = 0; i < count; i++) {
        if (image->freeColor[i]) continue;
        int32_t dr = image->red[i] - r;
        int32_t dg = image->green[i] - g;
        int32_t db = image->blue[i] - b;
        int32_t distance = dr * dr + dg * dg + db * db;
        if (best < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

void setTransparent(PaletteImage* image, int index) { image->transparent = index; }
