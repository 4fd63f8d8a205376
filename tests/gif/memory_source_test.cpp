/*
 * Checks what reads from a byte array in memory return and where they leave the source's position,
 * above all when the bytes run out. Raw reads report 1 or 0, while sub-block reads report the data
 * length, 0 for the terminator or -1 for a cut block. The sequence functions build on the same
 * framing but leave the position at the end after a cut. Each test sets up its own source, and the
 * order of calls within a test matters because every read continues from the last position.
 */
#include <gtest/gtest.h>

#include "gif/memory_source.h"
#include "tests/support/gif_bytes.h"

TEST(ReadBytes, AllOrNothingAtTheEnd) {
    Bytes bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    MemorySource source = sourceOver(bytes);
    uint8_t out[16] = {};
    EXPECT_EQ(readBytes(out, &source, 10), 1);
    EXPECT_EQ(source.position, 10);
    EXPECT_EQ(out[9], 9);
    EXPECT_EQ(readBytes(out, &source, 1), 0);
    EXPECT_EQ(source.position, 10);
    // A count of 0 succeeds even at the end, so a result of 1 does not show that bytes remain.
    EXPECT_EQ(readBytes(out, &source, 0), 1);
    EXPECT_EQ(source.position, 10);
}

TEST(ReadBytes, FailedReadCopiesNothing) {
    Bytes bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    MemorySource source = sourceOver(bytes);
    source.position = 8;
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(readBytes(out, &source, 4), 0);
    EXPECT_EQ(source.position, 8);
    // Two bytes were still available, so a partial copy would overwrite the 0xEE fill.
    for (uint8_t b : out) EXPECT_EQ(b, 0xEE);
}

TEST(ReadBytes, HugeOrNegativeCountsFail) {
    Bytes bytes{1, 2, 3};
    MemorySource source = sourceOver(bytes);
    source.position = 1;
    uint8_t out[4];
    EXPECT_EQ(readBytes(out, &source, -1), 0);
    // From position 1 this count passes the int32_t maximum, so a bounds check that adds the two
    // would overflow.
    EXPECT_EQ(readBytes(out, &source, 0x7FFFFFFF), 0);
    EXPECT_EQ(source.position, 1);
}

TEST(ReadSubBlock, BlockThenTerminator) {
    Bytes bytes{3, 0x41, 0x42, 0x43, 0};
    MemorySource source = sourceOver(bytes);
    uint8_t buffer[255] = {};
    EXPECT_EQ(readSubBlock(&source, buffer), 3);
    EXPECT_EQ(buffer[0], 0x41);
    EXPECT_EQ(buffer[1], 0x42);
    EXPECT_EQ(buffer[2], 0x43);
    EXPECT_EQ(readSubBlock(&source, buffer), 0);
    EXPECT_EQ(source.position, 5);
}

TEST(ReadSubBlock, CutBlockLeavesLengthConsumed) {
    Bytes bytes{5, 0x41, 0x42};
    MemorySource source = sourceOver(bytes);
    uint8_t buffer[255] = {};
    EXPECT_EQ(readSubBlock(&source, buffer), -1);
    // Only the length byte is consumed; the two data bytes present stay unread.
    EXPECT_EQ(source.position, 1);
    EXPECT_EQ(buffer[0], 0);
}

TEST(ReadSubBlock, EmptySourceGivesNone) {
    MemorySource source{nullptr, 0, 0};
    uint8_t buffer[255];
    EXPECT_EQ(readSubBlock(&source, buffer), -1);
    EXPECT_EQ(source.position, 0);
}

TEST(ReadSubBlock, FullLengthBlock) {
    Bytes data(255);
    for (int i = 0; i < 255; i++) data[i] = static_cast<uint8_t>(i);
    Bytes bytes = subBlocks(data);
    MemorySource source = sourceOver(bytes);
    uint8_t buffer[255];
    EXPECT_EQ(readSubBlock(&source, buffer), 255);
    EXPECT_EQ(buffer[254], 254);
    // One length byte plus 255 data bytes; the terminator is still unread.
    EXPECT_EQ(source.position, 256);
}

// The framing rule of a sequence of sub-blocks: read up to and including the
// terminator; a cut sub-block uses the source up.
TEST(SubBlockSequence, ACutSubBlockUsesTheSourceUp) {
    Bytes bytes{2, 0x41, 0x42, 5, 0x43};
    MemorySource source = sourceOver(bytes);
    uint8_t buffer[255] = {};
    EXPECT_EQ(readSequenceSubBlock(&source, buffer), 2);
    EXPECT_EQ(source.position, 3);
    EXPECT_EQ(readSequenceSubBlock(&source, buffer), -1);
    // The position goes from 3 to 5, where readSubBlock would stop at 4, just after the length
    // byte.
    EXPECT_EQ(source.position, source.size);
}

TEST(SubBlockSequence, SkipReadsThroughTheTerminatorOrToTheCut) {
    struct Case {
        const char* name;
        Bytes bytes;
        int32_t end;  // position after the skip
    } cases[] = {
        {"terminator first", {0, 9, 9}, 1},
        {"blocks, then the terminator", {1, 7, 2, 8, 8, 0, 3}, 6},
        {"a full-length block", [] {
             // The data bytes equal the image separator, yet must be skipped as data: 1 + 255 + 1
             // gives 257, with the trailer left unread.
             Bytes b = subBlocks(Bytes(255, 0x2C));
             b.push_back(0x3B);
             return b;
         }(), 257},
        {"cut inside a block", {1, 7, 4, 8, 8}, 5},
        {"cut at a length byte", {1, 7}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemorySource source = sourceOver(c.bytes);
        uint8_t buffer[255];
        skipSubBlocks(&source, buffer);
        EXPECT_EQ(source.position, c.end);
    }
}
