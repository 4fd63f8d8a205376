// Test support for the GIF writer and LZW compressor: a memory sink, frame
// builders, random frame chains, and two independent references written
// from the algorithm's description (a step-by-step encoder over a list of pixels, and a
// standard GIF LZW decoder that also reports every code with its width).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gif/gif_writer.h"
#include "gif/loop_count.h"
#include "gif/lzw_compressor.h"
#include "gif/output_stream.h"
#include "image/palette_image.h"

namespace writer_test {

using Bytes = std::vector<uint8_t>;

inline int appendToBytes(void* context, const uint8_t* data, size_t count) {
    auto* bytes = static_cast<Bytes*>(context);
    bytes->insert(bytes->end(), data, data + count);
    return 1;
}

// An output stream that appends to a byte vector.
struct MemoryOut {
    Bytes bytes;
    OutputStream stream;
    MemoryOut() { initOutputStream(&stream, appendToBytes, &bytes); }
    MemoryOut(const MemoryOut&) = delete;
    MemoryOut& operator=(const MemoryOut&) = delete;
    const Bytes& flushed() {
        flushStream(&stream);
        return bytes;
    }
};

// The whole stream of writeAnimation, flushed.
inline Bytes writeToBytes(const PaletteImage* base) {
    MemoryOut out;
    writeAnimation(base, &out.stream);
    return out.flushed();
}

// The image data sub-blocks of compressFrame for a frame, with the walk that
// writeFrame would set up (the pixel mask left at its start value).
inline Bytes compressToBytes(const PaletteImage* frame, int codeSize, int interlaced) {
    MemoryOut out;
    resetEncoder();
    setPixelWalk(frame->width, frame->height, interlaced);
    compressFrame(codeSize + 1, &out.stream, frame);
    return out.flushed();
}

// A frame whose pixel (x, y) is value(x, y); the whole palette is set to a
// fixed pattern (entry i = (i, 255 - i, i * 7)).
template <typename F>
PaletteImage* makeFrame(int width, int height, F value) {
    PaletteImage* frame = createImage(width, height);
    if (!frame) return nullptr;
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y) setPixel(frame, x, y, value(x, y));
    for (int i = 0; i < 256; ++i) {
        frame->red[i] = i;
        frame->green[i] = 255 - i;
        frame->blue[i] = (i * 7) & 0xFF;
        frame->freeColor[i] = 0;
    }
    frame->colorCount = 256;
    return frame;
}

inline PaletteImage* makeRow(const std::vector<int>& indices) {
    return makeFrame(static_cast<int>(indices.size()), 1,
                     [&](int x, int) { return indices[static_cast<size_t>(x)]; });
}

// Every frame of a chain made by the tests lives to the end of the test
// program, like the program's own frames; this releases one explicitly where
// a test makes many.
inline void releaseFrame(PaletteImage* frame) {
    if (!frame) return;
    for (int x = 0; x < frame->width; ++x) delete[] frame->pixels[x];
    delete[] frame->pixels;
    delete frame;
}

inline void releaseChain(PaletteImage* base) {
    while (base) {
        PaletteImage* next = base->next;
        releaseFrame(base);
        base = next;
    }
}

// Rows of a walk, in the order the interlace passes give them.
inline std::vector<int> referenceRowOrder(int height, int interlaced) {
    std::vector<int> rows;
    if (!interlaced) {
        for (int y = 0; y < height; ++y) rows.push_back(y);
        return rows;
    }
    const int start[4] = {0, 4, 2, 1};
    const int step[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < height; y += step[pass]) rows.push_back(y);
    return rows;
}

// The pixels of a walk of walkWidth x walkHeight over frame, in writing
// order, read through getPixel (0 outside the frame).
inline std::vector<int> referenceWalk(const PaletteImage* frame, int walkWidth, int walkHeight,
                                      int interlaced) {
    std::vector<int> pixels;
    if (walkWidth <= 0 || walkHeight <= 0) return pixels;
    for (int y : referenceRowOrder(walkHeight, interlaced))
        for (int x = 0; x < walkWidth; ++x) pixels.push_back(getPixel(frame, x, y));
    return pixels;
}

