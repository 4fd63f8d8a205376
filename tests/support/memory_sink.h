// Test support for the GIF writer: an output stream that collects its bytes
// in memory, the whole stream or one frame's image data written into it,
// and bytes as hex text for readable failures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gif/gif_writer.h"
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

}  // namespace writer_test
