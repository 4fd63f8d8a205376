// giflib as an independent decoder: the frames it reads from a stream, and
// a check that our reader reads the same ones.
#pragma once

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gif/gif_format.h"
#include "gif/loop_count.h"
#include "tests/support/gif_bytes.h"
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

struct PeerInput {
    const Bytes* bytes;
    size_t at;
};

inline int readPeerInput(GifFileType* gif, GifByteType* to, int n) {
    auto* input = static_cast<PeerInput*>(gif->UserData);
    size_t left = input->bytes->size() - input->at;
    size_t count = static_cast<size_t>(n) < left ? static_cast<size_t>(n) : left;
    std::memcpy(to, input->bytes->data() + input->at, count);
    input->at += count;
    return static_cast<int>(count);
}

inline PeerStream giflibDecode(const Bytes& bytes) {
    PeerStream out;
    PeerInput input{&bytes, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&input, readPeerInput, &error);
    if (!gif) return out;
    int pendingDelay = 0, pendingTransparent = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) break;
        if (type == TERMINATE_RECORD_TYPE) {
            out.ok = true;
            break;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int code;
            GifByteType* block;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) break;
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
                pendingDelay = block[2] | (block[3] << 8);
                pendingTransparent = (block[1] & 1) ? block[4] : -1;
            }
            while (block && DGifGetExtensionNext(gif, &block) != GIF_ERROR) {
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR) break;
        PeerFrame frame;
        const GifImageDesc& d = gif->Image;
        frame.left = d.Left;
        frame.top = d.Top;
        frame.width = d.Width;
        frame.height = d.Height;
        frame.interlaced = d.Interlace;
        frame.delay = pendingDelay;
        frame.transparent = pendingTransparent;
        pendingDelay = 0;
        pendingTransparent = -1;
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        for (int i = 0; map && i < map->ColorCount; i++)
            frame.palette.insert(frame.palette.end(), {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
        frame.pixels.assign(static_cast<size_t>(d.Width) * static_cast<size_t>(d.Height), 0);
        std::vector<GifPixelType> line(static_cast<size_t>(d.Width) + 1);
        bool lineFailed = false;
        for (int y : storedRowOrder(d.Height, d.Interlace)) {
            if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) {
                lineFailed = true;
                break;
            }
            for (int x = 0; x < d.Width; x++) frame.pixels[static_cast<size_t>(y) * d.Width + x] = line[x];
        }
        // giflib keeps a copy of each local table with the image and would
        // lose this one when the next image brings its own.
        if (gif->Image.ColorMap) {
            GifFreeMapObject(gif->Image.ColorMap);
            gif->Image.ColorMap = nullptr;
        }
        if (lineFailed) break;
        out.frames.push_back(frame);
    }
    DGifCloseFile(gif, &error);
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