// One code as it went out: its value and its width in bits.
struct Code {
    int value;
    int width;
    bool operator==(const Code& other) const {
        return value == other.value && width == other.width;
    }
};

// compressFrame written again step by step, plainly, over
// a list of pixels in writing order. Produces the data sub-blocks and the
// codes written. An empty list gives a clear code and an end code.
class ReferenceEncoder {
public:
    Bytes data;
    std::vector<Code> codes;

    void encode(const std::vector<int>& pixels, int initialBitsIn) {
        initialBits = initialBitsIn;
        clearPending = 0;
        codeBits = initialBits;
        maxCode = (1 << codeBits) - 1;
        clearCode = 1 << (initialBits - 1);
        endCode = clearCode + 1;
        nextCode = clearCode + 2;
        blockLength = 0;
        bitBuffer = 0;
        bitCount = 0;
        if (pixels.empty()) {
            emit(clearCode);
            emit(endCode);
            return;
        }
        size_t at = 0;
        int prefix = pixels[at++];
        const int hashShift = 4;
        clearTable();
        emit(clearCode);
        while (at < pixels.size()) {
            const int p = pixels[at++];
            const int key = p * 4096 + prefix;
            int slot = (p << hashShift) ^ prefix;
            bool found = false;
            if (hashTable[slot] == key) {
                found = true;
            } else if (hashTable[slot] >= 0) {
                const int displacement = slot == 0 ? 1 : hashSize - slot;
                for (;;) {
                    slot -= displacement;
                    if (slot < 0) slot += hashSize;
                    if (hashTable[slot] == key) {
                        found = true;
                        break;
                    }
                    if (!(hashTable[slot] > 0)) break;
                }
            }
            if (found) {
                prefix = codeTable[slot];
                continue;
            }
            emit(prefix);
            prefix = p;
            if (nextCode < 4096) {
                codeTable[slot] = nextCode++;
                hashTable[slot] = key;
            } else {
                clearTable();
                nextCode = clearCode + 2;
                clearPending = 1;
                emit(clearCode);
            }
        }
        emit(prefix);
        emit(endCode);
    }

private:
    static constexpr int hashSize = 5003;
    std::vector<int> hashTable = std::vector<int>(hashSize, -1);
    std::vector<int> codeTable = std::vector<int>(hashSize, 0);
    int initialBits = 0, clearPending = 0, codeBits = 0, maxCode = 0, clearCode = 0;
    int endCode = 0, nextCode = 0, blockLength = 0, bitCount = 0;
    uint32_t bitBuffer = 0;
    uint8_t block[256] = {};

    void clearTable() { std::fill(hashTable.begin(), hashTable.end(), -1); }

    void addByte(int byte) {
        block[blockLength++] = static_cast<uint8_t>(byte);
        if (blockLength == 254) flush();
    }
    void flush() {
        if (blockLength > 0) {
            data.push_back(static_cast<uint8_t>(blockLength));
            data.insert(data.end(), block, block + blockLength);
            blockLength = 0;
        }
    }
    void emit(int code) {
        codes.push_back({code, codeBits});
        bitBuffer &= (1u << bitCount) - 1;
        bitBuffer |= static_cast<uint32_t>(code) << bitCount;
        bitCount += codeBits;
        while (bitCount >= 8) {
            addByte(static_cast<int>(bitBuffer & 0xFF));
            bitBuffer >>= 8;
            bitCount -= 8;
        }
        if (nextCode > maxCode || clearPending) {
            if (clearPending) {
                codeBits = initialBits;
                maxCode = (1 << initialBits) - 1;
                clearPending = 0;
            } else {
                ++codeBits;
                maxCode = codeBits == 12 ? 4096 : (1 << codeBits) - 1;
            }
        }
        if (code == endCode) {
            while (bitCount > 0) {
                addByte(static_cast<int>(bitBuffer & 0xFF));
                bitBuffer >>= 8;
                bitCount -= 8;
            }
            flush();
        }
    }
};

