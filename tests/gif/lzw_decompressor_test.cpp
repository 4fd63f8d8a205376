#include <gtest/gtest.h>

#include <random>

#include "gif/lzw_decompressor.h"
#include "tests/support/gif_bytes.h"

namespace {

std::vector<int> decodeAll(const Bytes& blocks, int minCodeSize) {
    MemorySource source = sourceOver(blocks);
    lzwStart(minCodeSize);
    return drainValues(&source);
}

std::vector<int> withEnd(std::vector<int> values, int end) {
    values.push_back(end);
    return values;
}

}  // namespace

TEST(LzwNext, StringsFromTheTable) {
    // clear, 65, 66, 258 ("AB"), end
    Bytes data = packCodes({{256, 9}, {65, 9}, {66, 9}, {258, 9}, {257, 9}});
    EXPECT_EQ(decodeAll(subBlocks(data), 8), (std::vector<int>{65, 66, 65, 66, -2}));
}

TEST(LzwNext, CodeThatNamesTheEntryBeingDefined) {
    Bytes data = packCodes({{256, 9}, {65, 9}, {258, 9}, {257, 9}});
    EXPECT_EQ(decodeAll(subBlocks(data), 8), (std::vector<int>{65, 65, 65, -2}));
}

TEST(LzwNext, RepeatedClearCodesAreSkipped) {
    // At the start and in the middle; the table restarts at the second one,
    // so 258 after it is again the entry being defined.
    Bytes data = packCodes({{256, 9}, {256, 9}, {65, 9}, {66, 9}, {256, 9}, {256, 9},
                            {67, 9}, {258, 9}, {257, 9}});
    EXPECT_EQ(decodeAll(subBlocks(data), 8), (std::vector<int>{65, 66, 67, 67, 67, -2}));
}

TEST(LzwNext, DataMayStartWithoutClearCode) {
    Bytes data = packCodes({{7, 4}, {10, 4}, {9, 4}});
    EXPECT_EQ(decodeAll(subBlocks(data), 3), (std::vector<int>{7, 7, 7, -2}));
}

// Codes crossing sub-block boundaries read as one byte string, whatever the
// block length (1-byte blocks included, shorter than a 9..12-bit code).
TEST(LzwNext, SubBlockLengthsDoNotMatter) {
    std::mt19937 random(7);
    for (int minCodeSize : {2, 5, 8}) {
        std::vector<int> values(6000);
        for (int& v : values) v = static_cast<int>(random() % (1u << minCodeSize)) / (1 + static_cast<int>(random() % 3));
        Bytes data = lzwEncode(values, minCodeSize);
        for (size_t blockSize : {1, 2, 3, 7, 64, 254, 255}) {
            SCOPED_TRACE(testing::Message() << "code size " << minCodeSize << ", blocks of " << blockSize);
            Bytes blocks = subBlocks(data, blockSize);
            blocks.push_back(0x3B);
            MemorySource source = sourceOver(blocks);
            lzwStart(minCodeSize);
            EXPECT_EQ(drainValues(&source), withEnd(values, -2));
            // The end code read the rest up to and including the terminator.
            EXPECT_EQ(source.position, static_cast<int32_t>(blocks.size()) - 1);
        }
    }
}

TEST(LzwNext, FullTableWithoutClearKeepsTwelveBits) {
    std::mt19937 random(11);
    std::vector<int> values(60000);
    for (int& v : values) v = static_cast<int>(random() % 200);
    Bytes deferred = lzwEncode(values, 8, false);
    Bytes restarted = lzwEncode(values, 8, true);
    ASSERT_NE(deferred, restarted);  // the table did fill up
    EXPECT_EQ(decodeAll(subBlocks(deferred), 8), withEnd(values, -2));
    EXPECT_EQ(decodeAll(subBlocks(restarted), 8), withEnd(values, -2));
}

TEST(LzwNext, EveryMinimumCodeSize) {
    std::mt19937 random(3);
    for (int minCodeSize = 1; minCodeSize <= 11; minCodeSize++) {
        SCOPED_TRACE(minCodeSize);
        std::vector<int> values(9000);
        for (int& v : values) v = static_cast<int>(random() % (1u << minCodeSize)) & (random() % 2 ? 3 : 0x7FF);
        EXPECT_EQ(decodeAll(subBlocks(lzwEncode(values, minCodeSize)), minCodeSize), withEnd(values, -2));
    }
}

// Code size 0: clear code 1, end code 2, codes from 1 bit wide. The width
// grows once per entry defined, the first time at the entry defined by the
// second code (3, then 2 bits), the second time at the next one (4, then 3
// bits): clear, 0, 0, 3 ("0 0"), 5 (the entry being defined, "0 0 0"), end.
TEST(LzwNext, CodeSizeZeroFollowsTheSameRules) {
    Bytes data = packCodes({{1, 1}, {0, 1}, {0, 1}, {3, 2}, {5, 3}, {2, 3}});
    EXPECT_EQ(decodeAll(subBlocks(data), 0), (std::vector<int>{0, 0, 0, 0, 0, 0, 0, -2}));
}

