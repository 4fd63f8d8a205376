// Test support for the GIF writer: a standard GIF LZW decoder written
// plainly, that also reports every code with its width, and the lengths of
// the data sub-blocks.
#pragma once

#include <cstdint>
#include <vector>

#include "gif/gif_format.h"
#include "tests/gif_writer/memory_sink.h"
#include "tests/gif_writer/reference_encoder.h"

namespace writer_test {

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
    std::vector<int> prefix(lzwTableSize, -1), suffix(lzwTableSize, 0), first(lzwTableSize, 0);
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
            if (next < lzwTableSize) {
                prefix[next] = previous;
                suffix[next] = first[code];
                first[next] = first[previous];
                ++next;
            }
        } else if (code == next && next < lzwTableSize) {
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
        if (next == (1 << width) && width < lzwMaxCodeBits) ++width;
    }
    return result;
}

}  // namespace writer_test
