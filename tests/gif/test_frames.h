// Test support for the GIF writer: frames made from a pixel function, and
// the pixels of a walk in writing order, read plainly through getPixel.
#pragma once

#include <cstddef>
#include <vector>

#include "gif/gif_format.h"
#include "image/palette_image.h"

namespace writer_test {

// A frame whose pixel (x, y) is value(x, y); the whole palette is set to a
// fixed pattern (entry i = (i, 255 - i, i * 7)).
template <typename F>
PaletteImage* makeFrame(int width, int height, F value) {
    PaletteImage* frame = createImage(width, height);
    if (!frame) return nullptr;
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y) setPixel(frame, x, y, value(x, y));
    for (int i = 0; i < 256; ++i) {
        frame->red[i] = i;
        frame->green[i] = 255 - i;
        frame->blue[i] = (i * 7) & 0xFF;
        frame->freeColor[i] = 0;
    }
    frame->colorCount = 256;
    return frame;
}

inline PaletteImage* makeRow(const std::vector<int>& indices) {
    return makeFrame(static_cast<int>(indices.size()), 1,
                     [&](int x, int) { return indices[static_cast<size_t>(x)]; });
}

// Rows of a walk, in the order the interlace passes give them.
inline std::vector<int> referenceRowOrder(int height, int interlaced) {
    std::vector<int> rows;
    if (!interlaced) {
        for (int y = 0; y < height; ++y) rows.push_back(y);
        return rows;
    }
    for (const InterlacePass& pass : gifInterlacePasses)
        for (int y = pass.start; y < height; y += pass.step) rows.push_back(y);
    return rows;
}

// The pixels of a walk of walkWidth x walkHeight over frame, in writing
// order, read through getPixel (0 outside the frame).
inline std::vector<int> referenceWalk(const PaletteImage* frame, int walkWidth, int walkHeight,
                                      int interlaced) {
    std::vector<int> pixels;
    if (walkWidth <= 0 || walkHeight <= 0) return pixels;
    for (int y : referenceRowOrder(walkHeight, interlaced))
        for (int x = 0; x < walkWidth; ++x) pixels.push_back(getPixel(frame, x, y));
    return pixels;
}

// The pixel (x, y) of frame as the stream carries it for a base depth.
inline int writtenPixel(const PaletteImage* frame, int x, int y, int bits) {
    return getPixel(frame, x, y) & ((1 << bits) - 1);
}

}  // namespace writer_test
