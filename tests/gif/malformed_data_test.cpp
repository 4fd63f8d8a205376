// Malformed or unusual data that the reader and decompressor handle soundly.
#include <gtest/gtest.h>

#include <random>

#include "gif/gif_reader.h"
#include "gif/lzw_decompressor.h"
#include "tests/support/gif_bytes.h"

namespace {

std::vector<int> valuesOf(const Bytes& blocks, int minCodeSize, MemorySource* source, size_t limit = 100000) {
    *source = sourceOver(blocks);
    lzwStart(minCodeSize);
    return drainValues(source, limit);
}

Bytes gifWith(const std::vector<Bytes>& blocks, int globalEntries = 256) {
    Bytes out = gifHead(globalEntries);
    for (const Bytes& b : blocks) append(out, b);
    return out;
}

Bytes tinyImage() { return encodedImage({.width = 2, .height = 1}, {1, 2}); }

}  // namespace

// Sub-blocks shorter than a code are joined like longer ones, at every
// code size and also in whole streams.
TEST(ShortSubBlocks, DecodeLikeLongOnes) {
    std::mt19937 random(5);
    std::vector<int> values(5000);
    for (int& v : values) v = static_cast<int>(random() % 256) / (1 + static_cast<int>(random() % 4));
    for (int minCodeSize : {1, 2, 8, 11}) {
        std::vector<int> fitting = values;
        for (int& v : fitting) v &= (1 << minCodeSize) - 1;
        Bytes data = lzwEncode(fitting, minCodeSize);
        for (size_t blockSize : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << "code size " << minCodeSize << ", blocks of " << blockSize);
            MemorySource source{};
            std::vector<int> got = valuesOf(subBlocks(data, blockSize), minCodeSize, &source);
            ASSERT_EQ(got.size(), fitting.size() + 1);
            EXPECT_EQ(std::vector<int>(got.begin(), got.end() - 1), fitting);
            EXPECT_EQ(got.back(), -2);
            EXPECT_EQ(source.position, source.size);
        }
    }
    ImageLayout layout{.width = 100, .height = 50};
    Bytes ones = gifWith({encodedImage(layout, values, 1), {gifTrailer}});
    Bytes full = gifWith({encodedImage(layout, values, 255), {gifTrailer}});
    PaletteImage* a = readBytesAsGif(ones);
    PaletteImage* b = readBytesAsGif(full);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(shownPixels(a), shownPixels(b));
    EXPECT_EQ(shownPixels(a), values);
    releaseChain(a);
    releaseChain(b);
}

// Data that ends at once, or with empty and 1-byte blocks in any mix, keeps
// every read inside the code buffer (the sanitizer build checks).
TEST(ShortSubBlocks, RandomBlockingNeverOverruns) {
    std::mt19937 random(9);
    for (int round = 0; round < 300; round++) {
        Bytes blocks;
        int count = static_cast<int>(random() % 40);
        for (int i = 0; i < count; i++) {
            int n = static_cast<int>(random() % 4) == 0 ? 255 : static_cast<int>(random() % 3) + 1;
            blocks.push_back(static_cast<uint8_t>(n));
            for (int j = 0; j < n; j++) blocks.push_back(static_cast<uint8_t>(random()));
        }
        if (random() % 2) blocks.push_back(0);
        MemorySource source{};
        std::vector<int> got = valuesOf(blocks, 1 + static_cast<int>(random() % 11), &source, 1 << 24);
        EXPECT_LT(got.back(), 0);
        EXPECT_LE(source.position, source.size);
    }
}

