// What the fuzz targets share: reading a stream with our reader so that
// even a failed decode's frames can be given back, the reset of the state
// that carries from one stream to the next, and the walk that sizes an
// input's frames before anything is decoded.
#pragma once

#include <sanitizer/allocator_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gif/gif_format.h"
#include "gif/gif_reader.h"
#include "image/palette_image.h"

namespace fuzz_support {

// Inputs whose frames would take more than these many pixels are skipped, so
// that the run tests memory safety rather than the allocator. 65,536 pixels
// in all are still enough to fill the code table many times over, and keep
// each run short enough for thousands of inputs a second.
constexpr uint64_t largestFrame = uint64_t{4096} * 4096;
constexpr uint64_t pixelBudget = uint64_t{1} << 16;

// The fuzz targets give every chain back with releaseChain so that memory
// stays flat over millions of inputs; a failed decode gives its frames back
// itself, and the free hook then clears firstBlock, so that the target's
// releaseChain(firstBlock) finds none. The first block allocated while the
// reader runs is the base frame's record (under the sanitizer createImage
// takes every frame from the heap, one block with the record at its start,
// and every successful decode is checked to return that block), and every
// later frame hangs from it through next. Only the fuzzing thread's blocks
// count: libFuzzer's own thread that watches the resident size may allocate
// at any moment, and one of its blocks taken for the base frame would fail
// a good decode.
inline thread_local bool tracking = false;
inline void* firstBlock = nullptr;

inline void onMalloc(const volatile void* block, size_t) {
    if (tracking && !firstBlock) firstBlock = const_cast<void*>(block);
}

inline void onFree(const volatile void* block) {
    if (tracking && block == firstBlock) firstBlock = nullptr;
}

// Called from LLVMFuzzerInitialize.
inline void installHooks() { __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree); }

// Our reader over the bytes, with its state as a new process has it (the
// extension buffer carries bytes from one stream to the next), so that each
// input decodes the same way whatever ran before it. A successful decode's
// chain is left in firstBlock too; a failed one's is given back already.
inline PaletteImage* readTracked(const uint8_t* data, size_t size) {
    resetReaderState();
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

// Walks the blocks the way our reader does (extensions as handleExtension
// reads them, image data up to its terminator), adds up the frame sizes and
// notes where each image's data starts, and how the walk ended: at the
// trailer, or at the end of the data, inside a sub-block or its length byte
// (a cut) or between blocks.
struct Walk {
    const uint8_t* data;
    size_t size;
    size_t at;
    uint8_t buffer[256];
    std::vector<ImageData> images;
    bool metCut;
    bool metTrailer;
};

inline bool take(Walk& w, size_t n) {
    if (w.size - w.at < n) return false;
    w.at += n;
    return true;
}

// One sub-block; extension blocks land in the walk's copy of the reader's
// extension buffer, image data blocks are only passed over.
inline int subBlock(Walk& w, bool intoBuffer) {
    if (w.at >= w.size) {
        w.metCut = true;
        return -1;
    }
    int n = w.data[w.at++];
    if (w.size - w.at < static_cast<size_t>(n)) {
        w.metCut = true;
        return -1;
    }
    if (intoBuffer) std::memcpy(w.buffer, w.data + w.at, static_cast<size_t>(n));
    w.at += static_cast<size_t>(n);
    return n;
}

inline bool looping(const uint8_t* b) {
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
inline bool takeColorTable(Walk& w, int packed) {
    return !(packed & gifColorTableFlag) || take(w, 3u * static_cast<size_t>(gifColorTableEntries(packed)));
}

// Starts a walk over the bytes with the cleared extension buffer of
// readTracked. False when the frames would take too much storage.
inline bool framesFit(Walk& w, const uint8_t* data, size_t size) {
    w.data = data;
    w.size = size;
    w.at = 0;
    std::memset(w.buffer, 0, sizeof w.buffer);
    w.images.clear();
    w.metCut = false;
    w.metTrailer = false;
    if (!take(w, gifHeaderLength + gifScreenDescriptorLength)) return true;
    if (!takeColorTable(w, data[gifHeaderLength + gifScreenPackedOffset])) return true;
    uint64_t total = 0;
    while (w.at < w.size) {
        uint8_t block = data[w.at++];
        if (block == gifTrailer) {
            w.metTrailer = true;
            break;
        }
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

// An output stream's sink that appends to a byte vector.
inline int appendBytes(void* context, const uint8_t* bytes, size_t count) {
    auto* to = static_cast<std::vector<uint8_t>*>(context);
    to->insert(to->end(), bytes, bytes + count);
    return 1;
}

}  // namespace fuzz_support
