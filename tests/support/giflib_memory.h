// giflib (Debian's libgif) over bytes in memory, for the tests, fuzz targets
// and benchmarks that hold our codec against it: the read callback that
// DGifOpen takes over a buffer, the write callback that EGifOpen takes into
// a byte vector, and a stream as giflib's record and line decoder reads it:
// the frames, and the blocks around them.
#pragma once

#include <gif_lib.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace giflib_memory {

// The bytes giflib reads, and how far it has read them.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at;
};

inline int readInput(GifFileType* gif, GifByteType* to, int n) {
    auto* input = static_cast<Input*>(gif->UserData);
    size_t left = input->size - input->at;
    size_t count = static_cast<size_t>(n) < left ? static_cast<size_t>(n) : left;
    std::memcpy(to, input->data + input->at, count);
    input->at += count;
    return static_cast<int>(count);
}

// A giflib decoder over the input, which must outlive it; null when giflib
// refuses the header.
inline GifFileType* openInput(Input* input, int* error) { return DGifOpen(input, readInput, error); }

inline int appendOutput(GifFileType* gif, const GifByteType* bytes, int n) {
    auto* to = static_cast<std::vector<uint8_t>*>(gif->UserData);
    to->insert(to->end(), bytes, bytes + n);
    return n;
}

// A giflib encoder that appends what it writes to the vector.
inline GifFileType* openOutput(std::vector<uint8_t>* to, int* error) { return EGifOpen(to, appendOutput, error); }

struct Frame {
    int left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    int minCodeSize = 0;
    int paletteEntries = 0;        // entries of the table in force; 0 for none
    std::vector<uint8_t> palette;  // r, g, b of each of them
    std::vector<uint8_t> pixels;   // in stream order: rows as the data gives them
};

// One extension as giflib reads it: its label and its sub-blocks, the
// terminator not included.
struct Extension {
    int label = 0;
    std::vector<std::vector<uint8_t>> blocks;
    size_t framesBefore = 0;  // images read before it
};

struct Stream {
    bool whole = false;  // giflib read every block up to the trailer
    int screenWidth = 0, screenHeight = 0;
    int globalEntries = 0;
    std::vector<uint8_t> globalPalette;
    std::vector<Frame> frames;
    std::vector<Extension> extensions;
};

inline void copyTable(const ColorMapObject* map, int* entries, std::vector<uint8_t>* palette) {
    *entries = map ? map->ColorCount : 0;
    palette->clear();
    for (int i = 0; map && i < map->ColorCount; i++)
        palette->insert(palette->end(), {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
}

// Reads one image's data: every line of a frame with pixels, or, for a
// frame of width or height 0, its data sub-blocks passed over.
inline bool readPixels(GifFileType* gif, Frame* frame) {
    const size_t count = static_cast<size_t>(frame->width) * static_cast<size_t>(frame->height);
    if (count == 0) {
        int codeSize = 0;
        GifByteType* block = nullptr;
        if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) return false;
        frame->minCodeSize = codeSize;
        while (block)
            if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return false;
        return true;
    }
    frame->pixels.assign(count, 0);
    for (int row = 0; row < frame->height; row++)
        if (DGifGetLine(gif, frame->pixels.data() + static_cast<size_t>(row) * frame->width, frame->width) ==
            GIF_ERROR)
            return false;
    return true;
}

// The stream as giflib reads it, block by block. Stops, with the stream not
// read whole, once the frames would hold more than pixelBudget pixels in all.
inline Stream readStream(const uint8_t* data, size_t size, uint64_t pixelBudget) {
    Stream out;
    uint64_t pixels = 0;
    Input input{data, size, 0};
    int error = 0;
    GifFileType* gif = openInput(&input, &error);
    if (!gif) return out;
    out.screenWidth = gif->SWidth;
    out.screenHeight = gif->SHeight;
    copyTable(gif->SColorMap, &out.globalEntries, &out.globalPalette);
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) break;
        if (type == TERMINATE_RECORD_TYPE) {
            out.whole = true;
            break;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            Extension extension;
            extension.framesBefore = out.frames.size();
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &extension.label, &block) == GIF_ERROR) break;
            bool failed = false;
            while (block) {
                extension.blocks.emplace_back(block + 1, block + 1 + block[0]);
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
                    failed = true;
                    break;
                }
            }
            if (failed) break;
            out.extensions.push_back(extension);
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR) break;
        Frame frame;
        const GifImageDesc& d = gif->Image;
        pixels += static_cast<uint64_t>(d.Width) * static_cast<uint64_t>(d.Height);
        if (pixels > pixelBudget) break;
        frame.left = d.Left;
        frame.top = d.Top;
        frame.width = d.Width;
        frame.height = d.Height;
        frame.interlaced = d.Interlace;
        copyTable(d.ColorMap ? d.ColorMap : gif->SColorMap, &frame.paletteEntries, &frame.palette);
        bool read = readPixels(gif, &frame);
        // giflib keeps a copy of each local table with the image and would
        // lose this one when the next image brings its own.
        if (gif->Image.ColorMap) {
            GifFreeMapObject(gif->Image.ColorMap);
            gif->Image.ColorMap = nullptr;
        }
        if (!read) break;
        out.frames.push_back(std::move(frame));
    }
    DGifCloseFile(gif, &error);
    return out;
}

}  // namespace giflib_memory
