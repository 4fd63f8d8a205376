// The LZW compressor's exact bytes, its sub-blocks, the table
// restart, the pixel walk, and the fast compressFrame against a step-by-step
// reference written plainly.
#include <gtest/gtest.h>

#include <random>
#include <utility>

#include "gif/gif_format.h"
#include "gif/lzw_decompressor.h"
#include "gif/lzw_reference.h"
#include "gif/memory_source.h"
#include "tests/support/memory_sink.h"
#include "tests/gif/stream_parser.h"
#include "tests/gif/test_frames.h"

using namespace writer_test;

namespace {

Bytes compressRow(const std::vector<int>& indices, int codeSize) {
    return compressToBytes(makeRow(indices), codeSize, 0);
}

// The values our own decoder reads from image data sub-blocks (the
// terminator added), up to and including the first negative result.
std::vector<int> ourDecoderValues(const Bytes& subBlocks, int codeSize) {
    Bytes blocks = subBlocks;
    blocks.push_back(gifBlockTerminator);
    MemorySource source{blocks.data(), 0, static_cast<int32_t>(blocks.size())};
    lzwStart(codeSize);
    std::vector<int> values;
    for (;;) {
        int v = lzwNext(&source);
        values.push_back(v);
        if (v < 0 || values.size() > (1u << 24)) break;
    }
    return values;
}

std::vector<int> withEnd(std::vector<int> values) {
    values.push_back(lzwEnded);
    return values;
}

// Pixel values of a whole walk, as nextPixel gives them, then the -1.
std::vector<int> walkValues(const PaletteImage* frame, int width, int height, int interlaced) {
    resetEncoder();
    setPixelWalk(width, height, interlaced);
    std::vector<int> values;
    for (;;) {
        int v = nextPixel(frame);
        if (v < 0) break;
        values.push_back(v);
        if (values.size() > 1000000) break;
    }
    EXPECT_EQ(nextPixel(frame), -1);  // and stays -1
    return values;
}

std::vector<int> rowsOfWalk(int height) {
    // One column; pixel (0, y) holds y + 1, so a row outside the frame (read
    // as 0) would show.
    PaletteImage* frame = makeFrame(1, height, [](int, int y) { return y + 1; });
    std::vector<int> rows;
    for (int v : walkValues(frame, 1, height, 1)) rows.push_back(v - 1);
    return rows;
}

}  // namespace

// ----- the exact byte cases -----

TEST(LzwExactBytes, TwoByOneOfIndexZero) {
    const Bytes expected = {0x05, 0x00, 0x01, 0x00, 0x08, 0x08};
    EXPECT_EQ(hex(compressRow({0, 0}, 8)), hex(expected));
    std::vector<LzwCode> codes;
    EXPECT_EQ(lzwReferenceEncode({0, 0}, 8, &codes), expected);
    EXPECT_EQ(codes, (std::vector<LzwCode>{{256, 9}, {0, 9}, {0, 9}, {257, 9}}));
}

TEST(LzwExactBytes, OneByOneOfIndexZero) {
    const Bytes expected = {0x04, 0x00, 0x01, 0x04, 0x04};
    EXPECT_EQ(hex(compressRow({0}, 8)), hex(expected));
    std::vector<LzwCode> codes;
    EXPECT_EQ(lzwReferenceEncode({0}, 8, &codes), expected);
    EXPECT_EQ(codes, (std::vector<LzwCode>{{256, 9}, {0, 9}, {257, 9}}));
}

TEST(LzwExactBytes, FourByOneWithCodeSizeTwo) {
    const Bytes expected = {0x02, 0x0C, 0x5C};
    EXPECT_EQ(hex(compressRow({1, 0, 1, 0}, 2)), hex(expected));
    std::vector<LzwCode> codes;
    EXPECT_EQ(lzwReferenceEncode({1, 0, 1, 0}, 2, &codes), expected);
    // The end code has 4 bits: the width grew after the code written when
    // nextCode had reached 8.
    EXPECT_EQ(codes, (std::vector<LzwCode>{{4, 3}, {1, 3}, {0, 3}, {6, 3}, {5, 4}}));
    LzwReferenceDecoded decoded = lzwReferenceDecode(expected, 2);
    EXPECT_TRUE(decoded.valid && decoded.sawEnd);
    EXPECT_EQ(decoded.pixels, (std::vector<int>{1, 0, 1, 0}));
}

