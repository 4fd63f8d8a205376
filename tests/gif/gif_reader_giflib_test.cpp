// Streams written by giflib, in the test run, read by our reader and by
// giflib's own decoder: both must see the same frames.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "gif/gif_format.h"
#include "templates/embedded_templates.h"
#include "tests/gif/giflib_peer.h"
#include "tests/support/giflib_memory.h"

namespace {

// Each test describes images as PeerImage values, giflibEncode turns them into a byte stream with
// giflib's encoder, and expectSameAsGiflib compares the two decoders on it. Pixels come from a
// seeded random generator or a smooth wave, so a failing case repeats exactly. reblockImageData
// rewrites a finished stream with smaller sub-blocks, a layout giflib's encoder does not choose
// itself. The last two tests skip the encoder and use embedded templates and a hand-built stream.
struct PeerImage {
    int left = 0, top = 0, width = 1, height = 1;
    int depth = 8;            // palette of 2^depth entries, pixels below that
    bool interlaced = false;
    bool localTable = false;
    int delay = -1;           // -1: no control extension
    // Palette index, or -1 for none. It reaches the stream only when delay is 0 or more, since
    // both travel in the control extension.
    int transparent = -1;
    std::vector<int> pixels;  // as shown, row by row
};

// Entry i of a table of the given depth; seed tells tables apart.
ColorMapObject* makeTable(int depth, int seed) {
    std::vector<GifColorType> colors(static_cast<size_t>(1) << depth);
    for (size_t i = 0; i < colors.size(); i++)
        colors[i] = {static_cast<GifByteType>(i * 7 + seed), static_cast<GifByteType>(255 - i),
                     static_cast<GifByteType>(i * seed)};
    // giflib copies the colors, so the vector may die here; the caller frees the map. The entry
    // count has to be a power of two, which the shift guarantees.
    return GifMakeMapObject(static_cast<int>(colors.size()), colors.data());
}

Bytes giflibEncode(const std::vector<PeerImage>& images, int globalDepth, int loop = -1) {
    Bytes out;
    int error = 0;
    GifFileType* gif = giflib_memory::openOutput(&out, &error);
    EXPECT_NE(gif, nullptr);
    // Must come before the screen descriptor, because that call writes the version stamp, and
    // extensions belong to GIF89a.
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = globalDepth > 0 ? makeTable(globalDepth, 3) : nullptr;
    EGifPutScreenDesc(gif, 64, 64, 8, 0, global);
    if (loop >= 0) {
        // Sub-block id 1, then the count with its low byte first: loop 5 becomes {1, 5, 0}.
        GifByteType looping[3] = {1, static_cast<GifByteType>(loop & 0xFF), static_cast<GifByteType>(loop >> 8)};
        EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
        EGifPutExtensionBlock(gif, gifApplicationIdentifierLength, gifLoopingIdentifier);
        EGifPutExtensionBlock(gif, 3, looping);
        EGifPutExtensionTrailer(gif);
    }
    // Starts past the global table's seed 3 and grows with each local table, so a reader that
    // picks the wrong table shows wrong colors.
    int seed = 5;
    for (const PeerImage& image : images) {
        if (image.delay >= 0) {
            // Flags, delay low byte, delay high byte, transparent index. A delay of 300 is stored
            // as 44, 1. The index byte is 0 when unused, and the flag bit tells that apart from a
            // real index 0.
            GifByteType control[4] = {static_cast<GifByteType>(image.transparent >= 0 ? 1 : 0),
                                      static_cast<GifByteType>(image.delay & 0xFF),
                                      static_cast<GifByteType>(image.delay >> 8),
                                      static_cast<GifByteType>(image.transparent >= 0 ? image.transparent : 0)};
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
        }
        ColorMapObject* local = image.localTable ? makeTable(image.depth, seed++) : nullptr;
        // giflib takes the code size from the local table or else the global one, so with
        // globalDepth 0 each image needs localTable set.
        EXPECT_EQ(EGifPutImageDesc(gif, image.left, image.top, image.width, image.height, image.interlaced, local),
                  GIF_OK);
        std::vector<GifPixelType> line(static_cast<size_t>(image.width));
        // giflib only records the interlace flag and writes rows as they arrive, so they must be
        // fed in pass order: a height of 5 goes 0, 4, 2, 1, 3.
        for (int y : storedRowOrder(image.height, image.interlaced)) {
            for (int x = 0; x < image.width; x++)
                line[static_cast<size_t>(x)] = static_cast<GifPixelType>(image.pixels[static_cast<size_t>(y * image.width + x)]);
            EXPECT_EQ(EGifPutLine(gif, line.data(), image.width), GIF_OK);
        }
        if (local) GifFreeMapObject(local);
        // giflib drops its copy of a local table unfreed when the next image
        // has none.
        if (gif->Image.ColorMap) {
            // Clearing the pointer matters as much as freeing: EGifCloseFile would otherwise free
            // the same table again.
            GifFreeMapObject(gif->Image.ColorMap);
            gif->Image.ColorMap = nullptr;
        }
    }
    // Closing writes the trailer and releases gif, so out is complete only after this call.
    EGifCloseFile(gif, &error);
    if (global) GifFreeMapObject(global);
    return out;
}

// Random pixels below 2^depth; smooth ones make long strings.
std::vector<int> randomPixels(int width, int height, int depth, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<int> pixels(static_cast<size_t>(width * height));
    // Keeps the top bits of a 32-bit draw: depth 3 shifts by 29 and leaves 0 to 7.
    for (int& p : pixels) p = static_cast<int>(random() >> (32 - depth));
    return pixels;
}

std::vector<int> smoothPixels(int width, int height, int depth) {
    std::vector<int> pixels;
    int top = (1 << depth) - 1;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            // The waves keep v within 0 to 1, so the rounded result stays within 0 to top. Pixel
            // (0, 0) has v = 0.75, which at depth 8 gives 191.
            double v = 0.5 + 0.25 * std::sin(x * 0.05) + 0.25 * std::cos(y * 0.031 + x * 0.01);
            pixels.push_back(static_cast<int>(v * top + 0.5));
        }
    return pixels;
}

