// The GIF stream writer's header, extensions, descriptors, and the
// whole stream's shape; indices beyond the depth and empty frames.
#include <gtest/gtest.h>

#include <random>

#include "gif/loop_count.h"
#include "gif/lzw_reference.h"
#include "tests/support/memory_sink.h"
#include "tests/gif/random_chains.h"
#include "tests/gif/stream_parser.h"
#include "tests/gif/test_frames.h"

using namespace writer_test;

namespace {

// A base frame of w x h using indices below `colors`, with a distinct
// palette, no transparency, not interlaced, delay 0.
PaletteImage* baseFrame(int width, int height, int colorCount) {
    // bitsPerPixel gives 0 above 256, so a count such as 300 falls back to eight bits. The lambda
    // then runs through the full depth rather than stopping at colorCount: a count of 5 has three
    // bits, so indices 0 to 7 can appear.
    const int bits = bitsPerPixel(colorCount) ? bitsPerPixel(colorCount) : 8;
    PaletteImage* frame =
        makeFrame(width, height, [&](int x, int y) { return (x + 2 * y) % (1 << bits); });
    frame->colorCount = colorCount;
    return frame;
}

// Sets the global loopCount for one scope. The member initializer of saved runs before the
// constructor body, so it holds the old value, and the destructor puts that back even when a
// failed ASSERT returns early from the test.
struct LoopCountGuard {
    int32_t saved = loopCount;
    explicit LoopCountGuard(int32_t value) { loopCount = value; }
    ~LoopCountGuard() { loopCount = saved; }
};

// Copies count bytes starting at from. Nothing is checked against the end, so from + count must
// not exceed bytes.size().
Bytes slice(const Bytes& bytes, size_t from, size_t count) {
    return Bytes(bytes.begin() + from, bytes.begin() + from + count);
}

}  // namespace

// ----- bitsPerPixel -----

TEST(WriterBitsPerPixel, TableOfColourCounts) {
    // The range starts below zero because zero and negative counts share the one-bit answer with 1
    // and 2. From 257 upward the answer is 0, which means no depth fits, and callers have to
    // handle it.
    for (int c = -300; c <= 300; ++c) {
        int expected = c <= 2 ? 1 : c <= 4 ? 2 : c <= 8 ? 3 : c <= 16 ? 4 : c <= 32 ? 5
                     : c <= 64 ? 6 : c <= 128 ? 7 : c <= 256 ? 8 : 0;
        EXPECT_EQ(bitsPerPixel(c), expected) << c;
    }
    EXPECT_EQ(bitsPerPixel(INT32_MIN), 1);
    EXPECT_EQ(bitsPerPixel(INT32_MAX), 0);
}

// Ties three values in the stream to one depth. The counts sit on both sides of the steps between
// depths, such as 4 and 5 or 128 and 129, where an off-by-one would show.
TEST(WriterBitsPerPixel, PackedByteAndPaletteSizeAndCodeSizeForEveryDepth) {
    LoopCountGuard noLoop(0);
    struct Case {
        int colorCount, packed, entries, codeSize;
    };
    // With b bits, packed is 0x80 | (b - 1) << 4 | (b - 1), the palette has 1 << b entries, and
    // the code size is b but at least 2. For 5 colours b is 3, giving 0x80 | 0x20 | 0x02 = 0xA2, 8
    // entries and code size 3. For 2 colours b is 1, yet the code size stays 2.
    const Case cases[] = {{0, 0x80, 2, 2},   {1, 0x80, 2, 2},    {2, 0x80, 2, 2},
                          {3, 0x91, 4, 2},   {4, 0x91, 4, 2},    {5, 0xA2, 8, 3},
                          {8, 0xA2, 8, 3},   {9, 0xB3, 16, 4},   {16, 0xB3, 16, 4},
                          {17, 0xC4, 32, 5}, {32, 0xC4, 32, 5},  {33, 0xD5, 64, 6},
                          {64, 0xD5, 64, 6}, {65, 0xE6, 128, 7}, {128, 0xE6, 128, 7},
                          {129, 0xF7, 256, 8}, {256, 0xF7, 256, 8}, {-7, 0x80, 2, 2}};
    for (const Case& c : cases) {
        PaletteImage* base = baseFrame(6, 4, c.colorCount);
        Bytes bytes = writeToBytes(base);
        ParsedStream s = parseStream(bytes);
        // The parse has to succeed before the fields are compared; ASSERT leaves the test here, so
        // frames[0] is not touched on a stream that did not parse.
        ASSERT_TRUE(s.ok) << s.error;
        EXPECT_EQ(s.packed, c.packed) << c.colorCount;
        EXPECT_EQ(s.palette.size(), static_cast<size_t>(3 * c.entries)) << c.colorCount;
        ASSERT_EQ(s.frames.size(), 1u);
        EXPECT_EQ(s.frames[0].codeSize, c.codeSize) << c.colorCount;
        // The pixels come back at that code size.
        LzwReferenceDecoded d = lzwReferenceDecode(s.frames[0].data, c.codeSize);
        ASSERT_TRUE(d.valid && d.sawEnd);
        EXPECT_EQ(d.pixels, referenceWalk(base, 6, 4, 0));
    }
}

