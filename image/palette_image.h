// One frame of an animation: 8-bit palette indices stored column by column,
// with its own 256-entry palette, its place on the logical screen, its delay
// and the link to the next frame of the chain.
#pragma once

#include <cstddef>
#include <cstdint>

struct PaletteImage {
    uint8_t** pixels;          // pixels[x][y]; every column is its own array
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
//
// A frame is one block of storage: the record, its column table and its
// columns, which follow one another at a fixed distance (columnStride). The
// blocks come from one process-wide region while it has room, and after that
// from the heap.
PaletteImage* createImage(int width, int height);

// The storage createImage takes for a frame of width x height (0 for a
// negative side).
int64_t imageBytes(int width, int height);

// Gives back every frame of a chain made by createImage (none is allowed).
// The badge releases its chain after each response is written, and the
// reader the frames of a decode that failed; tests, the fuzz targets and the
// benchmarks, which make many chains in one process, release them with it
// too. Frames from the heap are freed. The region is handed out front to
// back, and from its start again once every frame taken from it has been
// given back; a frame that is never given back keeps the rest of the region
// from being reused, and later frames then come from the heap.
void releaseChain(PaletteImage* base);

// The distance in bytes from one column to the next when every column lies
// that far after the one before (pixels[x] == pixels[0] + x * stride), as
// createImage lays them out; 0 when they do not (a column table changed by
// hand). For a frame of at most one column, the height (1 at least).
ptrdiff_t columnStride(const PaletteImage* image);

int inBounds(const PaletteImage* image, int x, int y);

// Stores the low 8 bits of color; ignored outside the frame.
void setPixel(PaletteImage* image, int x, int y, int color);

// 0 outside the frame.
int getPixel(const PaletteImage* image, int x, int y);

// The palette entry in use (below colorCount, not free) nearest to (r, g, b);
// ties go to the lower index; -1 when no entry qualifies.
int nearestColor(const PaletteImage* image, int r, int g, int b);

void setTransparent(PaletteImage* image, int index);
