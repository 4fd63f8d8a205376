// libFuzzer target: readAnimation over any bytes; what it reads is written
// back with writeAnimation and read again, and must come back with the same
// frames (pixels as the base frame's depth can carry them). The data of
// every image of the input is also decoded by the decompressor's fast path
// and by its plain twin, which must agree (tests/support/lzw_twins.h), and
// wherever the plain reference decoder (gif/lzw_reference.h) finds the data
// well formed up to an end code, both give exactly its values.
#include <sanitizer/allocator_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gif/gif_format.h"
#include "gif/gif_reader.h"
#include "gif/gif_writer.h"
#include "gif/lzw_reference.h"
#include "gif/output_stream.h"
#include "tests/support/lzw_twins.h"

namespace {

// Inputs whose frames would take more than these many pixels are skipped, so
// that the run tests memory safety rather than the allocator. 65,536 pixels
// in all are still enough to fill the code table many times over, and keep
// each run short enough for thousands of inputs a second.
constexpr uint64_t largestFrame = uint64_t{4096} * 4096;
constexpr uint64_t pixelBudget = uint64_t{1} << 16;

// The reader keeps its frames, even those of a failed decode, and the fuzz
// target gives every chain back with releaseChain so that memory stays
// flat over millions of inputs. A failed decode returns no chain, so the
// target finds it here: the first block allocated while the reader runs is
// the base frame's record (under the sanitizer createImage takes every frame
// from the heap, one block with the record at its start, and every
// successful decode is checked to return that block), and every later frame
// hangs from it through next.
bool tracking = false;
void* firstBlock = nullptr;

void onMalloc(const volatile void* block, size_t) {
    if (tracking && !firstBlock) firstBlock = const_cast<void*>(block);
}

void onFree(const volatile void* block) {
    if (tracking && block == firstBlock) firstBlock = nullptr;
}

// The extension buffer carries bytes from one stream to the next; a comment
// of 12 zero bytes sets the part that is ever looked at, so that each input
// decodes the same way whatever ran before it.
void resetExtensionBuffer() {
    static const uint8_t zeroComment[] = {12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    MemorySource source{zeroComment, 0, sizeof zeroComment};
    int transparent = -1, delay = 0;
    handleExtension(&source, gifCommentLabel, &transparent, &delay);
}

PaletteImage* readTracked(const uint8_t* data, size_t size) {
    resetExtensionBuffer();
    MemorySource source{data, 0, static_cast<int32_t>(size)};
    firstBlock = nullptr;
    tracking = true;
    PaletteImage* base = readAnimation(&source);
    tracking = false;
    if (base && base != firstBlock) __builtin_trap();
    return base;
}

// One image's data as the walk finds it: where it starts (after the LZW
// minimum code size), the code size, and the frame's pixels.
struct ImageData {
    size_t offset;
    int minCodeSize;
    uint64_t pixels;
};

// Walks the blocks the way the reader does (extensions as handleExtension
// reads them, image data up to its terminator), adds up the frame sizes and
// notes where each image's data starts.
struct Walk {
    const uint8_t* data;
    size_t size;
    size_t at;
    uint8_t buffer[256];
    std::vector<ImageData> images;
};

bool take(Walk& w, size_t n) {
    if (w.size - w.at < n) return false;
    w.at += n;
    return true;
}

// One sub-block; extension blocks land in the walk's copy of the reader's
// extension buffer, image data blocks are only passed over.
int subBlock(Walk& w, bool intoBuffer) {
    if (w.at >= w.size) return -1;
    int n = w.data[w.at++];
    if (w.size - w.at < static_cast<size_t>(n)) return -1;
    if (intoBuffer) std::memcpy(w.buffer, w.data + w.at, static_cast<size_t>(n));
    w.at += static_cast<size_t>(n);
    return n;
}

bool looping(const uint8_t* b) {
    for (int i = 0; i < gifApplicationIdentifierLength; i++) {
        int c = b[1 + i];
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        int n = gifLoopingIdentifier[i];
        if (n >= 'A' && n <= 'Z') n += 'a' - 'A';
        if (c != n) return false;
    }
    return true;
}

// A colour table announced by a packed byte, passed over.
bool takeColorTable(Walk& w, int packed) {
    return !(packed & gifColorTableFlag) || take(w, 3u * static_cast<size_t>(gifColorTableEntries(packed)));
}

bool framesFit(Walk& w) {
    const uint8_t* data = w.data;
    if (!take(w, gifHeaderLength + gifScreenDescriptorLength)) return true;
    if (!takeColorTable(w, data[gifHeaderLength + gifScreenPackedOffset])) return true;
    uint64_t total = 0;
    while (w.at < w.size) {
        uint8_t block = data[w.at++];
        if (block == gifTrailer) break;
        if (block == gifExtensionIntroducer) {
            if (w.at >= w.size) break;
            uint8_t label = data[w.at++];
            if ((label == gifGraphicControlLabel || label == gifApplicationLabel) && subBlock(w, true) < 0) break;
            if (label == gifApplicationLabel && !looping(w.buffer) && subBlock(w, true) < 0) break;
            int n;
            while ((n = subBlock(w, true)) > 0) {
            }
            if (n < 0) break;
        } else if (block == gifImageSeparator) {
            if (!take(w, gifImageDescriptorLength)) break;
            const uint8_t* d = data + w.at - gifImageDescriptorLength;
            uint64_t width = d[4] | (d[5] << 8), height = d[6] | (d[7] << 8);
            if (width * height > largestFrame) return false;
            total += width * height + width;
            if (total > pixelBudget) return false;
            if (!takeColorTable(w, d[gifImagePackedOffset])) break;
            if (!take(w, 1)) break;
            w.images.push_back({w.at, data[w.at - 1], width * height});
            int n;
            while ((n = subBlock(w, false)) > 0) {
            }
            if (n < 0) break;
        }
    }
    return true;
}

int appendBytes(void* context, const uint8_t* bytes, size_t count) {
    static_cast<std::vector<uint8_t>*>(context)->insert(static_cast<std::vector<uint8_t>*>(context)->end(), bytes,
                                                         bytes + count);
    return 1;
}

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
    __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Walk walk;
    walk.data = data;
    walk.size = size;
    walk.at = 0;
    std::memset(walk.buffer, 0, sizeof walk.buffer);
    walk.images.clear();
    if (size > 1 << 20 || !framesFit(walk)) return -1;
    PaletteImage* base = readTracked(data, size);
    PaletteImage* made = static_cast<PaletteImage*>(firstBlock);
    if (base) checkRoundTrip(base);
    releaseChain(made);
    checkDecoderTwins(walk);
    return 0;
}