// bitsPerPixel(300) is 0, which would be useless as a depth, so the stream has to show the
// fallback: 0x80 | 0x70 | 0x07 = 0xF7 and 256 entries of three bytes, 768 in all. The checks hold
// with or without a loop extension, so loopCount is left alone.
TEST(WriterBitsPerPixel, AColourCountAbove256IsWrittenAsDepthEight) {
    PaletteImage* base = baseFrame(4, 4, 300);
    ParsedStream s = parseStream(writeToBytes(base));
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.packed, 0xF7);
    EXPECT_EQ(s.palette.size(), 768u);
    EXPECT_EQ(s.frames[0].codeSize, 8);
}

// ----- header -----

TEST(WriterHeader, ScreenDescriptorAndPalette) {
    LoopCountGuard noLoop(0);
    // A width of 300 is 0x012C and needs both bytes of its word, so the header shows 2C 01. Five
    // colours round up to an eight-entry palette, which leaves entries 5 to 7 beyond colorCount
    // but still in the stream.
    PaletteImage* base = baseFrame(300, 2, 5);
    base->red[1] = 300;   // low 8 bits: 0x2C
    base->green[1] = -1;  // 0xFF
    // Entry 7 is the last one written, so its blue value is byte 3 * 7 + 2 = 23 of the palette,
    // cut from 0x1AB to 0xAB.
    base->blue[7] = 0x1AB;
    Bytes bytes = writeToBytes(base);
    // Six signature bytes, width 300 and height 2 with the low byte first, the packed byte for
    // three bits, then background and aspect, both zero.
    EXPECT_EQ(hex(slice(bytes, 0, 13)), "47 49 46 38 37 61 2C 01 02 00 A2 00 00");
    // 8 entries, entries at and above colorCount written as they stand.
    Bytes palette = slice(bytes, 13, 24);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(palette[3 * i], base->red[i] & 0xFF) << i;
        EXPECT_EQ(palette[3 * i + 1], base->green[i] & 0xFF) << i;
        EXPECT_EQ(palette[3 * i + 2], base->blue[i] & 0xFF) << i;
    }
    EXPECT_EQ(palette[3], 0x2C);
    EXPECT_EQ(palette[4], 0xFF);
    EXPECT_EQ(palette[23], 0xAB);
    // No loop extension, no graphic control extension: the image follows.
    EXPECT_EQ(bytes[13 + 24], 0x2C);
}

// The signature depends on the transparent index alone. A positive loop count and a delay both add
// extension blocks here, and the stream still opens with GIF87a.
TEST(WriterHeader, SignatureIsGif87aWithoutATransparentIndexEvenWithExtensions) {
    LoopCountGuard loop(29285);
    PaletteImage* base = baseFrame(5, 5, 256);
    base->delay = 30;
    Bytes bytes = writeToBytes(base);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF87a");
    ParsedStream s = parseStream(bytes);
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_TRUE(s.hasLoop);
    EXPECT_TRUE(s.frames[0].hasControl);
}

TEST(WriterHeader, SignatureIsGif89aWithATransparentIndex) {
    // Index 0 is a real transparent index, so the writer has to test for non-negative rather than
    // non-zero. The -2 below shows that a negative value other than -1 also counts as none.
    for (int transparent : {0, 5, 255}) {
        PaletteImage* base = baseFrame(5, 5, 256);
        base->transparent = transparent;
        Bytes bytes = writeToBytes(base);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF89a") << transparent;
    }
    PaletteImage* base = baseFrame(5, 5, 256);
    base->transparent = -2;
    Bytes bytes = writeToBytes(base);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF87a");
}

