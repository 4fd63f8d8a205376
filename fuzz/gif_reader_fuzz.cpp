// libFuzzer target: readAnimation over any bytes; what it reads is written
// back with writeAnimation and read again, and must come back with the same
// frames (pixels as the base frame's depth can carry them). The data of
// every image of the input is also decoded by the decompressor's fast path
// and by its plain twin, which must agree (tests/support/lzw_twins.h), and
// wherever the plain reference decoder (gif/lzw_reference.h) finds the data
// well formed up to an end code, both give exactly its values.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gif/gif_format.h"
#include "gif/gif_reader.h"
#include "gif/gif_writer.h"
#include "gif/lzw_reference.h"
#include "gif/output_stream.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/lzw_twins.h"

namespace {

using namespace fuzz_support;

// The image's data sub-blocks up to its terminator, as the reference
// decoder takes them; empty when a sub-block is cut.
std::vector<uint8_t> imageSubBlocks(const Walk& w, const ImageData& image) {
    std::vector<uint8_t> blocks;
    for (size_t at = image.offset; at < w.size && w.data[at] != gifBlockTerminator;) {
        const size_t length = w.data[at];
        if (w.size - at - 1 < length) return {};
        blocks.insert(blocks.end(), w.data + at, w.data + at + 1 + length);
        at += 1 + length;
    }
    return blocks;
}

// Where the reference decoder finds the image's data well formed and ended
// by an end code, lzwNext gives its values and then lzwEnded; the twins
// check has tied lzwNextBytes to lzwNext already.
void checkAgainstReference(const Walk& w, const ImageData& image, MemorySource source) {
    const std::vector<uint8_t> blocks = imageSubBlocks(w, image);
    if (blocks.empty()) return;
    const LzwReferenceDecoded reference = lzwReferenceDecode(blocks, image.minCodeSize);
    if (!reference.valid || !reference.sawEnd || reference.pixels.size() > 2 * pixelBudget) return;
    const std::vector<lzw_twins::Request> plain =
        lzw_twins::plainRun(source, image.minCodeSize, {1 << 20}, reference.pixels.size() + 1);
    std::vector<int> values;
    for (const lzw_twins::Request& request : plain) values.insert(values.end(), request.values.begin(), request.values.end());
    if (values != reference.pixels || plain.empty() || plain.back().end != lzwEnded) __builtin_trap();
}

// The fast path and the plain one over every image's data, in request
// sizes drawn from the input itself, so that a failure repeats.
void checkDecoderTwins(const Walk& w) {
    uint32_t state = static_cast<uint32_t>(w.size) * 2654435761u;
    for (size_t i = 0; i < w.size && i < 64; i++) state = state * 31 + w.data[i];
    std::vector<int> sizes;
    for (int i = 0; i < 8; i++) {
        state = state * 1664525u + 1013904223u;
        const int spans[] = {1, 8, 300, 5000};
        sizes.push_back(1 + static_cast<int>((state >> 8) % static_cast<uint32_t>(spans[(state >> 30) & 3])));
    }
    for (const ImageData& image : w.images) {
        if (image.minCodeSize > 8) continue;  // the fast path takes code sizes up to 8
        MemorySource source{w.data, static_cast<int32_t>(image.offset), static_cast<int32_t>(w.size)};
        if (!lzw_twins::compare(source, image.minCodeSize, sizes, image.pixels + 2).empty()) __builtin_trap();
        checkAgainstReference(w, image, source);
    }
}

void checkRoundTrip(const PaletteImage* base) {
    static std::vector<uint8_t> written;
    static OutputStream out;
    written.clear();
    initOutputStream(&out, appendBytes, &written);
    writeAnimation(base, &out);
    flushStream(&out);
    PaletteImage* again = readTracked(written.data(), written.size());
    if (!again) __builtin_trap();
    int bits = bitsPerPixel(base->colorCount);
    int mask = bits >= 1 && bits <= 8 ? (1 << bits) - 1 : 255;
    const PaletteImage* a = base;
    const PaletteImage* b = again;
    for (; a && b; a = a->next, b = b->next) {
        if (a->width != b->width || a->height != b->height || a->left != b->left || a->top != b->top ||
            a->delay != b->delay)
            __builtin_trap();
        for (int x = 0; x < a->width; x++)
            for (int y = 0; y < a->height; y++)
                if ((a->pixels[x][y] & mask) != b->pixels[x][y]) __builtin_trap();
    }
    if (a || b) __builtin_trap();
    releaseChain(again);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    installHooks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Walk walk;
    if (size > 1 << 20 || !framesFit(walk, data, size)) return -1;
    PaletteImage* base = readTracked(data, size);
    PaletteImage* made = static_cast<PaletteImage*>(firstBlock);
    if (base) checkRoundTrip(base);
    releaseChain(made);
    checkDecoderTwins(walk);
    return 0;
}
