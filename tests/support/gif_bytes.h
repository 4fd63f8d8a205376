// Small byte-level builders for GIF test fixtures: a code packer, a plain
// LZW encoder, data sub-blocks and the GIF blocks around them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "gif/gif_format.h"
#include "gif/gif_reader.h"
#include "gif/lzw_decompressor.h"
#include "gif/memory_source.h"

using Bytes = std::vector<uint8_t>;

// Grown by one resize and a copy: the i686 g++ 12 misreads the bounds of a
// range insert into a short vector (a false -Warray-bounds).
inline void append(Bytes& to, const Bytes& more) {
    size_t at = to.size();
    to.resize(at + more.size());
    if (!more.empty()) std::memcpy(to.data() + at, more.data(), more.size());
}

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline MemorySource sourceOver(const Bytes& bytes) {
    return MemorySource{bytes.data(), 0, static_cast<int32_t>(bytes.size())};
}

// Every value lzwNext yields until the first negative one, which ends the
// list (at most limit values).
inline std::vector<int> drainValues(MemorySource* source, size_t limit = 1 << 22) {
    std::vector<int> out;
    while (out.size() < limit) {
        int v = lzwNext(source);
        out.push_back(v);
        if (v < 0) break;
    }
    return out;
}

// Packs codes least significant bit first, as GIF image data does.
struct CodePacker {
    Bytes bytes;
    uint32_t pending = 0;
    int pendingBits = 0;
};

inline void putBits(CodePacker& packer, uint32_t value, int width) {
    packer.pending |= value << packer.pendingBits;
    packer.pendingBits += width;
    while (packer.pendingBits >= 8) {
        packer.bytes.push_back(static_cast<uint8_t>(packer.pending));
        packer.pending >>= 8;
        packer.pendingBits -= 8;
    }
}

inline Bytes finishBits(CodePacker& packer) {
    if (packer.pendingBits > 0) packer.bytes.push_back(static_cast<uint8_t>(packer.pending));
    packer.pending = 0;
    packer.pendingBits = 0;
    return packer.bytes;
}

// Codes with explicit widths: {code, width}.
struct WideCode {
    int code;
    int width;
};

inline Bytes packCodes(const std::vector<WideCode>& codes) {
    CodePacker packer;
    for (const WideCode& c : codes) putBits(packer, static_cast<uint32_t>(c.code), c.width);
    return finishBits(packer);
}

// Data cut into sub-blocks of at most blockSize bytes, then the terminator.
inline Bytes subBlocks(const Bytes& data, size_t blockSize = gifSubBlockCapacity, bool terminator = true) {
    size_t blocks = (data.size() + blockSize - 1) / blockSize;
    Bytes out(data.size() + blocks + (terminator ? 1 : 0), 0);
    size_t to = 0;
    for (size_t at = 0; at < data.size(); at += blockSize) {
        size_t n = data.size() - at < blockSize ? data.size() - at : blockSize;
        out[to++] = static_cast<uint8_t>(n);
        for (size_t i = 0; i < n; i++) out[to++] = data[at + i];
    }
    return out;  // the terminator, if any, is the last 0
}

// A plain GIF LZW encoder: clear code first, end code last. The width of
// each code follows the decoder's view of the table (an entry is defined by
// every code but the first after a clear). With clearWhenFull the table is
// restarted when full, otherwise coding goes on with the full table.
inline Bytes lzwEncode(const std::vector<int>& values, int minCodeSize, bool clearWhenFull = true) {
    const int clear = 1 << minCodeSize;
    CodePacker packer;
    std::unordered_map<int, int> child;  // prefix code * lzwTableSize + value -> code
    int encoderNext = 0, decoderNext = 0, bits = 0, limit = 0;
    bool firstAfterClear = true;
    auto restart = [&] {
        child.clear();
        encoderNext = clear + 2;
        decoderNext = clear + 2;
        bits = minCodeSize + 1;
        limit = 1 << bits;
        firstAfterClear = true;
    };
    auto emit = [&](int code) {
        putBits(packer, static_cast<uint32_t>(code), bits);
        if (code == clear) {
            restart();
            return;
        }
        if (!firstAfterClear && decoderNext < lzwTableSize) {
            decoderNext++;
            if (decoderNext >= limit && limit < lzwTableSize) {
                limit *= 2;
                bits++;
            }
        }
        firstAfterClear = false;
    };
    restart();
    emit(clear);
    int current = -1;
    for (int v : values) {
        if (current < 0) {
            current = v;
            continue;
        }
        auto known = child.find(current * lzwTableSize + v);
        if (known != child.end()) {
            current = known->second;
            continue;
        }
        emit(current);
        if (encoderNext < lzwTableSize) {
            child[current * lzwTableSize + v] = encoderNext++;
        } else if (clearWhenFull) {
            emit(clear);
        }
        current = v;
    }
    if (current >= 0) emit(current);
    putBits(packer, static_cast<uint32_t>(clear + 1), bits);
    return finishBits(packer);
}

// "GIF89a", a 7-byte screen descriptor and, when entries > 0, a global table
// whose entry i is (i, 255 - i, i / 2).
inline Bytes gifHead(int globalEntries, const std::string& version = gifVersion89a) {
    Bytes out = text(gifSignature + version);
    int sizeField = 0;
    while (gifColorTableEntries(sizeField) < globalEntries) sizeField++;
    uint8_t flags = globalEntries > 0 ? static_cast<uint8_t>(gifColorTableFlag | sizeField) : 0;
    append(out, {10, 0, 10, 0, flags, 0, 0});
    for (int i = 0; i < (globalEntries > 0 ? gifColorTableEntries(sizeField) : 0); i++)
        append(out, {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i / 2)});
    return out;
}