TEST(WriterHeader, WriteHeaderAlone) {
    // writeHeader reads only the size and the palette: a bare record will do.
    static PaletteImage base{};
    // Both words have two different bytes, so a swapped byte order would show: 0x1234 comes out as
    // 34 12 and 0xABCD as CD AB.
    base.width = 0x1234;
    base.height = 0xABCD;
    base.colorCount = 2;
    MemoryOut out;
    // The third argument is the depth and the fourth the transparent index. Depth 1 gives the
    // packed byte 0x80 and two palette entries, hence the 6 bytes after the 13 of the header, and
    // index 7 goes with the GIF89a signature.
    writeHeader(&out.stream, &base, 1, 7);
    Bytes bytes = out.flushed();
    ASSERT_EQ(bytes.size(), 13u + 6u);
    EXPECT_EQ(hex(slice(bytes, 0, 13)), "47 49 46 38 39 61 34 12 CD AB 80 00 00");
}

// ----- putWord -----

TEST(WriterPutWord, LowByteFirstWithTruncatingDivision) {
    // A new MemoryOut for each call keeps the results apart, so the string holds just the two
    // bytes of that value.
    auto word = [](int value) {
        MemoryOut out;
        putWord(value, &out.stream);
        return hex(out.flushed());
    };
    EXPECT_EQ(word(0), "00 00");
    EXPECT_EQ(word(0x1234), "34 12");
    EXPECT_EQ(word(65535), "FF FF");
    // 65536 / 256 is 256, whose low byte is 0, so a value too wide for the word wraps silently
    // instead of being refused.
    EXPECT_EQ(word(65536), "00 00");
    EXPECT_EQ(word(-1), "FF 00");    // -1 / 256 is 0
    EXPECT_EQ(word(-257), "FF FF");  // -257 / 256 is -1
}

// ----- graphic control extension -----

TEST(WriterControlExtension, NoneWhenNoTransparentIndexAndNoDelay) {
    LoopCountGuard noLoop(0);
    PaletteImage* base = baseFrame(4, 3, 4);
    PaletteImage* second = baseFrame(2, 2, 4);
    second->delay = 0;
    second->transparent = 3;  // a later frame's own index does not count
    base->next = second;
    base->delay = -5;         // the test is signed
    Bytes bytes = writeToBytes(base);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF87a");
    ParsedStream s = parseStream(bytes);
    ASSERT_TRUE(s.ok) << s.error;
    ASSERT_EQ(s.frames.size(), 2u);
    EXPECT_FALSE(s.frames[0].hasControl);
    EXPECT_FALSE(s.frames[1].hasControl);
    // Only images: after the palette comes the separator.
    EXPECT_EQ(bytes[13 + 12], 0x2C);
}

TEST(WriterControlExtension, ADelayAloneGivesTheExtensionAndKeepsGif87a) {
    LoopCountGuard noLoop(0);
    PaletteImage* base = baseFrame(4, 3, 256);
    PaletteImage* second = baseFrame(2, 2, 256);
    second->delay = 30;
    base->next = second;
    Bytes bytes = writeToBytes(base);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF87a");
    ParsedStream s = parseStream(bytes);
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_FALSE(s.frames[0].hasControl);
    ASSERT_TRUE(s.frames[1].hasControl);
    // Introducer and label, block size 4, flags 0 for no transparency, delay 30 as 1E 00, the
    // index byte, and the terminator. The index byte is the base frame's transparent value cut to
    // eight bits, so -1 appears as FF although the flag says to ignore it.
    EXPECT_EQ(hex(s.frames[1].control), "21 F9 04 00 1E 00 FF 00");
}

TEST(WriterControlExtension, ATransparentIndexGivesEveryFrameTheExtension) {
    LoopCountGuard noLoop(0);
    PaletteImage* base = baseFrame(4, 3, 256);
    base->transparent = 5;
    base->delay = 0;
    PaletteImage* second = baseFrame(2, 2, 256);
    second->delay = 0x1234;
    second->transparent = 9;  // ignored: the base frame's index counts
    PaletteImage* third = baseFrame(2, 2, 256);
    third->delay = 0;
    third->transparent = -1;
    base->next = second;
    second->next = third;
    // The three frames differ in delay and in their own index, but flag 01 and index 05 must
    // repeat in each control block. Only the delay word follows the frame, 0x1234 becoming 34 12
    // for the second.
    ParsedStream s = parseStream(writeToBytes(base));
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.signature, "GIF89a");
    ASSERT_EQ(s.frames.size(), 3u);
    EXPECT_EQ(hex(s.frames[0].control), "21 F9 04 01 00 00 05 00");
    EXPECT_EQ(hex(s.frames[1].control), "21 F9 04 01 34 12 05 00");
    EXPECT_EQ(hex(s.frames[2].control), "21 F9 04 01 00 00 05 00");
}