inline Bytes referenceData(const std::vector<int>& pixels, int codeSize,
                           std::vector<Code>* codes = nullptr) {
    ReferenceEncoder encoder;
    encoder.encode(pixels, codeSize + 1);
    if (codes) *codes = encoder.codes;
    return encoder.data;
}

// The lengths of the data sub-blocks in data (which ends after the last
// sub-block, without the terminator); empty when the structure is broken.
inline std::vector<int> subBlockLengths(const Bytes& data) {
    std::vector<int> lengths;
    size_t at = 0;
    while (at < data.size()) {
        int n = data[at];
        if (n == 0 || at + 1 + n > data.size()) return {};
        lengths.push_back(n);
        at += 1 + static_cast<size_t>(n);
    }
    return lengths;
}

// A standard GIF LZW decoder (the decoder's table runs one entry behind the
// encoder's). Takes the data sub-blocks without the terminator; yields the
// pixels up to the end code, every code read with its width, and whether an
// end code was met with nothing but padding after it.
struct Decoded {
    std::vector<int> pixels;
    std::vector<Code> codes;
    bool sawEnd = false;
    bool valid = true;
};

inline Decoded decodeData(const Bytes& subBlocks, int codeSize) {
    Decoded result;
    Bytes data;
    size_t at = 0;
    while (at < subBlocks.size()) {
        int n = subBlocks[at++];
        if (at + n > subBlocks.size()) {
            result.valid = false;
            return result;
        }
        data.insert(data.end(), subBlocks.begin() + at, subBlocks.begin() + at + n);
        at += n;
    }
    const int clear = 1 << codeSize;
    const int end = clear + 1;
    int width = codeSize + 1;
    int next = clear + 2;
    std::vector<int> prefix(4096, -1), suffix(4096, 0), first(4096, 0);
    for (int i = 0; i < clear; ++i) {
        suffix[i] = i;
        first[i] = i;
    }
    int previous = -1;
    size_t bitPos = 0;
    const size_t totalBits = data.size() * 8;
    auto expand = [&](int code, std::vector<int>& outPixels) {
        std::vector<int> stack;
        while (code >= clear) {
            stack.push_back(suffix[code]);
            code = prefix[code];
        }
        stack.push_back(code);
        for (auto it = stack.rbegin(); it != stack.rend(); ++it) outPixels.push_back(*it);
    };
    while (bitPos + width <= totalBits) {
        int code = 0;
        for (int b = 0; b < width; ++b, ++bitPos)
            if (data[bitPos / 8] >> (bitPos % 8) & 1) code |= 1 << b;
        result.codes.push_back({code, width});
        if (code == clear) {
            width = codeSize + 1;
            next = clear + 2;
            previous = -1;
            continue;
        }
        if (code == end) {
            result.sawEnd = true;
            // Only zero padding of the last byte may follow.
            if (data.size() - (bitPos + 7) / 8 != 0) result.valid = false;
            return result;
        }
        if (previous < 0) {
            if (code >= clear) {
                result.valid = false;
                return result;
            }
            result.pixels.push_back(code);
            previous = code;
            continue;
        }
        if (code < next) {
            expand(code, result.pixels);
            if (next < 4096) {
                prefix[next] = previous;
                suffix[next] = first[code];
                first[next] = first[previous];
                ++next;
            }
        } else if (code == next && next < 4096) {
            prefix[next] = previous;
            suffix[next] = first[previous];
            first[next] = first[previous];
            ++next;
            expand(code, result.pixels);
        } else {
            result.valid = false;
            return result;
        }
        previous = code;
        if (next == (1 << width) && width < 12) ++width;
    }
    return result;
}

