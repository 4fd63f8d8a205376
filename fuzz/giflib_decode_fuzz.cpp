// libFuzzer target: every input is read by our reader and by giflib. Where
// giflib reads the whole stream, ours must give the same frames: their
// number, placement, size, interlace flag, palette and every index, and the
// entries in use, the delays, the transparent index and the loop count.
// Where our rules differ from giflib's on purpose, a check below named for
// the rule recognises the case and says from which frame or which value on
// the two may part; everything before that is still compared.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gif/gif_format.h"
#include "gif/loop_count.h"
#include "tests/support/giflib_memory.h"
#include "tests/support/stored_row_order.h"

namespace {

using namespace fuzz_support;

constexpr size_t never = SIZE_MAX;

// ----- rules on the stream as a whole -----

// Our reader takes GIF87a and GIF89a only; giflib any "GIF" stream.
bool versionOtherThan87aOr89a(const uint8_t* data, size_t size) {
    if (size < gifHeaderLength) return false;
    const void* version = data + gifSignatureLength;
    return std::memcmp(version, gifVersion87a, gifVersionLength) != 0 &&
           std::memcmp(version, gifVersion89a, gifVersionLength) != 0;
}

// Our reader gives none for a stream without an image (as giflib reads it,
// or as ours does after extensionTerminatorTakenAsData).
bool streamWithoutImage(size_t images) { return images == 0; }

// A sub-block cut by the end of the data ends the stream, and our reader
// then gives none; so does a stream that ends without its trailer. Our
// reader meets such an end where giflib does not only as it reads the
// stream after extensionTerminatorTakenAsData.
bool cutSubBlockEndsTheStream(const Walk& ours) { return ours.metCut || !ours.metTrailer; }

// What giflib's extensions mean to our reader, which reads them into one
// carried buffer: from which frame on the frames, and the delays and
// transparency, may differ on purpose, and whether the loop count may.
struct ExtensionRules {
    size_t framesFrom = never;
    size_t timingFrom = never;
    bool loopCountDiffers = false;
    int loopCount = 0;  // giflib's view: the last looping extension's count
};

bool identifierIsLooping(const std::vector<uint8_t>& block) {
    return block.size() == gifApplicationIdentifierLength &&
           std::memcmp(block.data(), gifLoopingIdentifier, gifApplicationIdentifierLength) == 0;
}

// A control or application extension reads its first sub-block (and an
// application extension whose identifier is not the looping one by our
// rule, its second) as data before it skips the rest: when that sub-block
// is the extension's terminator, the skip goes on into the blocks after it.
bool extensionTerminatorTakenAsData(const giflib_memory::Extension& e, const uint8_t* buffer) {
    if (e.label != gifGraphicControlLabel && e.label != gifApplicationLabel) return false;
    if (e.blocks.empty()) return true;
    return e.label == gifApplicationLabel && !looping(buffer) && e.blocks.size() < 2;
}

// A control block shorter than 4 bytes: the delay and transparency come
// partly from bytes an earlier extension left in the buffer.
bool shortControlBlockReadsCarriedBytes(const giflib_memory::Extension& e) {
    return e.label == gifGraphicControlLabel && e.blocks[0].size() < 4;
}

// Our loop count comes from the last application extension, whatever its
// identifier (compared from the buffer's second byte), from its second
// sub-block; giflib's view here is the last looping extension's count.
bool loopCountFromLastApplicationExtension(const giflib_memory::Extension& e, const uint8_t* buffer) {
    if (e.label != gifApplicationLabel) return false;
    if (looping(buffer)) return true;
    const std::vector<uint8_t>& data = e.blocks[1];
    return !identifierIsLooping(e.blocks[0]) || data.size() < 3 || data[0] != gifLoopingSubBlockId;
}

ExtensionRules extensionRules(const giflib_memory::Stream& peer) {
    ExtensionRules rules;
    uint8_t buffer[256] = {};
    auto into = [&](const std::vector<uint8_t>& block) {
        if (!block.empty()) std::memcpy(buffer, block.data(), block.size());
    };
    for (const giflib_memory::Extension& e : peer.extensions) {
        if (!e.blocks.empty()) into(e.blocks[0]);
        if (extensionTerminatorTakenAsData(e, buffer)) {
            rules.framesFrom = e.framesBefore;
            if (e.framesBefore < rules.timingFrom) rules.timingFrom = e.framesBefore;
            rules.loopCountDiffers = true;
            break;
        }
        if (shortControlBlockReadsCarriedBytes(e) && e.framesBefore < rules.timingFrom)
            rules.timingFrom = e.framesBefore;
        if (e.label == gifApplicationLabel) {
            if (loopCountFromLastApplicationExtension(e, buffer))
                rules.loopCountDiffers = true;
            else
                rules.loopCount = e.blocks[1][1] | (e.blocks[1][2] << 8);
        }
        for (size_t b = 1; b < e.blocks.size(); b++) into(e.blocks[b]);
    }
    return rules;
}

// ----- rules on the image data -----

// The image's data sub-blocks from offset on, joined.
std::vector<uint8_t> imageData(const uint8_t* data, size_t size, size_t offset) {
    std::vector<uint8_t> bytes;
    while (offset < size && data[offset] != 0) {
        size_t n = data[offset++];
        if (size - offset < n) break;
        bytes.insert(bytes.end(), data + offset, data + offset + n);
        offset += n;
    }
    return bytes;
}

// A code above the entry being defined: ours pushes the first value of the
// previous string and goes on with the previous code, giflib takes other
// values and defines the entry otherwise.
bool codeAboveEntryBeingDefined(int code, int next) { return code > next; }

// At code sizes 0 and 1 the width grows only when an entry is defined, so
// the code after the first value after a start or a clear code (whatever
// it is, a clear code too) is narrower than giflib reads it: giflib widens
// after that first code.
bool smallCodeSizeGrowsOnlyWithAnEntry(int minCodeSize, int codesSinceClear) {
    return minCodeSize <= 1 && codesSinceClear == 1;
}

// Walks the image's codes by our rules up to the first code at which ours
// and giflib's part on purpose (the two checks above), and gives the index
// of the first value that code makes, or count when no such code comes
// before count values.
size_t firstValueReadByOtherRules(const std::vector<uint8_t>& bytes, int minCodeSize, size_t count) {
    if (minCodeSize > 8) return count;  // giflib reads no such image
    const int clear = 1 << minCodeSize;
    // The length of each entry's string is all the walk needs.
    static uint16_t length[lzwTableSize];
    for (int i = 0; i < clear; i++) length[i] = 1;
    const size_t bits = 8 * bytes.size();
    size_t position = 0;
    int width = 0, limit = 0, next = 0, codesSinceClear = 0, previous = 0;
    auto restart = [&] {
        width = minCodeSize + 1;
        limit = 2 * clear;
        next = clear + 2;
        codesSinceClear = 0;
    };
    restart();
    size_t produced = 0;
    while (produced < count) {
        if (smallCodeSizeGrowsOnlyWithAnEntry(minCodeSize, codesSinceClear)) return produced;
        if (position + static_cast<size_t>(width) > bits) return count;
        int code = 0;
        for (int i = 0; i < width; i++, position++)
            code |= ((bytes[position >> 3] >> (position & 7)) & 1) << i;
        if (code == clear) {
            restart();
            continue;
        }
        if (code == clear + 1) return count;
        if (codesSinceClear++ == 0) {
            if (code > clear) return count;  // ours ends the image here, giflib fails
            previous = code;
            produced++;
            continue;
        }
        if (codeAboveEntryBeingDefined(code, next)) return produced;
        produced += code == next ? length[previous] + 1u : length[code];
        if (next < lzwTableSize) {
            length[next] = static_cast<uint16_t>(length[previous] + 1);
            next++;
            if (next >= limit && limit < lzwTableSize) {
                limit *= 2;
                width++;
            }
        }
        previous = code;
    }
    return count;
}

// A frame of width or height 0 keeps the descriptor's values and has no
// pixels; the values its data holds are taken and mark entries in use.
bool zeroSizeFrameKeepsTheDescriptor(const giflib_memory::Frame& frame) {
    return frame.width == 0 || frame.height == 0;
}

// An entry beyond the table the stream defines reads black: checked, not
// excused.
void entryBeyondDefinedPaletteReadsBlack(const PaletteImage* ours, int entry) {
    if (ours->red[entry] != 0 || ours->green[entry] != 0 || ours->blue[entry] != 0) __builtin_trap();
}

void compareFrame(const PaletteImage* ours, const giflib_memory::Frame& peer, const uint8_t* data, size_t size,
                  const ImageData& image, bool isBase) {
    if (ours->left != peer.left || ours->top != peer.top || ours->width != peer.width ||
        ours->height != peer.height || ours->interlace != (peer.interlaced ? 1 : 0))
        __builtin_trap();
    for (int i = 0; i < 256; i++) {
        if (i >= peer.paletteEntries) {
            entryBeyondDefinedPaletteReadsBlack(ours, i);
            continue;
        }
        const uint8_t* rgb = peer.palette.data() + 3 * i;
        if (ours->red[i] != rgb[0] || ours->green[i] != rgb[1] || ours->blue[i] != rgb[2]) __builtin_trap();
    }
    if (zeroSizeFrameKeepsTheDescriptor(peer)) return;
    const size_t count = peer.pixels.size();
    const size_t same = firstValueReadByOtherRules(imageData(data, size, image.offset), image.minCodeSize, count);
    const std::vector<int> rows = storedRowOrder(peer.height, peer.interlaced);
    const size_t width = static_cast<size_t>(peer.width);
    // The entries in use: exactly those of the pixels where every value is
    // compared; at least those of the values compared where not.
    bool used[256] = {};
    for (size_t k = 0; k < same; k++) {
        if (ours->pixels[k % width][rows[k / width]] != peer.pixels[k]) __builtin_trap();
        used[peer.pixels[k]] = true;
    }
    int highest = 255;
    while (highest >= 0 && !used[highest]) highest--;
    for (int i = 0; i < 256; i++) {
        if (used[i] && ours->freeColor[i] != 0) __builtin_trap();
        if (same == count && !used[i] && ours->freeColor[i] != 1) __builtin_trap();
    }
    if (isBase && (same == count ? ours->colorCount != highest + 1 : ours->colorCount < highest + 1))
        __builtin_trap();
}

// giflib's delay and transparent index of each frame: the control
// extension before it, the transparent index carried on to later frames
// until another control extension flags one.
void compareTiming(const PaletteImage* base, const giflib_memory::Stream& peer, size_t frames) {
    size_t next = 0;
    int carried = -1;
    const PaletteImage* frame = base;
    for (size_t i = 0; i < frames && frame; i++, frame = frame->next) {
        int delay = 0;
        for (; next < peer.extensions.size() && peer.extensions[next].framesBefore <= i; next++) {
            const giflib_memory::Extension& e = peer.extensions[next];
            if (e.label != gifGraphicControlLabel) continue;
            const std::vector<uint8_t>& b = e.blocks[0];
            delay = b[1] | (b[2] << 8);
            if (b[0] & gifTransparencyFlag) carried = b[3];
        }
        if (frame->delay != delay || frame->transparent != carried) __builtin_trap();
    }
}

void compareWithGiflib(const PaletteImage* base, const giflib_memory::Stream& peer, const Walk& walk,
                       const uint8_t* data, size_t size) {
    if (versionOtherThan87aOr89a(data, size)) {
        if (base) __builtin_trap();
        return;
    }
    const ExtensionRules rules = extensionRules(peer);
    if (!base) {
        if (streamWithoutImage(peer.frames.size())) return;
        if (rules.framesFrom != never && (cutSubBlockEndsTheStream(walk) || streamWithoutImage(walk.images.size())))
            return;
        __builtin_trap();
    }
    size_t ourFrames = 0;
    for (const PaletteImage* f = base; f; f = f->next) ourFrames++;
    size_t frames = peer.frames.size();
    if (rules.framesFrom == never) {
        if (ourFrames != frames) __builtin_trap();
    } else if (rules.framesFrom < frames) {
        frames = rules.framesFrom;
    }
    if (ourFrames < frames || walk.images.size() < frames) __builtin_trap();
    const PaletteImage* f = base;
    for (size_t i = 0; i < frames; i++, f = f->next)
        compareFrame(f, peer.frames[i], data, size, walk.images[i], i == 0);
    compareTiming(base, peer, frames < rules.timingFrom ? frames : rules.timingFrom);
    if (!rules.loopCountDiffers && loopCount != rules.loopCount) __builtin_trap();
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
    const giflib_memory::Stream peer = giflib_memory::readStream(data, size, pixelBudget);
    if (peer.whole) compareWithGiflib(base, peer, walk, data, size);
    releaseChain(made);
    return 0;
}