// ----- looping extension -----

TEST(WriterLoopExtension, WrittenOnlyForAPositiveLoopCount) {
    // The test for looping is signed and strict: zero and negative counts, down to INT32_MIN,
    // write no extension at all.
    for (int32_t count : {0, -1, -29285, INT32_MIN}) {
        LoopCountGuard loop(count);
        ParsedStream s = parseStream(writeToBytes(baseFrame(3, 3, 256)));
        ASSERT_TRUE(s.ok) << s.error;
        EXPECT_FALSE(s.hasLoop) << count;
    }
    {
        LoopCountGuard loop(1);
        Bytes bytes = writeToBytes(baseFrame(3, 3, 256));
        // The extension sits right behind the 13 header bytes and the 768 palette bytes. Its 19
        // bytes are 3 of introducer, label and length, 11 of application name, then 03 01, the
        // count with its low byte first, and the terminator.
        EXPECT_EQ(hex(slice(bytes, 13 + 768, 19)),
                  "21 FF 0B 4E 45 54 53 43 41 50 45 32 2E 30 03 01 01 00 00");
    }
    {
        // 29285 is 0x7265, so the count is stored as 65 72. Unlike a count of 1, it shows a wrong
        // byte order in both bytes.
        LoopCountGuard loop(29285);
        Bytes bytes = writeToBytes(baseFrame(3, 3, 2));
        // After a 2-entry palette.
        EXPECT_EQ(hex(slice(bytes, 13 + 6, 19)),
                  "21 FF 0B 4E 45 54 53 43 41 50 45 32 2E 30 03 01 65 72 00");
        EXPECT_EQ(bytes[13 + 6 + 19], 0x2C);
    }
}

// ----- image descriptor -----

TEST(WriterImageDescriptor, PositionAndSizeWordsAreWrittenUnchecked) {
    LoopCountGuard noLoop(0);
    PaletteImage* base = baseFrame(20, 10, 256);
    // At 9,13 with size 54 x 14 this frame lies well outside the 20 x 10 screen. The writer
    // neither clips nor rejects it, so the descriptor repeats the numbers as given.
    PaletteImage* frame = baseFrame(54, 14, 256);
    frame->left = 9;
    frame->top = 13;
    base->next = frame;
    ParsedStream s = parseStream(writeToBytes(base));
    ASSERT_TRUE(s.ok) << s.error;
    ASSERT_EQ(s.frames.size(), 2u);
    EXPECT_EQ(s.frames[1].left, 9);
    EXPECT_EQ(s.frames[1].top, 13);
    EXPECT_EQ(s.frames[1].width, 54);
    EXPECT_EQ(s.frames[1].height, 14);
    EXPECT_EQ(s.frames[1].packed, 0x00);
    EXPECT_EQ(s.frames[0].left, 0);
    EXPECT_EQ(s.frames[0].width, 20);
}

// The second frame's own flag is set to the opposite of the base's, so a writer that looked at the
// wrong one would fail in both rounds.
TEST(WriterImageDescriptor, TheBaseFramesInterlaceFlagDecidesForEveryFrame) {
    LoopCountGuard noLoop(0);
    for (int baseInterlace = 0; baseInterlace < 2; ++baseInterlace) {
        PaletteImage* base = baseFrame(7, 11, 256);
        base->interlace = baseInterlace;
        // The 45 pixels have distinct indices from 0 to 44, so any misplaced row changes the
        // decoded list. Interlaced, GIF stores nine rows in the order 0, 8, 4, 2, 6, 1, 3, 5, 7.
        PaletteImage* second = makeFrame(5, 9, [](int x, int y) { return y * 5 + x; });
        second->interlace = !baseInterlace;
        base->next = second;
        ParsedStream s = parseStream(writeToBytes(base));
        ASSERT_TRUE(s.ok) << s.error;
        ASSERT_EQ(s.frames.size(), 2u);
        for (const ParsedFrame& f : s.frames) EXPECT_EQ(f.packed, baseInterlace ? 0x40 : 0x00);
        EXPECT_EQ(lzwReferenceDecode(s.frames[1].data, 8).pixels,
                  referenceWalk(second, 5, 9, baseInterlace));
        // Comparing the raw data as well pins down the code stream itself, which a check of
        // decoded pixels alone would let vary.
        EXPECT_EQ(s.frames[1].data, lzwReferenceEncode(referenceWalk(second, 5, 9, baseInterlace), 8));
    }
}