TEST(LzwExactBytes, TenByOneOfIndexFive) {
    const Bytes expected = {0x07, 0x00, 0x0B, 0x08, 0x1C, 0x48, 0x30, 0x20};
    const std::vector<int> row(10, 5);
    EXPECT_EQ(hex(compressRow(row, 8)), hex(expected));
    std::vector<LzwCode> codes;
    EXPECT_EQ(lzwReferenceEncode(row, 8, &codes), expected);
    EXPECT_EQ(codes, (std::vector<LzwCode>{{256, 9}, {5, 9}, {258, 9}, {259, 9}, {260, 9}, {257, 9}}));
}

// Within a probe a slot holding key 0 (pixel 0 after prefix 0) ends the
// search like an empty slot, and the new string is stored over it. Here
// "16 1" takes slot 0, so "0 0" (code 260, first slot 0) is probed to slot
// 5002; "21 157" takes slot 2501, so "5 156" (first slot 2501) probes to
// 5002, finds key 0 there and takes the slot: "0 0" is lost. The last three
// pixels 0 0 0 then go out as 0 and the new "0 0", 266, where a probe that
// went on past key 0 would still find 260 and write 260, 0.
TEST(LzwHashTable, AKeyOfZeroEndsAProbeAndIsWrittenOver) {
    const std::vector<int> row = {16, 1, 0, 0, 21, 157, 5, 156, 0, 0, 0};
    const std::vector<int> expected = {256, 16, 1, 0, 0, 21, 157, 5, 156, 0, 266, 257};
    const Bytes data = compressRow(row, 8);
    const LzwReferenceDecoded read = lzwReferenceDecode(data, 8);
    std::vector<int> codes;
    for (const LzwCode& code : read.codes) codes.push_back(code.value);
    EXPECT_EQ(codes, expected);
    EXPECT_EQ(read.pixels, row);
    EXPECT_EQ(lzwReferenceEncode(row, 8), data);
}

TEST(LzwExactBytes, ThroughWriteFrameTheSameDataFollowsTheCodeSizeByte) {
    // writeFrame puts the minimum code size, the data and the terminator.
    PaletteImage* frame = makeRow(std::vector<int>(10, 5));
    MemoryOut out;
    resetEncoder();
    writeFrame(&out.stream, frame, 0, -1, 8);
    const Bytes expected = {0x2C, 0, 0, 0, 0, 10, 0, 1, 0, 0x00, 0x08,
                            0x07, 0x00, 0x0B, 0x08, 0x1C, 0x48, 0x30, 0x20, 0x00};
    EXPECT_EQ(hex(out.flushed()), hex(expected));
}

// ----- sub-blocks -----

namespace {

// A row of random indices whose data fills exactly `target` bytes, found by
// searching lengths and seeds.
std::vector<int> rowWithDataLength(int target, int codeSize) {
    for (unsigned seed = 1; seed < 400; ++seed) {
        std::mt19937 rng(seed);
        std::vector<int> row;
        std::uniform_int_distribution<int> index(0, (1 << codeSize) - 1);
        for (int n = 1; n < target * 2; ++n) {
            row.push_back(index(rng));
            Bytes data = lzwReferenceEncode(row, codeSize);
            std::vector<int> lengths = subBlockLengths(data);
            int total = 0;
            for (int l : lengths) total += l;
            if (total == target) return row;
            if (total > target) break;
        }
    }
    return {};
}

}  // namespace

TEST(LzwSubBlocks, ExactlyFiveHundredEightBytesGiveTwoFullSubBlocksAndNothingMore) {
    std::vector<int> row = rowWithDataLength(508, 8);
    ASSERT_FALSE(row.empty());
    Bytes data = compressRow(row, 8);
    EXPECT_EQ(subBlockLengths(data), (std::vector<int>{254, 254}));
    EXPECT_EQ(data.size(), 510u);
    EXPECT_EQ(data, lzwReferenceEncode(row, 8));
    EXPECT_EQ(lzwReferenceDecode(data, 8).pixels, row);
}

