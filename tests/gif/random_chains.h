// Test support for the GIF writer: random frame chains of every depth,
// size, position, delay, interlace flag, transparency and loop count.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>

#include "image/palette_image.h"
#include "tests/gif/test_frames.h"

namespace writer_test {

struct ChainOptions {
    int maxSide = 80;           // largest frame side
    int maxFrames = 6;
    bool allowEmpty = false;    // frames of width or height 0
    bool allowOutside = true;   // frames reaching beyond the logical screen
    bool allowWideIndices = true;  // indices at or above 2^bitsPerPixel
};

// A random chain: random depth 1 to 8 (through colorCount), sizes,
// positions, delays (0 included), interlace and transparency of the base
// frame, loop count; pixels smooth, noisy or random.
struct RandomChain {
    PaletteImage* base = nullptr;
    int bits = 8;
    int32_t loop = 0;
};

inline RandomChain makeRandomChain(std::mt19937& rng, const ChainOptions& options) {
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    RandomChain chain;
    chain.bits = uniform(1, 8);
    const int colorCount = chain.bits == 1 ? uniform(0, 2)
                                           : uniform((1 << (chain.bits - 1)) + 1, 1 << chain.bits);
    const int frames = uniform(1, options.maxFrames);
    const int interlace = uniform(0, 2) == 0;
    const int transparent = uniform(0, 2) == 0 ? uniform(0, (1 << chain.bits) - 1) : -1;
    const int indexLimit = (1 << chain.bits) - 1;
    int screenWidth = 0, screenHeight = 0;
    PaletteImage* last = nullptr;
    for (int f = 0; f < frames; ++f) {
        int minSide = options.allowEmpty && uniform(0, 9) == 0 ? 0 : 1;
        int width = uniform(minSide, options.maxSide);
        int height = uniform(minSide, options.maxSide);
        if (f == 0 && !options.allowEmpty) {
            width = std::max(width, 1);
            height = std::max(height, 1);
        }
        if (f > 0 && !options.allowOutside) {
            width = std::min(width, screenWidth);
            height = std::min(height, screenHeight);
        }
        const int style = uniform(0, 3);
        const int wide = options.allowWideIndices && uniform(0, 4) == 0;
        std::uniform_int_distribution<int> anyIndex(0, wide ? 255 : indexLimit);
        const int phase = uniform(0, 50);
        PaletteImage* frame = makeFrame(width, height, [&](int x, int y) {
            switch (style) {
                case 0: return anyIndex(rng);  // random
                case 1: return ((x + phase) / 5 + y / 7) % (indexLimit + 1);  // flat bands
                case 2: {  // smooth with a little noise
                    int v = (x * 3 + y * 2 + phase) / 4 + (uniform(0, 7) == 0 ? 1 : 0);
                    return v % (indexLimit + 1);
                }
                default: return uniform(0, 3) == 0 ? anyIndex(rng) : (x ^ y) & indexLimit;
            }
        });
        for (int i = 0; i < 256; ++i) {
            frame->red[i] = uniform(0, 255);
            frame->green[i] = uniform(0, 255);
            frame->blue[i] = uniform(0, 255);
        }
        frame->delay = uniform(0, 3) == 0 ? 0 : uniform(1, 65535);
        if (f == 0) {
            frame->colorCount = colorCount;
            frame->interlace = interlace;
            frame->transparent = transparent;
            frame->left = 0;
            frame->top = 0;
            screenWidth = width;
            screenHeight = height;
            chain.base = frame;
        } else {
            frame->colorCount = 256;
            frame->interlace = uniform(0, 1);      // ignored by the writer
            frame->transparent = uniform(-1, 255);  // ignored by the writer
            if (options.allowOutside) {
                frame->left = uniform(0, 3) == 0 ? uniform(0, 65535 - width) : uniform(0, 40);
                frame->top = uniform(0, 3) == 0 ? uniform(0, 65535 - height) : uniform(0, 40);
            } else {
                frame->left = uniform(0, screenWidth - width);
                frame->top = uniform(0, screenHeight - height);
            }
            last->next = frame;
        }
        last = frame;
    }
    chain.loop = uniform(0, 2) == 0 ? 0 : uniform(1, 65535);
    return chain;
}

}  // namespace writer_test
