// One frame of an animation: 8-bit palette indices stored column by column,
// with its own 256-entry palette, its place on the logical screen, its delay
// and the link to the next frame of the chain.
#pragma once

#include <cstdint>

struct PaletteImage {
    uint8_t** pixels;          // pixels[x][y]; every column is its own allocation
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
    int32_t colorCount;        // entries 0 .. colorCount-1 count as present
    int32_t red[256];
    int32_t green[256];
    int32_t blue[256];
    int32_t freeColor[256];    // 1: no decoded pixel holds this index
    int32_t transparent;       // -1: none
    int32_t interlace;
    PaletteImage* next;
    int32_t delay;             // hundredths of a second
};

// A new frame with every pixel 0, colorCount 0, transparent -1, interlace 0,
// no next frame; the other fields are zeroed. None when storage runs out
// (never throws).
PaletteImage* createImage(int width, int height);

// Gives back every frame of a chain made by createImage (none is allowed).
// The program never calls it: its frames live until the process ends. Tests,
// the fuzz target and the benchmarks, which make many chains in one
// process, release them with it.
void releaseChain(PaletteImage* base);

int inBounds(const PaletteImage* image, int x, int y);

// Stores the low 8 bits of color; ignored outside the frame.
void setPixel(PaletteImage* image, int x, int y, int color);

// 0 outside the frame.
int getPixel(const PaletteImage* image, int x, int y);

// The palette entry in use (below colorCount, not free) nearest to (r, g, b);
// ties go to the lower index; -1 when no entry qualifies.
int nearestColor(const PaletteImage* image, int r, int g, int b);

void setTransparent(PaletteImage* image, int index);