TEST(LzwSubBlocks, TwoHundredFiftyFourAndTwoHundredFiftyFiveBytes) {
    std::vector<int> row254 = rowWithDataLength(254, 8);
    ASSERT_FALSE(row254.empty());
    EXPECT_EQ(subBlockLengths(compressRow(row254, 8)), (std::vector<int>{254}));
    std::vector<int> row255 = rowWithDataLength(255, 8);
    ASSERT_FALSE(row255.empty());
    EXPECT_EQ(subBlockLengths(compressRow(row255, 8)), (std::vector<int>{254, 1}));
}

TEST(LzwSubBlocks, LongDataIsCutInto254ByteSubBlocksThenTheRemainder) {
    std::mt19937 rng(7);
    PaletteImage* frame = makeFrame(97, 61, [&](int, int) { return static_cast<int>(rng() & 0xFF); });
    Bytes data = compressToBytes(frame, 8, 0);
    std::vector<int> lengths = subBlockLengths(data);
    ASSERT_GT(lengths.size(), 3u);
    for (size_t i = 0; i + 1 < lengths.size(); ++i) EXPECT_EQ(lengths[i], 254) << i;
    EXPECT_GE(lengths.back(), 1);
    EXPECT_LE(lengths.back(), 254);
}

// ----- the table restart -----

TEST(LzwTableRestart, ARandomEightBitFrameFillsTheTableAndRestartsWithATwelveBitClearCode) {
    std::mt19937 rng(12345);
    PaletteImage* frame =
        makeFrame(200, 150, [&](int, int) { return static_cast<int>(rng() & 0xFF); });
    const std::vector<int> pixels = referenceWalk(frame, 200, 150, 0);
    std::vector<LzwCode> codes;
    const Bytes expected = lzwReferenceEncode(pixels, 8, &codes);
    const Bytes data = compressToBytes(frame, 8, 0);
    ASSERT_EQ(data, expected);

    // Codes 258 .. 4095 are assigned by the first 3838 codes after the clear
    // code; the 3839th finds the table full: it goes out in 12 bits, then the
    // clear code 256 in 12 bits, then the next code in 9 bits.
    const size_t restart = 1 + (4096 - 258) + 1;
    ASSERT_GT(codes.size(), restart + 1);
    EXPECT_EQ(codes[0], (LzwCode{256, 9}));
    for (size_t i = 1; i < restart; ++i) ASSERT_NE(codes[i].value, 256) << i;
    EXPECT_EQ(codes[restart - 1].width, 12);
    EXPECT_EQ(codes[restart], (LzwCode{256, 12}));
    EXPECT_EQ(codes[restart + 1].width, 9);
    EXPECT_LT(codes[restart + 1].value, 256);

    // A standard decoder reads the same codes and gives back the pixels.
    LzwReferenceDecoded decoded = lzwReferenceDecode(data, 8);
    EXPECT_TRUE(decoded.valid);
    EXPECT_TRUE(decoded.sawEnd);
    EXPECT_EQ(decoded.pixels, pixels);
    ASSERT_GT(decoded.codes.size(), restart + 1);
    EXPECT_EQ(decoded.codes[restart], (LzwCode{256, 12}));
    EXPECT_EQ(decoded.codes[restart + 1].width, 9);
    int clears = 0;
    for (const LzwCode& c : decoded.codes) clears += c.value == 256;
    EXPECT_GE(clears, 3);  // 30000 random pixels restart the table more than once
}

TEST(LzwTableRestart, WidthsGrowAfterTheCodeWrittenWhenNextCodePassesMaxCode) {
    // Codes 258 .. 511 are assigned at 9 bits; the code written right after
    // 511 was assigned still has 9 bits, every later one 10.
    std::mt19937 rng(99);
    std::vector<int> row;
    for (int i = 0; i < 3000; ++i) row.push_back(static_cast<int>(rng() & 0xFF));
    std::vector<LzwCode> codes;
    lzwReferenceEncode(row, 8, &codes);
    EXPECT_EQ(compressRow(row, 8), lzwReferenceEncode(row, 8));
    // codes[k] (k >= 1) is written while nextCode is 258 + k - 1 (before its
    // own string is assigned), as long as no string was found longer.
    // codes[1 + 254] is written with nextCode 512 > 511: 9 bits, then 10.
    EXPECT_EQ(codes[1 + 253].width, 9);
    EXPECT_EQ(codes[1 + 254].width, 9);
    EXPECT_EQ(codes[1 + 255].width, 10);
}