struct ImageLayout {
    int left = 0, top = 0, width = 1, height = 1;
    bool interlaced = false;
    int localEntries = 0;   // 0: no local table; entry i is (200, i, 100)
    int minCodeSize = 8;
};

inline void putWordTo(Bytes& out, int value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

// Image descriptor, optional local table, minimum code size, then data
// (already sub-blocked, terminator included).
inline Bytes imageBlock(const ImageLayout& layout, const Bytes& dataBlocks) {
    Bytes out{gifImageSeparator};
    putWordTo(out, layout.left);
    putWordTo(out, layout.top);
    putWordTo(out, layout.width);
    putWordTo(out, layout.height);
    int sizeField = 0;
    while (gifColorTableEntries(sizeField) < layout.localEntries) sizeField++;
    uint8_t flags = static_cast<uint8_t>((layout.interlaced ? gifInterlaceFlag : 0) |
                                         (layout.localEntries > 0 ? gifColorTableFlag | sizeField : 0));
    out.push_back(flags);
    for (int i = 0; i < (layout.localEntries > 0 ? gifColorTableEntries(sizeField) : 0); i++)
        append(out, {200, static_cast<uint8_t>(i), 100});
    out.push_back(static_cast<uint8_t>(layout.minCodeSize));
    append(out, dataBlocks);
    return out;
}

// An image whose pixels (row by row, in stored order) are encoded by lzwEncode.
inline Bytes encodedImage(const ImageLayout& layout, const std::vector<int>& values,
                          size_t blockSize = gifSubBlockCapacity) {
    return imageBlock(layout, subBlocks(lzwEncode(values, layout.minCodeSize), blockSize));
}

inline Bytes graphicControl(int delay, int transparent /* -1: flag clear */) {
    Bytes out{gifExtensionIntroducer, gifGraphicControlLabel, gifGraphicControlLength,
              static_cast<uint8_t>(transparent >= 0 ? gifTransparencyFlag : 0)};
    putWordTo(out, delay);
    out.push_back(static_cast<uint8_t>(transparent >= 0 ? transparent : 255));
    out.push_back(gifBlockTerminator);
    return out;
}

// Application extension: identifier block, then data blocks, terminator.
inline Bytes applicationExtension(const Bytes& identifier, const std::vector<Bytes>& blocks) {
    Bytes out{gifExtensionIntroducer, gifApplicationLabel, static_cast<uint8_t>(identifier.size())};
    append(out, identifier);
    for (const Bytes& b : blocks) {
        out.push_back(static_cast<uint8_t>(b.size()));
        append(out, b);
    }
    out.push_back(gifBlockTerminator);
    return out;
}

inline Bytes loopingExtension(int count) {
    return applicationExtension(text(gifLoopingIdentifier), {{gifLoopingSubBlockId, static_cast<uint8_t>(count & 0xFF),
                                                               static_cast<uint8_t>(count >> 8)}});
}

inline int frameCount(const PaletteImage* base) {
    int n = 0;
    for (; base; base = base->next) n++;
    return n;
}

// The chain decoded from bytes, or none (a failed decode gives back the
// frames it made).
inline PaletteImage* readBytesAsGif(const Bytes& bytes) {
    MemorySource source = sourceOver(bytes);
    return readAnimation(&source);
}

// Where each image's data starts (the byte after its LZW minimum code
// size) and that code size, in stream order, for a well-formed stream.
struct ImageData {
    size_t offset;
    int minCodeSize;
};

inline std::vector<ImageData> imageDataOf(const Bytes& bytes) {
    std::vector<ImageData> images;
    uint8_t scratch[gifSubBlockCapacity];
    MemorySource source = sourceOver(bytes);
    const int screenFlags = bytes[gifHeaderLength + gifScreenPackedOffset];
    source.position = gifHeaderLength + gifScreenDescriptorLength +
                      ((screenFlags & gifColorTableFlag) ? 3 * gifColorTableEntries(screenFlags) : 0);
    while (source.position < source.size && bytes[static_cast<size_t>(source.position)] != gifTrailer) {
        const uint8_t block = bytes[static_cast<size_t>(source.position++)];
        if (block == gifExtensionIntroducer) {
            source.position++;  // the label
        } else if (block == gifImageSeparator) {
            const int imageFlags = bytes[static_cast<size_t>(source.position) + gifImagePackedOffset];
            source.position += gifImageDescriptorLength +
                               ((imageFlags & gifColorTableFlag) ? 3 * gifColorTableEntries(imageFlags) : 0);
            if (source.position >= source.size) break;
            const int minCodeSize = bytes[static_cast<size_t>(source.position++)];
            images.push_back({static_cast<size_t>(source.position), minCodeSize});
        } else {
            continue;
        }
        skipSubBlocks(&source, scratch);
    }
    return images;
}

// The frame's pixels row by row, as they are shown.
inline std::vector<int> shownPixels(const PaletteImage* frame) {
    std::vector<int> out;
    for (int y = 0; y < frame->height; y++)
        for (int x = 0; x < frame->width; x++) out.push_back(frame->pixels[x][y]);
    return out;
}

inline std::vector<int> countingValues(int n, int modulo = 256) {
    std::vector<int> values(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) values[static_cast<size_t>(i)] = i % modulo;
    return values;
}