TEST(WriterImageDescriptor, ALaterFramesOwnPaletteIsNotWritten) {
    LoopCountGuard noLoop(0);
    PaletteImage* base = baseFrame(3, 3, 4);
    PaletteImage* second = baseFrame(3, 3, 256);
    // Marks the second palette with a value to tell it apart. The stream should carry one table of
    // four entries, 12 bytes, whose reds are the base frame's.
    for (int i = 0; i < 256; ++i) second->red[i] = 77;
    base->next = second;
    Bytes bytes = writeToBytes(base);
    ParsedStream s = parseStream(bytes);
    ASSERT_TRUE(s.ok) << s.error;
    ASSERT_EQ(s.palette.size(), 12u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s.palette[3 * i], base->red[i]);
    EXPECT_EQ(s.frames.size(), 2u);
}

// ----- the stream as a whole -----

TEST(WriterStream, EndsWithTheLastTerminatorAndTheTrailer) {
    PaletteImage* base = baseFrame(9, 9, 256);
    Bytes bytes = writeToBytes(base);
    ASSERT_GE(bytes.size(), 2u);
    // The zero byte closes the last frame's chain of sub-blocks, and 0x3B ends the file. The
    // trailer is then written on its own to show that it is just that one byte.
    EXPECT_EQ(bytes[bytes.size() - 2], 0x00);
    EXPECT_EQ(bytes[bytes.size() - 1], 0x3B);
    MemoryOut out;
    writeTrailer(&out.stream);
    EXPECT_EQ(hex(out.flushed()), "3B");
}

TEST(WriterStream, TheCompressorFlushesAtTheEndOfEachFramesData) {
    // Everything up to each frame's last sub-block has reached the sink
    // before the writer goes on; the caller flushes the terminator and the
    // trailer.
    LoopCountGuard noLoop(0);
    PaletteImage* base = baseFrame(9, 9, 256);
    base->next = baseFrame(4, 4, 256);
    Bytes sunk;
    OutputStream out;
    initOutputStream(&out, appendToBytes, &sunk);
    writeAnimation(base, &out);
    // This copy has to be taken before flushStream empties the buffer. It holds what the writer
    // added after the compressor's last flush: the sub-block terminator and the trailer.
    Bytes held(out.buffer, out.buffer + out.used);
    EXPECT_EQ(hex(held), "00 3B");
    flushStream(&out);
    // After the final flush the sink must hold the same bytes as the ordinary path, so the order
    // of flushes does not alter the stream.
    EXPECT_EQ(sunk, writeToBytes(base));
}

TEST(WriterStream, TheStreamHandsOverItsBufferWhenFullAndLongRunsAsTheyAre) {
    // A full buffer and a flush hand over the buffer's bytes; a run longer
    // than the buffer goes to the sink without a copy, after what was
    // waiting; a run that fits an emptied buffer is copied.
    struct Seen {
        const OutputStream* stream;
        Bytes bytes;
        std::vector<size_t> counts;
        std::vector<int> fromBuffer;
    } seen;
    OutputStream out;
    seen.stream = &out;
    initOutputStream(&out, [](void* context, const uint8_t* data, size_t count) {
        auto* s = static_cast<Seen*>(context);
        s->bytes.insert(s->bytes.end(), data, data + count);
        s->counts.push_back(count);
        // The data pointer tells the two routes apart: it equals the stream's own buffer for
        // copied bytes, and points at the caller's memory for a run passed straight through.
        s->fromBuffer.push_back(data == s->stream->buffer ? 1 : 0);
        return 1;
    }, &seen);
    const size_t size = sizeof out.buffer;
    Bytes expected;
    // Runs one step past the buffer size on purpose. The sink gets a call with size bytes, and one
    // byte is left waiting for the run that follows.
    for (size_t i = 0; i <= size; ++i) {  // the last byte finds the buffer full
        putByte(&out, static_cast<int>(i & 0xFF));
        expected.push_back(static_cast<uint8_t>(i));
    }
    Bytes longRun(size + 1, 0xA5);
    writeRun(&out, longRun.data(), longRun.size());  // the waiting byte first, then the run
    expected.insert(expected.end(), longRun.begin(), longRun.end());
    Bytes fitting(size, 0x5A);
    putByte(&out, 7);
    writeRun(&out, fitting.data(), fitting.size());  // does not fit behind the 7: the 7 goes first
    expected.push_back(7);
    expected.insert(expected.end(), fitting.begin(), fitting.end());
    flushStream(&out);
    flushStream(&out);  // nothing waits: the sink is not called
    EXPECT_EQ(seen.bytes, expected);
    // In order: the full buffer, the one byte left waiting, the long run directly from longRun,
    // the 7, and the fitting run from the buffer. The second flush adds no sixth entry.
    EXPECT_EQ(seen.counts, (std::vector<size_t>{size, 1, size + 1, 1, size}));
    EXPECT_EQ(seen.fromBuffer, (std::vector<int>{1, 1, 0, 1, 1}));
}