// ----- the pixel walk -----

TEST(LzwPixelWalk, InterlacedRowOrdersForFewRowsAndForTwenty) {
    EXPECT_EQ(rowsOfWalk(1), (std::vector<int>{0}));
    EXPECT_EQ(rowsOfWalk(2), (std::vector<int>{0, 1}));
    EXPECT_EQ(rowsOfWalk(3), (std::vector<int>{0, 2, 1}));
    EXPECT_EQ(rowsOfWalk(4), (std::vector<int>{0, 2, 1, 3}));
    EXPECT_EQ(rowsOfWalk(5), (std::vector<int>{0, 4, 2, 1, 3}));
    EXPECT_EQ(rowsOfWalk(20), (std::vector<int>{0, 8, 16, 4, 12, 2, 6, 10, 14, 18, 1, 3, 5, 7,
                                                9, 11, 13, 15, 17, 19}));
}

TEST(LzwPixelWalk, InterlacedFramesAreCompressedInThatRowOrder) {
    for (int height : {1, 2, 3, 4, 5, 6, 7, 8, 9, 20, 33}) {
        PaletteImage* frame = makeFrame(3, height, [](int x, int y) { return y * 3 + x; });
        const std::vector<int> pixels = referenceWalk(frame, 3, height, 1);
        const Bytes data = compressToBytes(frame, 8, 1);
        EXPECT_EQ(data, lzwReferenceEncode(pixels, 8)) << height;
        std::vector<int> expected;
        for (int y : referenceRowOrder(height, 1))
            for (int x = 0; x < 3; ++x) expected.push_back(y * 3 + x);
        EXPECT_EQ(lzwReferenceDecode(data, 8).pixels, expected) << height;
    }
}

TEST(LzwPixelWalk, NonInterlacedBadgeFrameIsTakenRowByRowLeftToRight) {
    PaletteImage* rows = makeFrame(111, 58, [](int, int y) { return y; });
    PaletteImage* columns = makeFrame(111, 58, [](int x, int) { return x; });
    std::vector<int> byRow = walkValues(rows, 111, 58, 0);
    std::vector<int> byColumn = walkValues(columns, 111, 58, 0);
    ASSERT_EQ(byRow.size(), 111u * 58u);
    ASSERT_EQ(byColumn.size(), 111u * 58u);
    for (size_t i = 0; i < byRow.size(); ++i) {
        ASSERT_EQ(byRow[i], static_cast<int>(i / 111)) << i;
        ASSERT_EQ(byColumn[i], static_cast<int>(i % 111)) << i;
    }
}

TEST(LzwPixelWalk, NextPixelGivesMinusOneWhenNoPixelIsLeft) {
    PaletteImage* frame = makeFrame(2, 2, [](int x, int y) { return 10 + x + 2 * y; });
    EXPECT_EQ(walkValues(frame, 2, 2, 0), (std::vector<int>{10, 11, 12, 13}));
    resetEncoder();
    EXPECT_EQ(nextPixel(frame), -1);  // pixelsLeft 0 after resetEncoder
}

// compressFrame walks exactly the frame's pixels: afterwards none is left
// (not one too many taken, not one left over), whatever the shape, the pass
// order, and whether the walk matches the frame or goes pixel by pixel.
TEST(LzwPixelWalk, AFrameEndsWithExactlyNoPixelLeft) {
    struct Case {
        int width, height, interlaced;
        int walkWidth, walkHeight;  // the walk set up, the frame's size or not
    } cases[] = {
        {1, 1, 0, 1, 1},     {5, 3, 0, 5, 3},     {111, 58, 0, 111, 58}, {17, 9, 1, 17, 9},
        {1, 40, 1, 1, 40},   {300, 1, 0, 300, 1}, {300, 2, 1, 300, 2},   {6, 4, 0, 3, 5},
        {6, 4, 1, 9, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << (c.interlaced ? " interlaced" : "")
                                        << ", walk " << c.walkWidth << " x " << c.walkHeight);
        PaletteImage* frame = makeFrame(c.width, c.height, [](int x, int y) { return (x * 3 + y) % 7; });
        MemoryOut out;
        resetEncoder();
        setPixelWalk(c.walkWidth, c.walkHeight, c.interlaced);
        ASSERT_EQ(compressFrame(9, &out.stream, frame), 1);
        EXPECT_EQ(walkPixelsLeft(), 0);
        EXPECT_EQ(nextPixel(frame), -1);
    }
}