// ----- random frame chains -----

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

// The pixel (x, y) of frame as the stream carries it for a base depth.
inline int writtenPixel(const PaletteImage* frame, int x, int y, int bits) {
    return getPixel(frame, x, y) & ((1 << bits) - 1);
}

inline std::string hex(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) text += ' ';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// ----- a strict parser for the shape of stream that the writer makes -----

struct ParsedFrame {
    bool hasControl = false;
    Bytes control;  // the 8 bytes of the graphic control extension
    int packedControl = 0, delay = 0, transparentByte = 0;
    int left = 0, top = 0, width = 0, height = 0, packed = 0, codeSize = 0;
    Bytes data;  // data sub-blocks, without the terminator
};

struct ParsedStream {
    bool ok = false;
    std::string error;
    std::string signature;
    int screenWidth = 0, screenHeight = 0, packed = 0, background = -1, aspect = -1;
    Bytes palette;
    bool hasLoop = false;
    Bytes loopExtension;  // all 19 bytes
    int loop = 0;
    std::vector<ParsedFrame> frames;
};

inline ParsedStream parseStream(const Bytes& s) {
    ParsedStream p;
    size_t at = 0;
    auto fail = [&](const std::string& why) {
        p.ok = false;
        p.error = why + " at offset " + std::to_string(at);
        return p;
    };
    auto need = [&](size_t n) { return at + n <= s.size(); };
    auto word = [&](size_t offset) { return s[offset] | s[offset + 1] << 8; };
    if (!need(13)) return fail("short header");
    p.signature.assign(s.begin(), s.begin() + 6);
    p.screenWidth = word(6);
    p.screenHeight = word(8);
    p.packed = s[10];
    p.background = s[11];
    p.aspect = s[12];
    at = 13;
    if (!(p.packed & 0x80)) return fail("no global palette flag");
    const size_t paletteBytes = 3u << ((p.packed & 7) + 1);
    if (!need(paletteBytes)) return fail("short palette");
    p.palette.assign(s.begin() + at, s.begin() + at + paletteBytes);
    at += paletteBytes;
    if (need(3) && s[at] == 0x21 && s[at + 1] == 0xFF) {
        if (!need(19)) return fail("short loop extension");
        p.hasLoop = true;
        p.loopExtension.assign(s.begin() + at, s.begin() + at + 19);
        p.loop = word(at + 16);
        at += 19;
    }
    for (;;) {
        if (!need(1)) return fail("no trailer");
        if (s[at] == 0x3B) {
            ++at;
            if (at != s.size()) return fail("bytes after the trailer");
            p.ok = true;
            return p;
        }
        ParsedFrame f;
        if (s[at] == 0x21) {
            if (!need(8) || s[at + 1] != 0xF9 || s[at + 2] != 4 || s[at + 7] != 0)
                return fail("bad graphic control extension");
            f.hasControl = true;
            f.control.assign(s.begin() + at, s.begin() + at + 8);
            f.packedControl = s[at + 3];
            f.delay = word(at + 4);
            f.transparentByte = s[at + 6];
            at += 8;
        }
        if (!need(11) || s[at] != 0x2C) return fail("no image separator");
        f.left = word(at + 1);
        f.top = word(at + 3);
        f.width = word(at + 5);
        f.height = word(at + 7);
        f.packed = s[at + 9];
        f.codeSize = s[at + 10];
        at += 11;
        for (;;) {
            if (!need(1)) return fail("image data cut");
            int n = s[at];
            if (n == 0) {
                ++at;
                break;
            }
            if (n > 254) return fail("sub-block longer than 254");
            if (!need(1 + static_cast<size_t>(n))) return fail("sub-block cut");
            f.data.insert(f.data.end(), s.begin() + at, s.begin() + at + 1 + n);
            at += 1 + static_cast<size_t>(n);
        }
        p.frames.push_back(f);
    }
}

}  // namespace writer_test