TEST(WriterStream, ABadgeShapedChainOpensWithGif87aTheLoopCountAndEveryFramesDelay) {
    LoopCountGuard loop(29285);
    PaletteImage* base = makeFrame(111, 58, [](int x, int y) { return (x * 7 + y) % 256; });
    setPixel(base, 3, 3, 255);
    base->colorCount = 256;
    base->delay = 250;
    PaletteImage* last = base;
    // Entry 0 repeats the base frame's delay so that the array lines up with the frame numbers,
    // while the building loop starts at 1. The values all fit in one byte, so the expected control
    // blocks below can use a fixed zero high byte.
    const int delays[17] = {250, 30, 15, 15, 15, 20, 10, 10, 15, 10, 10, 10, 10, 10, 15, 10, 10};
    for (int i = 1; i < 17; ++i) {
        PaletteImage* f = makeFrame(11, 13, [&](int x, int y) { return (x + y + i) % 256; });
        f->left = 3;
        f->top = 24;
        f->delay = delays[i];
        last->next = f;
        last = f;
    }
    Bytes bytes = writeToBytes(base);
    // 111 is 0x6F and 58 is 0x3A; F7 stands for a full table of 256 entries.
    EXPECT_EQ(hex(slice(bytes, 0, 13)), "47 49 46 38 37 61 6F 00 3A 00 F7 00 00");
    // Skips 14 bytes of the loop extension, 3 of prefix and 11 of name, to reach the sub-block
    // with the count 0x7265.
    EXPECT_EQ(hex(slice(bytes, 13 + 768 + 14, 5)), "03 01 65 72 00");
    ParsedStream s = parseStream(bytes);
    ASSERT_TRUE(s.ok) << s.error;
    ASSERT_EQ(s.frames.size(), 17u);
    for (int i = 0; i < 17; ++i) {
        ASSERT_TRUE(s.frames[i].hasControl);
        Bytes expected = {0x21, 0xF9, 0x04, 0x00, static_cast<uint8_t>(delays[i]), 0x00, 0xFF, 0x00};
        EXPECT_EQ(s.frames[i].control, expected) << i;
        EXPECT_EQ(s.frames[i].codeSize, 8);
    }
}

TEST(WriterStream, EachFramesDataIsCompressedFromAFreshEncoder) {
    // A frame's data does not depend on the frames before it.
    LoopCountGuard noLoop(0);
    std::mt19937 rng(3);
    // The 10,800 noisy pixels take the encoder's code table far from its starting state. Anything
    // left over from them would change the codes of the small regular frame that follows. The
    // fixed seed keeps the run repeatable.
    PaletteImage* noisy = makeFrame(120, 90, [&](int, int) { return static_cast<int>(rng() & 0xFF); });
    noisy->colorCount = 256;
    PaletteImage* plain = makeFrame(30, 20, [](int x, int) { return x % 4; });
    noisy->next = plain;
    ParsedStream s = parseStream(writeToBytes(noisy));
    ASSERT_TRUE(s.ok) << s.error;
    ASSERT_EQ(s.frames.size(), 2u);
    // Compressing the plain frame alone must give the same bytes as compressing it second in the
    // chain. It uses code size 8, although its indices stay below 4, because the base frame's
    // colorCount sets the depth.
    EXPECT_EQ(s.frames[1].data, compressToBytes(plain, 8, 0));
    EXPECT_EQ(s.frames[1].data, lzwReferenceEncode(referenceWalk(plain, 30, 20, 0), 8));
}

// ----- indices beyond the depth, empty and wide frames -----