TEST(LzwPixelWalk, AdvancePixelMovesAlongRowsAndThroughThePasses) {
    PaletteImage* frame = makeFrame(2, 10, [](int x, int y) { return y * 2 + x; });
    resetEncoder();
    setPixelWalk(2, 10, 1);
    EXPECT_EQ(nextPixel(frame), 0);   // (0, 0)
    advancePixel();                   // skips (1, 0)
    EXPECT_EQ(nextPixel(frame), 16);  // (0, 8)
    advancePixel();
    advancePixel();
    advancePixel();                   // (1, 8), then pass 1: (0, 4), (1, 4)
    EXPECT_EQ(nextPixel(frame), 4);   // (0, 2): pass 2
}

TEST(LzwPixelWalk, ALaterFrameStartsAtRowZeroColumnZeroPassZero) {
    PaletteImage* frame = makeFrame(4, 6, [](int x, int y) { return 1 + y * 4 + x; });
    resetEncoder();
    setPixelWalk(4, 6, 1);
    for (int i = 0; i < 9; ++i) nextPixel(frame);
    resetEncoder();
    setPixelWalk(4, 6, 1);
    EXPECT_EQ(nextPixel(frame), 1);
    // And compressFrame after a reset gives the same bytes as the first time.
    Bytes first = compressToBytes(frame, 8, 1);
    Bytes second = compressToBytes(frame, 8, 1);
    EXPECT_EQ(first, second);
}

TEST(LzwPixelWalk, NoRowOutsideTheFrameIsRead) {
    // Pixel values 1..255 everywhere: a 0 in the walk would be a read
    // outside the frame.
    for (int height = 1; height <= 40; ++height) {
        PaletteImage* frame = makeFrame(5, height, [](int x, int y) { return 1 + (y * 5 + x) % 255; });
        for (int interlaced = 0; interlaced < 2; ++interlaced) {
            std::vector<int> values = walkValues(frame, 5, height, interlaced);
            ASSERT_EQ(values.size(), 5u * height);
            for (int v : values) ASSERT_NE(v, 0) << height;
        }
    }
}

// ----- empty walks, wide walks, indices beyond the clear code -----

TEST(LzwEmptyWalk, IsAClearCodeAndAnEndCode) {
    PaletteImage* empty = createImage(0, 5);
    // Code size 8: 256 and 257 in 9 bits each.
    EXPECT_EQ(hex(compressToBytes(empty, 8, 0)), "03 00 03 02");
    // Code size 2: 4 and 5 in 3 bits each.
    EXPECT_EQ(hex(compressToBytes(empty, 2, 0)), "01 2C");
    PaletteImage* flat = createImage(7, 0);
    EXPECT_EQ(hex(compressToBytes(flat, 8, 1)), "03 00 03 02");
    for (int codeSize = 2; codeSize <= 8; ++codeSize) {
        Bytes data = compressToBytes(empty, codeSize, 0);
        EXPECT_EQ(data, lzwReferenceEncode({}, codeSize));
        LzwReferenceDecoded decoded = lzwReferenceDecode(data, codeSize);
        EXPECT_TRUE(decoded.valid);
        EXPECT_TRUE(decoded.sawEnd);
        EXPECT_TRUE(decoded.pixels.empty());
    }
}

