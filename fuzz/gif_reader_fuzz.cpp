// libFuzzer target: readAnimation over any bytes; what it reads is written
// back with writeAnimation and read again, and must come back with the same
// frames (pixels as the base frame's depth can carry them).
#include <sanitizer/allocator_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gif/gif_reader.h"
#include "gif/gif_writer.h"
#include "gif/output_stream.h"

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
// the base frame's record (createImage obtains the record first, and every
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
    handleExtension(&source, 0xFE, &transparent, &delay);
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

// Walks the blocks the way the reader does (extensions as handleExtension
// reads them, image data up to its terminator) and adds up the frame sizes.
struct Walk {
    const uint8_t* data;
    size_t size;
    size_t at;
    uint8_t buffer[256];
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
    static const char name[] = "NETSCAPE2.0";
    for (int i = 0; i < 11; i++) {
        int c = b[1 + i];
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        int n = name[i] >= 'A' && name[i] <= 'Z' ? name[i] + ('a' - 'A') : name[i];
        if (c != n) return false;
    }
    return true;
}

bool framesFit(const uint8_t* data, size_t size) {
    Walk w{data, size, 0, {}};
    if (!take(w, 13)) return true;
    if ((data[10] & 0x80) && !take(w, 3u * (2u << (data[10] & 7)))) return true;
    uint64_t total = 0;
    while (w.at < w.size) {
        uint8_t block = data[w.at++];
        if (block == 0x3B) break;
        if (block == 0x21) {
            if (w.at >= w.size) break;
            uint8_t label = data[w.at++];
            if ((label == 0xF9 || label == 0xFF) && subBlock(w, true) < 0) break;
            if (label == 0xFF && !looping(w.buffer) && subBlock(w, true) < 0) break;
            int n;
            while ((n = subBlock(w, true)) > 0) {
            }
            if (n < 0) break;
        } else if (block == 0x2C) {
            if (!take(w, 9)) break;
            const uint8_t* d = data + w.at - 9;
            uint64_t width = d[4] | (d[5] << 8), height = d[6] | (d[7] << 8);
            if (width * height > largestFrame) return false;
            total += width * height + width;
            if (total > pixelBudget) return false;
            if ((d[8] & 0x80) && !take(w, 3u * (2u << (d[8] & 7)))) break;
            if (!take(w, 1)) break;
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
    if (size > 1 << 20 || !framesFit(data, size)) return -1;
    PaletteImage* base = readTracked(data, size);
    PaletteImage* made = static_cast<PaletteImage*>(firstBlock);
    if (base) checkRoundTrip(base);
    releaseChain(made);
    return 0;
}
