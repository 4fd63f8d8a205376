// libFuzzer target: the input describes a small frame chain (1 to 4 frames
// of up to 64 x 64, depths 1 to 8, delays, transparency, interlacing, a
// loop count), which our writer writes; giflib must read it back exactly:
// the screen, the palette of the base frame's depth, the looping extension,
// each frame's control extension, placement, size, interlace flag and every
// index (as the depth carries it).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gif/gif_format.h"
#include "gif/gif_writer.h"
#include "gif/loop_count.h"
#include "gif/output_stream.h"
#include "image/palette_image.h"
#include "tests/support/giflib_memory.h"

namespace {

// Pixels of one of a few kinds, so that strings of every length come up:
// noise, runs, stripes or one colour; now and then an index beyond the
// palette, which the writer writes as its low bits.
void fillPixels(PaletteImage* frame, FuzzedDataProvider& input, int colors) {
    const int kind = input.ConsumeIntegralInRange(0, 3);
    int run = 0;
    for (int y = 0; y < frame->height; y++)
        for (int x = 0; x < frame->width; x++) {
            int value = 0;
            switch (kind) {
                case 0: value = input.ConsumeIntegralInRange(0, colors - 1); break;
                case 1:
                    if (input.ConsumeIntegralInRange(0, 7) == 0) run = input.ConsumeIntegralInRange(0, colors - 1);
                    value = run;
                    break;
                case 2: value = (x / 3 + y) % colors; break;
                default: value = colors - 1; break;
            }
            if (input.ConsumeIntegralInRange(0, 63) == 0) value = input.ConsumeIntegral<uint8_t>();
            setPixel(frame, x, y, value);
        }
}

PaletteImage* makeChain(FuzzedDataProvider& input) {
    const int frames = input.ConsumeIntegralInRange(1, 4);
    const int depth = input.ConsumeIntegralInRange(1, 8);
    // Any colour count of that depth.
    const int colors = input.ConsumeIntegralInRange(depth == 1 ? 1 : (1 << (depth - 1)) + 1, 1 << depth);
    PaletteImage* base = nullptr;
    PaletteImage* last = nullptr;
    for (int i = 0; i < frames; i++) {
        PaletteImage* frame =
            createImage(input.ConsumeIntegralInRange(1, 64), input.ConsumeIntegralInRange(1, 64));
        if (!frame) __builtin_trap();
        frame->left = input.ConsumeIntegral<uint16_t>();
        frame->top = input.ConsumeIntegral<uint16_t>();
        frame->delay = input.ConsumeBool() ? input.ConsumeIntegral<uint16_t>() : 0;
        frame->colorCount = 256;
        for (int c = 0; c < 256; c++) {
            frame->red[c] = input.ConsumeIntegral<uint8_t>();
            frame->green[c] = c;
            frame->blue[c] = 255 - c;
        }
        fillPixels(frame, input, colors);
        if (last)
            last->next = frame;
        else
            base = frame;
        last = frame;
    }
    base->colorCount = colors;
    base->interlace = input.ConsumeBool() ? 1 : 0;
    if (input.ConsumeBool()) setTransparent(base, input.ConsumeIntegralInRange(0, colors - 1));
    loopCount = input.ConsumeBool() ? input.ConsumeIntegralInRange(1, 65535) : 0;
    return base;
}

void expectRead(const PaletteImage* base, const giflib_memory::Stream& peer) {
    if (!peer.whole) __builtin_trap();
    const int depth = bitsPerPixel(base->colorCount);
    const int entries = 1 << depth;
    if (peer.screenWidth != base->width || peer.screenHeight != base->height) __builtin_trap();
    if (peer.globalEntries != entries) __builtin_trap();
    for (int i = 0; i < entries; i++) {
        const uint8_t* rgb = peer.globalPalette.data() + 3 * i;
        if (rgb[0] != base->red[i] || rgb[1] != base->green[i] || rgb[2] != base->blue[i]) __builtin_trap();
    }
    // The looping extension first, then one control extension before each
    // frame that has a delay or when the chain has a transparent index.
    size_t e = 0;
    if (loopCount > 0) {
        if (peer.extensions.empty()) __builtin_trap();
        const giflib_memory::Extension& looping = peer.extensions[e++];
        if (looping.label != gifApplicationLabel || looping.framesBefore != 0 || looping.blocks.size() != 2 ||
            looping.blocks[0] != std::vector<uint8_t>(gifLoopingIdentifier,
                                                      gifLoopingIdentifier + gifApplicationIdentifierLength) ||
            looping.blocks[1] != std::vector<uint8_t>{gifLoopingSubBlockId, static_cast<uint8_t>(loopCount & 0xFF),
                                                      static_cast<uint8_t>(loopCount >> 8)})
            __builtin_trap();
    }
    size_t i = 0;
    for (const PaletteImage* frame = base; frame; frame = frame->next, i++) {
        if (i >= peer.frames.size()) __builtin_trap();
        if (base->transparent >= 0 || frame->delay > 0) {
            if (e >= peer.extensions.size()) __builtin_trap();
            const giflib_memory::Extension& control = peer.extensions[e++];
            if (control.label != gifGraphicControlLabel || control.framesBefore != i || control.blocks.size() != 1 ||
                control.blocks[0] != std::vector<uint8_t>{static_cast<uint8_t>(base->transparent >= 0 ? 1 : 0),
                                                          static_cast<uint8_t>(frame->delay & 0xFF),
                                                          static_cast<uint8_t>(frame->delay >> 8),
                                                          static_cast<uint8_t>(base->transparent & 0xFF)})
                __builtin_trap();
        }
        const giflib_memory::Frame& read = peer.frames[i];
        if (read.left != frame->left || read.top != frame->top || read.width != frame->width ||
            read.height != frame->height || read.interlaced != (base->interlace != 0) ||
            read.paletteEntries != entries)
            __builtin_trap();
        // giflib gives the rows in stream order: the interlace passes.
        std::vector<int> rows;
        if (base->interlace) {
            for (const InterlacePass& pass : gifInterlacePasses)
                for (int y = pass.start; y < frame->height; y += pass.step) rows.push_back(y);
        } else {
            for (int y = 0; y < frame->height; y++) rows.push_back(y);
        }
        for (size_t k = 0; k < read.pixels.size(); k++) {
            const int x = static_cast<int>(k % static_cast<size_t>(frame->width));
            const int y = rows[k / static_cast<size_t>(frame->width)];
            if (read.pixels[k] != (getPixel(frame, x, y) & (entries - 1))) __builtin_trap();
        }
    }
    if (i != peer.frames.size() || e != peer.extensions.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    PaletteImage* base = makeChain(input);
    static std::vector<uint8_t> written;
    static OutputStream out;
    written.clear();
    initOutputStream(&out, fuzz_support::appendBytes, &written);
    writeAnimation(base, &out);
    flushStream(&out);
    expectRead(base, giflib_memory::readStream(written.data(), written.size(), uint64_t{1} << 20));
    releaseChain(base);
    return 0;
}