TEST(LzwPixelWalk, PixelCountsDoNotOverflowForAnySixteenBitSize) {
    resetEncoder();
    setPixelWalk(65535, 65535, 0);
    EXPECT_EQ(walkPixelsLeft(), int64_t{65535} * 65535);
    setPixelWalk(65535, 1, 1);
    EXPECT_EQ(walkPixelsLeft(), 65535);
    setPixelWalk(40000, 40000, 0);
    EXPECT_EQ(walkPixelsLeft(), int64_t{1600000000});
    setPixelWalk(0, 65535, 0);
    EXPECT_EQ(walkPixelsLeft(), 0);
    setPixelWalk(-3, 4, 0);
    EXPECT_EQ(walkPixelsLeft(), 0);
}

TEST(LzwPixelWalk, AWideWalkOverASmallFrameReadsZeroOutsideIt) {
    // 65535 x 2 walk over a 3 x 2 frame: 131070 pixels, all but 6 of them 0.
    PaletteImage* frame = makeFrame(3, 2, [](int x, int y) { return 7 + x + y; });
    MemoryOut out;
    resetEncoder();
    setPixelWalk(65535, 2, 0);
    compressFrame(9, &out.stream, frame);
    Bytes data = out.flushed();
    std::vector<int> pixels = referenceWalk(frame, 65535, 2, 0);
    EXPECT_EQ(data, lzwReferenceEncode(pixels, 8));
    EXPECT_EQ(lzwReferenceDecode(data, 8).pixels, pixels);
}

TEST(LzwIndices, AtOrAboveTheClearCodeAreWrittenAsTheirLowBits) {
    // compressFrame alone (pixel mask at its start value) keeps codes below
    // the clear code: code size 2 takes indices modulo 4.
    PaletteImage* frame = makeRow({0, 5, 6, 255, 3, 4});
    Bytes data = compressToBytes(frame, 2, 0);
    EXPECT_EQ(data, lzwReferenceEncode({0, 1, 2, 3, 3, 0}, 2));
    EXPECT_EQ(lzwReferenceDecode(data, 2).pixels, (std::vector<int>{0, 1, 2, 3, 3, 0}));
}

// ----- the fast compressFrame against the plain reference encoder -----

TEST(LzwProperty, CompressFrameMatchesTheStepByStepReferenceByteForByte) {
    std::mt19937 rng(2024);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 400; ++round) {
        const int width = uniform(1, round < 20 ? 400 : 90);
        const int height = uniform(1, round < 20 ? 300 : 90);
        const int codeSize = uniform(gifSmallestMinCodeSize, lzwLargestMinCodeSize);
        const int interlaced = uniform(0, 1);
        const int style = uniform(0, 4);
        const int limit = std::min(255, (1 << codeSize) - 1);
        PaletteImage* frame = makeFrame(width, height, [&](int x, int y) {
            switch (style) {
                case 0: return uniform(0, 255);
                case 1: return uniform(0, limit);
                case 2: return ((x / 3) + (y / 5)) & limit;
                case 3: return uniform(0, 9) ? 0 : uniform(0, limit);  // runs of key 0
                default: return (x * y + uniform(0, 1)) & limit;
            }
        });
        // Sometimes a column table changed by hand (two columns trade
        // places), which the compressor reads through the table.
        if (width >= 2 && uniform(0, 4) == 0) std::swap(frame->pixels[0], frame->pixels[width - 1]);
        // Sometimes a walk that does not match the frame.
        int walkWidth = width, walkHeight = height;
        if (uniform(0, 5) == 0) {
            walkWidth = uniform(1, width + 20);
            walkHeight = uniform(1, height + 20);
        }
        MemoryOut out;
        resetEncoder();
        setPixelWalk(walkWidth, walkHeight, interlaced);
        ASSERT_EQ(compressFrame(codeSize + 1, &out.stream, frame), 1);
        const Bytes data = out.flushed();

        const int clearCode = 1 << codeSize;
        const int mask = 0xFF & (clearCode - 1);
        std::vector<int> pixels = referenceWalk(frame, walkWidth, walkHeight, interlaced);
        for (int& p : pixels) p &= mask;
        ASSERT_EQ(hex(data), hex(lzwReferenceEncode(pixels, codeSize)))
            << "round " << round << " " << width << "x" << height << " walk " << walkWidth << "x"
            << walkHeight << " code size " << codeSize << " interlaced " << interlaced
            << " style " << style;
        // Both decoders, the plain one here and our own, read the pixels back
        // at every code size.
        LzwReferenceDecoded decoded = lzwReferenceDecode(data, codeSize);
        ASSERT_TRUE(decoded.valid && decoded.sawEnd) << round;
        ASSERT_EQ(decoded.pixels, pixels) << round;
        ASSERT_EQ(ourDecoderValues(data, codeSize), withEnd(pixels)) << round;
        releaseChain(frame);
    }
}