PeerImage image(int width, int height, int depth, std::vector<int> pixels) {
    PeerImage i;
    i.width = width;
    i.height = height;
    i.depth = depth;
    i.pixels = std::move(pixels);
    return i;
}

// The same stream with its image data cut into sub-blocks of blockSize
// bytes; everything else is copied as it stands.
Bytes reblockImageData(const Bytes& in, size_t blockSize) {
    // Expects a well-formed stream: lengths are followed as they stand, without checks against the
    // end of the input.
    const size_t screenEnd = gifHeaderLength + gifScreenDescriptorLength;
    const int screenFlags = in[gifHeaderLength + gifScreenPackedOffset];
    Bytes out(in.begin(), in.begin() + screenEnd);
    size_t at = screenEnd;
    if (screenFlags & gifColorTableFlag) {
        size_t table = 3u * static_cast<size_t>(gifColorTableEntries(screenFlags));
        out.insert(out.end(), in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + table));
        at += table;
    }
    // Starts on a length byte and leaves at just past the terminator. With data set, it joins the
    // payloads without their length bytes; with null, it copies the blocks unchanged to out.
    auto copySubBlocks = [&](Bytes* data) {
        while (in[at] != gifBlockTerminator) {
            size_t n = in[at];
            if (data) data->insert(data->end(), in.begin() + static_cast<long>(at + 1), in.begin() + static_cast<long>(at + 1 + n));
            else out.insert(out.end(), in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + 1 + n));
            at += 1 + n;
        }
        at++;
        if (!data) out.push_back(gifBlockTerminator);
    };
    while (at < in.size() && in[at] != gifTrailer) {
        if (in[at] == gifExtensionIntroducer) {
            // Introducer and label only; whatever follows in an extension is already a chain of
            // sub-blocks.
            out.insert(out.end(), in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + 2));
            at += 2;
            copySubBlocks(nullptr);
            continue;
        }
        // Separator, descriptor, local table, LZW minimum code size.
        const int imageFlags = in[at + 1 + gifImagePackedOffset];
        const size_t localTable =
            (imageFlags & gifColorTableFlag) ? 3u * static_cast<size_t>(gifColorTableEntries(imageFlags)) : 0;
        size_t head = 1 + gifImageDescriptorLength + localTable + 1;
        out.insert(out.end(), in.begin() + static_cast<long>(at), in.begin() + static_cast<long>(at + head));
        at += head;
        // LZW codes run on across sub-block borders, so the joined payload can be cut anywhere
        // without changing a code.
        Bytes data;
        copySubBlocks(&data);
        append(out, subBlocks(data, blockSize));
    }
    out.push_back(gifTrailer);
    return out;
}

}  // namespace

TEST(GiflibStreams, EveryDepth) {
    for (int depth = 1; depth <= 8; depth++) {
        SCOPED_TRACE(depth);
        expectSameAsGiflib(giflibEncode({image(37, 23, depth, randomPixels(37, 23, depth, depth))}, depth));
        expectSameAsGiflib(giflibEncode({image(64, 64, depth, smoothPixels(64, 64, depth))}, depth));
    }
}

TEST(GiflibStreams, Interlaced) {
    // Interlace passes start at rows 0, 4, 2 and 1, so heights 1 to 4 leave at least one pass
    // empty; 5 is the first to fill all four, and 9 gives the first pass a second row.
    for (int height : {1, 2, 3, 4, 5, 7, 8, 9, 20, 33}) {
        SCOPED_TRACE(height);
        PeerImage i = image(13, height, 4, randomPixels(13, height, 4, static_cast<unsigned>(height)));
        i.interlaced = true;
        expectSameAsGiflib(giflibEncode({i}, 4));
    }
}