TEST(WriterIndices, BeyondTheBaseDepthAreWrittenAsTheirLowBits) {
    LoopCountGuard noLoop(0);
    // A count of 256 is left out because eight-bit indices cannot go beyond that depth.
    for (int colorCount : {2, 4, 8, 16, 32, 64, 128}) {
        const int bits = bitsPerPixel(colorCount);
        // x * 16 + y takes each value from 0 to 255 once, and the second frame runs from 255 down
        // to 175. With four colours, 255 has to come out as 3.
        PaletteImage* base = makeFrame(16, 16, [](int x, int y) { return x * 16 + y; });
        base->colorCount = colorCount;
        PaletteImage* second = makeFrame(9, 9, [](int x, int y) { return 255 - x * 9 - y; });
        base->next = second;
        ParsedStream s = parseStream(writeToBytes(base));
        ASSERT_TRUE(s.ok) << s.error;
        ASSERT_EQ(s.frames.size(), 2u);
        // LZW data in GIF starts at code size 2 even for one-bit pictures, so the code size and
        // the pixel depth differ when colorCount is 2.
        const int codeSize = std::max(2, bits);
        for (int f = 0; f < 2; ++f) {
            const PaletteImage* frame = f == 0 ? base : second;
            EXPECT_EQ(s.frames[f].codeSize, codeSize);
            LzwReferenceDecoded d = lzwReferenceDecode(s.frames[f].data, codeSize);
            ASSERT_TRUE(d.valid && d.sawEnd) << colorCount;
            std::vector<int> expected;
            for (int y = 0; y < frame->height; ++y)
                for (int x = 0; x < frame->width; ++x)
                    expected.push_back(writtenPixel(frame, x, y, bits));
            EXPECT_EQ(d.pixels, expected) << colorCount << " frame " << f;
            // This bound is tighter than the code size when there are two colours: code size 2
            // could carry 2 and 3, but the pixels must still be 0 or 1.
            for (int v : d.pixels) EXPECT_LT(v, 1 << bits);
        }
    }
}

TEST(WriterEmptyFrames, AreValidImageDataOfAClearAndAnEndCode) {
    LoopCountGuard noLoop(0);
    PaletteImage* base = baseFrame(5, 4, 256);
    PaletteImage* noWidth = createImage(0, 12);
    noWidth->left = 2;
    noWidth->top = 3;
    noWidth->delay = 7;
    PaletteImage* noHeight = createImage(9, 0);
    PaletteImage* after = baseFrame(2, 2, 256);
    base->next = noWidth;
    noWidth->next = noHeight;
    noHeight->next = after;
    Bytes bytes = writeToBytes(base);
    ParsedStream s = parseStream(bytes);
    ASSERT_TRUE(s.ok) << s.error;
    ASSERT_EQ(s.frames.size(), 4u);
    EXPECT_EQ(s.frames[1].width, 0);
    EXPECT_EQ(s.frames[1].height, 12);
    EXPECT_EQ(s.frames[1].delay, 7);
    // A length byte of 3, then two nine-bit codes packed from the low bit: clear is 256 and end is
    // 257, and 256 | 257 << 9 = 0x20300, stored as 00 03 02.
    EXPECT_EQ(hex(s.frames[1].data), "03 00 03 02");
    EXPECT_EQ(s.frames[2].width, 9);
    EXPECT_EQ(s.frames[2].height, 0);
    EXPECT_EQ(hex(s.frames[2].data), "03 00 03 02");
    // A normal frame behind the two empty ones shows that they leave the chain and the encoder in
    // order.
    EXPECT_EQ(lzwReferenceDecode(s.frames[3].data, 8).pixels, referenceWalk(after, 2, 2, 0));
    // An empty base frame: screen 0 x 0, still a valid stream.
    PaletteImage* emptyBase = createImage(0, 0);
    emptyBase->colorCount = 2;
    ParsedStream e = parseStream(writeToBytes(emptyBase));
    ASSERT_TRUE(e.ok) << e.error;
    // Two colours mean code size 2 and three-bit codes: clear is 4, end is 5, and 4 | 5 << 3 = 44
    // = 0x2C, in a sub-block of one byte.
    EXPECT_EQ(hex(e.frames[0].data), "01 2C");
}