TEST(LzwProperty, ManyTablesInOneProcessStayIndependent) {
    // Thousands of frames, each emptying the hash table with one fill at its
    // start and at every restart: no frame and no restart may see the keys
    // of a table before it.
    std::mt19937 rng(5);
    PaletteImage* small = makeFrame(3, 2, [&](int, int) { return static_cast<int>(rng() % 3); });
    const Bytes expected = lzwReferenceEncode(referenceWalk(small, 3, 2, 0), 8);
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(compressToBytes(small, 8, 0), expected) << i;
    PaletteImage* noisy = makeFrame(300, 200, [&](int, int) { return static_cast<int>(rng() & 0xFF); });
    const Bytes noisyExpected = lzwReferenceEncode(referenceWalk(noisy, 300, 200, 0), 8);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(compressToBytes(noisy, 8, 0), noisyExpected);
}

// ----- the range of code sizes -----

TEST(LzwCodeSizes, CompressFrameWritesNothingForSizesItCannotWrite) {
    // Code size 1 (initialBits 2) is outside the format, and decoders
    // disagree on where its codes widen; above 11 the clear code leaves no
    // room in the table.
    PaletteImage* frame = makeRow({0, 1, 1, 0, 1});
    for (int initialBits : {-1, 0, 1, 2, 13, 14, 40}) {
        SCOPED_TRACE(initialBits);
        MemoryOut out;
        resetEncoder();
        setPixelWalk(frame->width, frame->height, 0);
        EXPECT_EQ(compressFrame(initialBits, &out.stream, frame), 0);
        EXPECT_TRUE(out.flushed().empty());
        EXPECT_EQ(walkPixelsLeft(), 5);  // the walk is not taken
    }
    for (int codeSize = gifSmallestMinCodeSize; codeSize <= lzwLargestMinCodeSize; ++codeSize) {
        SCOPED_TRACE(codeSize);
        MemoryOut out;
        resetEncoder();
        setPixelWalk(frame->width, frame->height, 0);
        EXPECT_EQ(compressFrame(codeSize + 1, &out.stream, frame), 1);
        EXPECT_EQ(ourDecoderValues(out.flushed(), codeSize), withEnd({0, 1, 1, 0, 1}));
    }
}

TEST(LzwCodeSizes, AtCodeSizeElevenAFullTableKeepsTwelveBitsAndRestarts) {
    // Codes start at 12 bits, the full width: the table fills from 2050 to
    // 4095 without widening, the clear code goes out in 12 bits, and the
    // next code has 12 bits again.
    std::mt19937 rng(11);
    PaletteImage* frame = makeFrame(120, 100, [&](int, int) { return static_cast<int>(rng() & 0xFF); });
    const std::vector<int> pixels = referenceWalk(frame, 120, 100, 0);
    const Bytes data = compressToBytes(frame, 11, 0);
    std::vector<LzwCode> codes;
    ASSERT_EQ(data, lzwReferenceEncode(pixels, 11, &codes));
    const int clearCode = 2048;
    const size_t restart = 1 + (lzwTableSize - (clearCode + 2)) + 1;
    ASSERT_GT(codes.size(), restart + 1);
    for (const LzwCode& c : codes) ASSERT_EQ(c.width, 12) << c.value;
    EXPECT_EQ(codes[0].value, clearCode);
    for (size_t i = 1; i < restart; ++i) ASSERT_NE(codes[i].value, clearCode) << i;
    EXPECT_EQ(codes[restart].value, clearCode);
    LzwReferenceDecoded decoded = lzwReferenceDecode(data, 11);
    ASSERT_TRUE(decoded.valid && decoded.sawEnd);
    EXPECT_EQ(decoded.codes, codes);
    EXPECT_EQ(decoded.pixels, pixels);
    EXPECT_EQ(ourDecoderValues(data, 11), withEnd(pixels));
}