TEST(GiflibStreams, LocalTablesAndPlacement) {
    std::vector<PeerImage> images;
    for (int depth : {8, 1, 3, 6, 2}) {
        PeerImage i = image(10 + depth, 20 - depth, depth, randomPixels(10 + depth, 20 - depth, depth, 40u + depth));
        i.localTable = true;
        i.left = depth * 3;
        i.top = 7 - depth / 2;
        i.interlaced = depth % 2 == 1;
        images.push_back(i);
    }
    expectSameAsGiflib(giflibEncode(images, 0));
    // Same images again, now with a global table that each local table must override.
    expectSameAsGiflib(giflibEncode(images, 5));
}

TEST(GiflibStreams, TransparencyDelaysAndLoop) {
    std::vector<PeerImage> images;
    int transparent[] = {-1, 3, -1, 12, -1};
    // Paired with transparent by index. Frame 3 has delay 0 and still gets a control extension,
    // while 300 needs the high delay byte.
    int delays[] = {-1, 25, 7, 0, 300};
    for (int k = 0; k < 5; k++) {
        PeerImage i = image(9, 9, 4, randomPixels(9, 9, 4, 70u + k));
        i.transparent = transparent[k];
        i.delay = delays[k];
        images.push_back(i);
    }
    // A value the stream does not hold, so the check below cannot pass on a leftover count.
    loopCount = -7;
    Bytes stream = giflibEncode(images, 4, 5);
    expectSameAsGiflib(stream);
    EXPECT_EQ(loopCount, 5);
}

TEST(GiflibStreams, ManyFrames) {
    std::vector<PeerImage> images;
    for (int k = 0; k < 120; k++) {
        PeerImage i = image(1 + k % 17, 1 + k % 5, 1 + k % 8, {});
        i.pixels = randomPixels(i.width, i.height, i.depth, 100u + k);
        i.localTable = k % 3 == 0;
        i.delay = k % 4 == 0 ? -1 : k;
        // k % 10 == 5 makes k odd, so the index is 1, present even in a two-entry table, and delay
        // is never -1 there.
        i.transparent = k % 10 == 5 ? k % 2 : -1;
        i.left = k;
        images.push_back(i);
    }
    expectSameAsGiflib(giflibEncode(images, 8));
}

TEST(GiflibStreams, LargeFrames) {
    // Random pixels fill the 4096-entry LZW table over and over, forcing clear codes; the smooth
    // frame grows long strings instead.
    expectSameAsGiflib(giflibEncode({image(1024, 600, 8, randomPixels(1024, 600, 8, 1))}, 8));
    expectSameAsGiflib(giflibEncode({image(1024, 1024, 8, smoothPixels(1024, 1024, 8))}, 8));
}

TEST(GiflibStreams, OneByteSubBlocks) {
    std::vector<PeerImage> images;
    for (int depth : {1, 2, 5, 8}) {
        PeerImage i = image(40, 30, depth, randomPixels(40, 30, depth, 9u + depth));
        i.localTable = true;
        i.interlaced = depth == 5;
        images.push_back(i);
    }
    images.push_back(image(200, 100, 8, smoothPixels(200, 100, 8)));
    Bytes stream = giflibEncode(images, 8);
    // At size 1, a 12-bit code spans two or three sub-blocks.
    for (size_t blockSize : {1, 2, 3}) {
        SCOPED_TRACE(blockSize);
        Bytes reblocked = reblockImageData(stream, blockSize);
        // Every sub-block costs a length byte, so a stream that did not grow was not cut up.
        ASSERT_GT(reblocked.size(), stream.size());
        expectSameAsGiflib(reblocked);
    }
}

TEST(GiflibStreams, BadgeTemplates) {
    for (int t = 0; t < embeddedTemplateCount; t++) {
        SCOPED_TRACE(embeddedTemplates[t].fileName);
        expectSameAsGiflib(Bytes(embeddedTemplates[t].data, embeddedTemplates[t].data + embeddedTemplates[t].size));
    }
}

// Image data at LZW minimum code size 0 (clear code 1, end code 2): giflib
// reads the first 1-bit code as the value 0, and so do we.
TEST(GiflibStreams, CodeSizeZero) {
    // Built by hand because giflib's encoder does not go below a minimum code size of 2.
    Bytes stream = gifHead(2);
    append(stream, imageBlock({.width = 1, .height = 1, .minCodeSize = 0}, {1, 0x00, gifBlockTerminator}));
    stream.push_back(gifTrailer);
    expectSameAsGiflib(stream);
}