// clear, 65, then 259 (above the entry being defined) makes entry 259 its
// own prefix; the next 259 is a chain that never reaches a root.
TEST(ValueStack, EndlessChainIsCorruptData) {
    Bytes data = packCodes({{256, 9}, {65, 9}, {259, 9}, {259, 9}, {259, 9}, {66, 9}, {257, 9}});
    MemorySource source{};
    EXPECT_EQ(valuesOf(subBlocks(data), 8, &source), (std::vector<int>{65, 65, 65, 0, 0, 65, -1}));
    EXPECT_EQ(lzwNext(&source), -1);
    // In an image, the pixels after it stay 0 and the next image is read.
    Bytes bytes = gifWith({imageBlock({.width = 4, .height = 3}, subBlocks(data)), tinyImage(), {gifTrailer}});
    PaletteImage* base = readBytesAsGif(bytes);
    ASSERT_EQ(frameCount(base), 2);
    EXPECT_EQ(shownPixels(base), (std::vector<int>{65, 65, 65, 0, 0, 65, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(shownPixels(base->next), (std::vector<int>{1, 2}));
    releaseChain(base);
}

TEST(MinimumCodeSize, UnrepresentableSizesGiveBlankFrames) {
    for (int size : {12, 13, 200, 255}) {
        SCOPED_TRACE(size);
        Bytes data = subBlocks(packCodes({{1, 12}, {2, 12}, {3, 12}, {4, 12}}));
        MemorySource source = sourceOver(data);
        lzwStart(size);
        EXPECT_EQ(lzwNext(&source), -1);
        EXPECT_EQ(source.position, 0);  // nothing read
        PaletteImage* base = readBytesAsGif(
            gifWith({imageBlock({.width = 2, .height = 2, .minCodeSize = size}, data), tinyImage(), {gifTrailer}}));
        ASSERT_EQ(frameCount(base), 2);
        EXPECT_EQ(shownPixels(base), (std::vector<int>{0, 0, 0, 0}));
        for (int i = 0; i < 256; i++) ASSERT_EQ(base->freeColor[i], 1) << i;
        EXPECT_EQ(shownPixels(base->next), (std::vector<int>{1, 2}));
        releaseChain(base);
    }
}

// With code sizes 9 to 11 a value may name no palette entry: decoding of
// the frame ends there, and nothing past freeColor[255] is touched (which
// would land in transparent, interlace and next).
TEST(MinimumCodeSize, ValuesAbovePaletteEndTheFrame) {
    struct Case {
        int minCodeSize;
        std::vector<int> values;
        std::vector<int> shown;
        std::vector<int> used;
    } cases[] = {
        {9, {1, 2, 256, 4, 5, 6}, {1, 2, 0, 0, 0, 0}, {1, 2}},
        {10, {255, 511, 3, 3, 3, 3}, {255, 0, 0, 0, 0, 0}, {255}},
        {11, {7, 7, 7, 7, 7, 2047}, {7, 7, 7, 7, 7, 0}, {7}},
        {9, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minCodeSize);
        Bytes bytes = gifWith({encodedImage({.width = 3, .height = 2, .minCodeSize = c.minCodeSize}, c.values),
                               tinyImage(), {gifTrailer}});
        PaletteImage* base = readBytesAsGif(bytes);
        ASSERT_EQ(frameCount(base), 2);
        EXPECT_EQ(shownPixels(base), c.shown);
        EXPECT_EQ(base->transparent, -1);
        EXPECT_EQ(base->interlace, 0);
        std::vector<int> used;
        for (int i = 0; i < 256; i++)
            if (!base->freeColor[i]) used.push_back(i);
        EXPECT_EQ(used, c.used);
        EXPECT_EQ(shownPixels(base->next), (std::vector<int>{1, 2}));
        releaseChain(base);
    }
}

TEST(FirstCode, MustBeARoot) {
    struct Case {
        const char* name;
        std::vector<WideCode> codes;
        std::vector<int> values;
    } cases[] = {
        {"end code first", {{256, 9}, {257, 9}, {65, 9}}, {-2}},
        {"end code first, no clear", {{257, 9}, {65, 9}}, {-2}},
        {"entry code first", {{256, 9}, {258, 9}, {65, 9}}, {-1}},
        {"undefined high code first", {{300, 9}, {65, 9}}, {-1}},
        {"end code after a clear", {{256, 9}, {65, 9}, {256, 9}, {257, 9}, {66, 9}}, {65, -2}},
        {"entry code after a clear", {{256, 9}, {65, 9}, {66, 9}, {256, 9}, {258, 9}, {66, 9}}, {65, 66, -1}},
        {"root after two clears", {{256, 9}, {65, 9}, {256, 9}, {256, 9}, {66, 9}, {257, 9}}, {65, 66, -2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySource source{};
        EXPECT_EQ(valuesOf(subBlocks(packCodes(c.codes)), 8, &source), c.values);
    }
}

// The image needs 1 value; its data holds many more, then sub-blocks that
// look like an image and a trailer. They belong to the image and are skipped.
TEST(LeftoverImageData, IsNeverReadAsBlocks) {
    Bytes codes = lzwEncode(countingValues(40, 50), 8);
    codes.resize(codes.size() - 2);  // drop the end code
    Bytes data = subBlocks(codes, 255, false);
    append(data, {10, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0});
    append(data, {3, 0x21, 0x3B, 0x2C, 0});
    Bytes bytes = gifWith({imageBlock({.width = 1, .height = 1}, data), tinyImage(), {gifTrailer}});
    PaletteImage* base = readBytesAsGif(bytes);
    ASSERT_EQ(frameCount(base), 2);
    EXPECT_EQ(shownPixels(base), std::vector<int>{0});
    EXPECT_EQ(shownPixels(base->next), (std::vector<int>{1, 2}));
    releaseChain(base);
}

// When the extra request has fetched the terminator already, the next byte
// is the next block.
TEST(LeftoverImageData, TerminatorAlreadyRead) {
    Bytes data = subBlocks(packCodes({{256, 9}, {65, 9}, {66, 9}}));
    ASSERT_EQ(data.size(), 6u);
    Bytes bytes = gifWith({imageBlock({.width = 2, .height = 1}, data), tinyImage(), {gifTrailer}});
    PaletteImage* base = readBytesAsGif(bytes);
    ASSERT_EQ(frameCount(base), 2);
    EXPECT_EQ(shownPixels(base), (std::vector<int>{65, 66}));
    EXPECT_EQ(shownPixels(base->next), (std::vector<int>{1, 2}));
    releaseChain(base);
}

// Fill the stack with a pattern so that an unset colour table would show.
[[gnu::noinline]] static void dirtyStack() {
    volatile uint8_t junk[16384];
    for (size_t i = 0; i < sizeof junk; i++) junk[i] = 0xA5;
}

TEST(UndefinedPaletteEntries, AreBlack) {
    Bytes noGlobal = gifHead(0);
    append(noGlobal, tinyImage());
    append(noGlobal, {gifTrailer});
    Bytes smallGlobal = gifWith({tinyImage(), {gifTrailer}}, 2);
    Bytes locals = gifWith({encodedImage({.width = 1, .height = 1, .localEntries = 256}, {1}),
                            encodedImage({.width = 1, .height = 1, .localEntries = 4}, {1}), {gifTrailer}},
                           0);
    struct Case {
        const char* name;
        Bytes bytes;
        int frame;
        int defined;
    } cases[] = {{"no global table", noGlobal, 0, 0},
                 {"global table of 2", smallGlobal, 0, 2},
                 {"local table of 4 after one of 256", locals, 1, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dirtyStack();
        PaletteImage* base = readBytesAsGif(c.bytes);
        ASSERT_NE(base, nullptr);
        const PaletteImage* f = c.frame ? base->next : base;
        for (int i = c.defined; i < 256; i++) {
            ASSERT_EQ(f->red[i], 0) << i;
            ASSERT_EQ(f->green[i], 0) << i;
            ASSERT_EQ(f->blue[i], 0) << i;
        }
        if (c.defined) {
            EXPECT_NE(f->red[c.defined - 1] + f->green[c.defined - 1], 0);
        }
        releaseChain(base);
    }
}

TEST(AfterTheEndCode, NothingMoreIsRead) {
    Bytes blocks = subBlocks(packCodes({{256, 9}, {65, 9}, {257, 9}, {66, 9}, {67, 9}}));
    size_t end = blocks.size();
    append(blocks, {2, 0x41, 0x42, 0});
    MemorySource source{};
    EXPECT_EQ(valuesOf(blocks, 8, &source), (std::vector<int>{65, -2}));
    for (int i = 0; i < 3; i++) EXPECT_EQ(lzwNext(&source), -2);
    EXPECT_EQ(source.position, static_cast<int32_t>(end));
    // An early end code: the frame's extra request does not eat the next image.
    Bytes bytes = gifWith({encodedImage({.width = 4, .height = 1}, {9}), tinyImage(), {gifTrailer}});
    PaletteImage* base = readBytesAsGif(bytes);
    ASSERT_EQ(frameCount(base), 2);
    EXPECT_EQ(shownPixels(base), (std::vector<int>{9, 0, 0, 0}));
    EXPECT_EQ(shownPixels(base->next), (std::vector<int>{1, 2}));
    releaseChain(base);
}

// A stream cut inside a data sub-block (of an extension or of an image) is
// truncated, even when the cut bytes hold a trailer.
TEST(CutSubBlocks, MakeTheStreamTruncated) {
    struct Case {
        const char* name;
        Bytes tail;
    } cases[] = {
        {"control block", {0x21, 0xF9, 4, 0x3B}},
        {"application identifier", {0x21, 0xFF, 11, 'N', 0x3B}},
        {"application data", {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 0x3B}},
        {"comment", {0x21, 0xFE, 5, 'a', 0x3B, 'b'}},
        {"comment after a block", {0x21, 0xFE, 1, 'a', 9, 0x3B}},
        {"image data", {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 8, 4, 0x00, 0x3B}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PaletteImage* base = readBytesAsGif(gifWith({tinyImage(), c.tail}));
        EXPECT_EQ(base, nullptr);
    }
}