// Code size 1: clear code 2, end code 3, codes from 2 bits wide. As at
// size 0 the width grows only when an entry is defined, so the code after
// the first value is still 2 bits wide (a reader that widens after the
// first code takes 3 here): clear, 1, 0, 4 ("1 0", 3 bits from here), end.
TEST(LzwNext, CodeSizeOneWidensOnlyWithAnEntry) {
    Bytes data = packCodes({{2, 2}, {1, 2}, {0, 2}, {4, 3}, {3, 3}});
    EXPECT_EQ(decodeAll(subBlocks(data), 1), (std::vector<int>{1, 0, 1, 0, -2}));
}

// Data without end code, as in the templates: the request after the last
// pixel fetches the terminator and yields a code made of the 6 leftover bits
// (010101) over the stale byte 2 of the code buffer (the first data byte,
// 0x41, of which 3 bits are taken): 21 + 1 * 64 = 85.
TEST(LzwNext, DataWithoutEndCodeFetchesTheTerminator) {
    CodePacker packer;
    putBits(packer, 65, 9);
    putBits(packer, 66, 9);
    putBits(packer, 0x15, 5);
    Bytes blocks = subBlocks(finishBits(packer));
    ASSERT_EQ(blocks.size(), 5u);
    blocks.push_back(0x2C);
    MemorySource source = sourceOver(blocks);
    lzwStart(8);
    EXPECT_EQ(lzwNext(&source), 65);
    EXPECT_EQ(lzwNext(&source), 66);
    EXPECT_EQ(source.position, 4);
    EXPECT_EQ(lzwNext(&source), 85);
    EXPECT_EQ(source.position, 5);  // just after the terminator
    EXPECT_EQ(lzwNext(&source), -1);
    EXPECT_EQ(lzwNext(&source), -1);
    EXPECT_EQ(source.position, 5);
}

// Data without end code whose last code ends exactly at the last bit of
// the data: that code is taken after the terminator has been fetched, so the
// request after it has no data left and returns -1. (Were the terminator
// fetched only then, that request would read the stale bits of the code
// buffer, here the first code, 5, once more.)
TEST(LzwNext, CodeEndingAtTheEndOfTheDataFetchesTheTerminatorFirst) {
    // Four 6-bit codes fill 3 bytes exactly.
    Bytes blocks = subBlocks(packCodes({{5, 6}, {6, 6}, {7, 6}, {8, 6}}));
    ASSERT_EQ(blocks.size(), 5u);
    blocks.push_back(0x2C);
    MemorySource source = sourceOver(blocks);
    lzwStart(5);
    EXPECT_EQ(lzwNext(&source), 5);
    EXPECT_EQ(lzwNext(&source), 6);
    EXPECT_EQ(lzwNext(&source), 7);
    EXPECT_EQ(source.position, 4);
    EXPECT_EQ(lzwNext(&source), 8);
    EXPECT_EQ(source.position, 5);  // the terminator is read with the last code
    EXPECT_EQ(lzwNext(&source), -1);
    EXPECT_EQ(source.position, 5);
}

TEST(LzwNext, EndCodeReadsThePastRemainingBlocks) {
    Bytes codes = packCodes({{256, 9}, {65, 9}, {257, 9}});
    Bytes blocks = subBlocks(codes);
    blocks.pop_back();  // the terminator comes after two more blocks
    append(blocks, {2, 0x2C, 0x3B, 1, 0x21, 0});
    blocks.push_back(0x3B);
    MemorySource source = sourceOver(blocks);
    lzwStart(8);
    EXPECT_EQ(lzwNext(&source), 65);
    EXPECT_EQ(lzwNext(&source), -2);
    EXPECT_EQ(source.position, static_cast<int32_t>(blocks.size()) - 1);
}

TEST(LzwNext, EndCodeAtTheBlockEndDoesNotReadPastTheTerminator) {
    // 4 codes of 6 bits fill 3 bytes exactly: reading the end code fetches
    // the terminator already, so nothing more is read.
    Bytes blocks = subBlocks(packCodes({{32, 6}, {5, 6}, {6, 6}, {33, 6}}));
    append(blocks, {4, 1, 2, 3, 4, 0});
    MemorySource source = sourceOver(blocks);
    lzwStart(5);
    EXPECT_EQ(drainValues(&source), (std::vector<int>{5, 6, -2}));
    EXPECT_EQ(source.position, 5);
}

TEST(LzwNext, WidthGrowsAfterEntry511) {
    // Code size 8: after clear, 65 and then 253 more codes define entries
    // 258..510 at 9 bits; the code defining 511 is still 9 bits, the next 10.
    std::vector<WideCode> codes{{256, 9}, {65, 9}};
    for (int i = 0; i < 254; i++) codes.push_back({66, 9});
    codes.push_back({511, 10});  // entry 511 is "66 66"
    codes.push_back({257, 10});
    std::vector<int> expected{65};
    for (int i = 0; i < 254; i++) expected.push_back(66);
    expected.insert(expected.end(), {66, 66, -2});
    EXPECT_EQ(decodeAll(subBlocks(packCodes(codes)), 8), expected);
}