TEST(WriterWideFrames, ARowOf65535PixelsIsCountedWithoutOverflow) {
    LoopCountGuard noLoop(0);
    // 65535 is the widest value a 16-bit size word can hold. A signed 16-bit pixel counter would
    // already go wrong past 32767, so the whole row is checked pixel by pixel.
    PaletteImage* base = makeFrame(65535, 1, [](int x, int) { return x & 0xFF; });
    base->colorCount = 256;
    ParsedStream s = parseStream(writeToBytes(base));
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(s.screenWidth, 65535);
    LzwReferenceDecoded d = lzwReferenceDecode(s.frames[0].data, 8);
    ASSERT_EQ(d.pixels.size(), 65535u);
    for (int x = 0; x < 65535; ++x) ASSERT_EQ(d.pixels[x], x & 0xFF);
}

// ----- property: every stream parses and decodes to the frames -----

TEST(WriterProperty, RandomChainsGiveStreamsOfTheRightShapeAndPixels) {
    std::mt19937 rng(77);
    ChainOptions options;
    // Empty frames join the random mix, so the checks below must also hold for frames without
    // pixels, whose data is still not empty.
    options.allowEmpty = true;
    for (int round = 0; round < 150; ++round) {
        RandomChain chain = makeRandomChain(rng, options);
        LoopCountGuard loop(chain.loop);
        const PaletteImage* base = chain.base;
        // Used without a fallback, so the chains must keep colorCount at 256 or below; a depth of
        // 0 would break the shifts and masks below.
        const int bits = bitsPerPixel(base->colorCount);
        Bytes bytes = writeToBytes(base);
        ParsedStream s = parseStream(bytes);
        ASSERT_TRUE(s.ok) << s.error << " round " << round;
        EXPECT_EQ(s.signature, base->transparent >= 0 ? "GIF89a" : "GIF87a");
        EXPECT_EQ(s.screenWidth, base->width);
        EXPECT_EQ(s.screenHeight, base->height);
        EXPECT_EQ(s.packed, 0x80 | (bits - 1) << 4 | (bits - 1));
        EXPECT_EQ(s.background, 0);
        EXPECT_EQ(s.aspect, 0);
        EXPECT_EQ(s.hasLoop, chain.loop > 0);
        if (s.hasLoop) {
            EXPECT_EQ(s.loop, chain.loop);
        }
        // Declared outside the loop because it is compared with the parsed frame count afterwards.
        // The ASSERT inside catches a stream with too few frames, the check after the loop one
        // with too many.
        size_t index = 0;
        for (const PaletteImage* f = base; f; f = f->next, ++index) {
            ASSERT_LT(index, s.frames.size());
            const ParsedFrame& p = s.frames[index];
            // The whole rule for the control block: the base frame's index applies to the entire
            // chain, while the delay is each frame's own.
            EXPECT_EQ(p.hasControl, base->transparent >= 0 || f->delay > 0);
            if (p.hasControl) {
                EXPECT_EQ(p.delay, f->delay);
                EXPECT_EQ(p.packedControl, base->transparent >= 0 ? 1 : 0);
                EXPECT_EQ(p.transparentByte, base->transparent & 0xFF);
            }
            EXPECT_EQ(p.left, f->left);
            EXPECT_EQ(p.top, f->top);
            EXPECT_EQ(p.width, f->width);
            EXPECT_EQ(p.height, f->height);
            EXPECT_EQ(p.packed, base->interlace ? 0x40 : 0);
            const int codeSize = std::max(2, bits);
            EXPECT_EQ(p.codeSize, codeSize);
            std::vector<int> lengths = subBlockLengths(p.data);
            ASSERT_FALSE(lengths.empty());
            // Sub-blocks are filled to 254 bytes, one below the 255 a length byte could express,
            // and only the last may be shorter. The loop stops before it, and i + 1 < size avoids
            // unsigned wraparound.
            for (size_t i = 0; i + 1 < lengths.size(); ++i) ASSERT_EQ(lengths[i], 254);
            std::vector<int> expected = referenceWalk(f, f->width, f->height, base->interlace);
            // The writer keeps only the low bits of an index, so the expected list is masked the
            // same way before encoding: at three bits, 200 becomes 0.
            for (int& v : expected) v &= (1 << bits) - 1;
            EXPECT_EQ(p.data, lzwReferenceEncode(expected, codeSize)) << "round " << round;
            LzwReferenceDecoded d = lzwReferenceDecode(p.data, codeSize);
            ASSERT_TRUE(d.valid && d.sawEnd);
            EXPECT_EQ(d.pixels, expected) << "round " << round << " frame " << index;
        }
        EXPECT_EQ(index, s.frames.size());
        // Frees the frames only after the last comparison, since base and f point into this chain.
        releaseChain(chain.base);
    }
}
