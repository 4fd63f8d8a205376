// giflib as an independent decoder: the frames it reads from a stream, and
// a check that our reader reads the same ones.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gif/gif_format.h"
#include "gif/loop_count.h"
#include "tests/support/gif_bytes.h"
#include "tests/support/giflib_memory.h"
#include "tests/support/stored_row_order.h"

struct PeerFrame {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    int delay = 0;
    int transparent = -1;   // this frame's own control extension; -1 none
    std::vector<int> pixels;  // as shown, row by row
    std::vector<int> palette;  // r, g, b of each entry of the table in force
};

struct PeerStream {
    bool ok = false;
    std::vector<PeerFrame> frames;
};

// The frames as shown: each with the delay and transparent index of the
// graphic control extension between it and the frame before (giflib reports
// no other), its rows put back in place from the order the data stores them.
inline PeerStream giflibDecode(const Bytes& bytes) {
    const giflib_memory::Stream stream = giflib_memory::readStream(bytes.data(), bytes.size(), UINT64_MAX);
    PeerStream out;
    out.ok = stream.whole;
    for (size_t i = 0; i < stream.frames.size(); i++) {
        const giflib_memory::Frame& read = stream.frames[i];
        PeerFrame frame;
        frame.left = read.left;
        frame.top = read.top;
        frame.width = read.width;
        frame.height = read.height;
        frame.interlaced = read.interlaced;
        for (const giflib_memory::Extension& e : stream.extensions) {
            if (e.framesBefore != i || e.label != GRAPHICS_EXT_FUNC_CODE || e.blocks.empty() ||
                e.blocks[0].size() < 4)
                continue;
            const std::vector<uint8_t>& control = e.blocks[0];
            frame.delay = control[1] | (control[2] << 8);
            frame.transparent = (control[0] & 1) ? control[3] : -1;
        }
        frame.palette.assign(read.palette.begin(), read.palette.end());
        frame.pixels.assign(read.pixels.size(), 0);
        size_t row = 0;
        for (int y : storedRowOrder(read.height, read.interlaced)) {
            for (int x = 0; x < read.width; x++)
                frame.pixels[static_cast<size_t>(y) * read.width + x] = read.pixels[row * read.width + x];
            row++;
        }
        out.frames.push_back(frame);
    }
    return out;
}

// Our reader gives the frames giflib gives: placement, pixels, palette (the
// entries the stream defines, black beyond), delay, and the transparent index
// carried from the last flagged control extension.
inline void expectSameAsGiflib(const Bytes& bytes) {
    PeerStream peer = giflibDecode(bytes);
    ASSERT_TRUE(peer.ok) << "giflib cannot read the fixture";
    PaletteImage* base = readBytesAsGif(bytes);
    ASSERT_NE(base, nullptr);
    ASSERT_EQ(frameCount(base), static_cast<int>(peer.frames.size()));
    int carried = -1;
    std::vector<bool> baseUsed(256, false);
    const PaletteImage* f = base;
    for (const PeerFrame& p : peer.frames) {
        SCOPED_TRACE(testing::Message() << "frame at " << p.left << "," << p.top << " of " << p.width << "x" << p.height);
        if (p.transparent >= 0) carried = p.transparent;
        EXPECT_EQ(f->left, p.left);
        EXPECT_EQ(f->top, p.top);
        EXPECT_EQ(f->width, p.width);
        EXPECT_EQ(f->height, p.height);
        EXPECT_EQ(f->interlace, p.interlaced ? 1 : 0);
        EXPECT_EQ(f->delay, p.delay);
        EXPECT_EQ(f->transparent, carried);
        EXPECT_EQ(shownPixels(f), p.pixels);
        for (int i = 0; i < 256; i++) {
            size_t at = static_cast<size_t>(i) * 3;
            bool defined = at < p.palette.size();
            ASSERT_EQ(f->red[i], defined ? p.palette[at] : 0) << i;
            ASSERT_EQ(f->green[i], defined ? p.palette[at + 1] : 0) << i;
            ASSERT_EQ(f->blue[i], defined ? p.palette[at + 2] : 0) << i;
        }
        std::vector<bool> used(256, false);
        for (int v : p.pixels) used[static_cast<size_t>(v)] = true;
        for (int i = 0; i < 256; i++) ASSERT_EQ(f->freeColor[i], used[i] ? 0 : 1) << i;
        if (f == base) baseUsed = used;
        f = f->next;
    }
    int highest = 255;
    while (highest >= 0 && !baseUsed[static_cast<size_t>(highest)]) highest--;
    EXPECT_EQ(base->colorCount, highest + 1);
    releaseChain(base);
}
