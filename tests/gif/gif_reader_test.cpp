#include <gtest/gtest.h>

#include <cstring>

#include <random>

#include "gif/gif_reader.h"
#include "gif/loop_count.h"
#include "gif/lzw_decompressor.h"
#include "templates/embedded_templates.h"
#include "tests/support/gif_bytes.h"

namespace {

// One 2 x 2 image of the global table's entries 1, 2, 3, 4.
Bytes smallImage() { return encodedImage({.width = 2, .height = 2}, {1, 2, 3, 4}); }

Bytes gifWith(const std::vector<Bytes>& blocks, int globalEntries = 256) {
    Bytes out = gifHead(globalEntries);
    for (const Bytes& b : blocks) append(out, b);
    return out;
}

struct Chain {
    PaletteImage* base;
    explicit Chain(const Bytes& bytes) : base(readBytesAsGif(bytes)) {}
    ~Chain() { releaseChain(base); }
    const PaletteImage* frame(int index) const {
        const PaletteImage* f = base;
        for (int i = 0; i < index && f; i++) f = f->next;
        return f;
    }
};

}  // namespace

TEST(ReadAnimation, SignatureAndVersion) {
    struct Case {
        const char* head;
        bool accepted;
    } cases[] = {{"GIF87a", true},  {"GIF89a", true},  {"gif89a", false}, {"GIF89A", false},
                 {"GIF89b", false}, {"GIF90a", false}, {"GIF8 a", false}, {"JIF89a", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        Bytes bytes = gifWith({smallImage(), {gifTrailer}});
        std::copy(c.head, c.head + 6, bytes.begin());
        Chain chain(bytes);
        EXPECT_EQ(chain.base != nullptr, c.accepted);
    }
}

TEST(ReadAnimation, BrokenStreamsGiveNone) {
    Bytes good = gifWith({smallImage(), {gifTrailer}});
    Bytes head = gifHead(4);           // 13 + 12 bytes
    Bytes local = imageBlock({.width = 1, .height = 1, .localEntries = 4}, subBlocks({0x4C, 0x01}));
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"fewer than 6 bytes", Bytes(good.begin(), good.begin() + 5)},
        {"screen descriptor cut", Bytes(good.begin(), good.begin() + 12)},
        {"global table cut", Bytes(head.begin(), head.end() - 1)},
        {"no trailer after an image", gifWith({smallImage()})},
        {"no label after the introducer", gifWith({smallImage(), {0x21}})},
        {"image descriptor cut", gifWith({{0x2C, 0, 0, 0, 0, 1, 0, 1}})},
        {"local table cut", gifWith({Bytes(local.begin(), local.begin() + 12)})},
        {"trailer before any image", gifWith({graphicControl(5, 1), {gifTrailer}})},
        {"empty stream", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Chain chain(c.bytes);
        EXPECT_EQ(chain.base, nullptr);
    }
    Chain control(good);
    EXPECT_NE(control.base, nullptr);
}

// A source that ends part-way through a triple: only the whole triples are
// read, the rest of the table stays as it was, the source stands after the
// last whole triple, and the read fails. The bytes past the source's end are
// there in memory, so a read that took them would show in the table.
TEST(ReadPaletteTable, StopsAtTheLastWholeTripleOfTheSource) {
    Bytes bytes;
    for (int i = 0; i < 12; i++) bytes.push_back(static_cast<uint8_t>(0x10 + i));
    for (int32_t size : {0, 1, 2, 3, 5, 7, 8}) {
        SCOPED_TRACE(size);
        MemorySource source{bytes.data(), 0, size};
        uint8_t table[768];
        std::memset(table, 0xEE, sizeof table);
        EXPECT_EQ(readPaletteTable(&source, 4, table), 1);
        const int whole = size / 3;
        EXPECT_EQ(source.position, 3 * whole);
        for (int i = 0; i < 4; i++) {
            const bool read = i < whole;
            EXPECT_EQ(table[i], read ? 0x10 + 3 * i : 0xEE) << i;
            EXPECT_EQ(table[256 + i], read ? 0x11 + 3 * i : 0xEE) << i;
            EXPECT_EQ(table[512 + i], read ? 0x12 + 3 * i : 0xEE) << i;
        }
    }
    // Exactly the triples asked for, from a position inside the buffer.
    MemorySource source{bytes.data(), 3, 9};
    uint8_t table[768] = {};
    EXPECT_EQ(readPaletteTable(&source, 2, table), 0);
    EXPECT_EQ(source.position, 9);
    EXPECT_EQ(table[1], 0x16);
    EXPECT_EQ(table[512 + 1], 0x18);
}

TEST(ReadAnimation, FramePlacementPaletteAndPixels) {
    Bytes bytes = gifWith({encodedImage({.left = 300, .top = 2, .width = 3, .height = 2}, {0, 1, 2, 3, 4, 5}),
                           encodedImage({.left = 1, .top = 65535, .width = 2, .height = 1, .localEntries = 8,
                                         .minCodeSize = 3},
                                        {7, 6}),
                           {0x3B, 0x2C, 0x21}});
    MemorySource source = sourceOver(bytes);
    PaletteImage* base = readAnimation(&source);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(source.position, static_cast<int32_t>(bytes.size()) - 2);  // nothing after the trailer
    ASSERT_EQ(frameCount(base), 2);
    const PaletteImage* second = base->next;
    EXPECT_EQ(base->left, 300);
    EXPECT_EQ(base->top, 2);
    EXPECT_EQ(base->width, 3);
    EXPECT_EQ(base->height, 2);
    EXPECT_EQ(shownPixels(base), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(second->left, 1);
    EXPECT_EQ(second->top, 65535);
    EXPECT_EQ(shownPixels(second), (std::vector<int>{7, 6}));
    for (int i : {0, 5, 200, 255}) {
        EXPECT_EQ(base->red[i], i);
        EXPECT_EQ(base->green[i], 255 - i);
        EXPECT_EQ(base->blue[i], i / 2);
    }
    for (int i : {0, 7}) {
        EXPECT_EQ(second->red[i], 200);
        EXPECT_EQ(second->green[i], i);
        EXPECT_EQ(second->blue[i], 100);
    }
    EXPECT_EQ(second->colorCount, 256);
    for (int i = 0; i < 256; i++) EXPECT_EQ(second->freeColor[i], i == 6 || i == 7 ? 0 : 1) << i;
    releaseChain(base);
}

TEST(ReadAnimation, StrayBytesBetweenBlocksAreIgnored) {
    Bytes plain = gifWith({graphicControl(9, 3), smallImage(), smallImage(), {gifTrailer}});
    Bytes stray = gifWith({{0x00, 0x07}, graphicControl(9, 3), {0x00}, smallImage(), {0xFF, 0x2D},
                           smallImage(), {0x00}, {gifTrailer}});
    Chain a(plain), b(stray);
    ASSERT_NE(a.base, nullptr);
    ASSERT_NE(b.base, nullptr);
    ASSERT_EQ(frameCount(b.base), 2);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(shownPixels(a.frame(i)), shownPixels(b.frame(i)));
        EXPECT_EQ(a.frame(i)->delay, b.frame(i)->delay);
        EXPECT_EQ(a.frame(i)->transparent, b.frame(i)->transparent);
    }
}

// The delay applies to the next image only, the transparent index to every
// later image until another flagged control extension replaces it.
TEST(ReadAnimation, DelayAndTransparencyCarry) {
    Bytes bytes = gifWith({smallImage(),
                           graphicControl(40, 5), smallImage(),
                           smallImage(),
                           graphicControl(7, -1), graphicControl(12, -1), smallImage(),
                           graphicControl(3, 9), smallImage(),
                           {gifTrailer}});
    Chain chain(bytes);
    ASSERT_EQ(frameCount(chain.base), 5);
    int delays[] = {0, 40, 0, 12, 3};
    int transparent[] = {-1, 5, 5, 5, 9};
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(chain.frame(i)->delay, delays[i]);
        EXPECT_EQ(chain.frame(i)->transparent, transparent[i]);
    }
}

// Sub-blocks overwrite only as many bytes of the extension buffer as they
// hold: a 1-byte control block takes delay and index from earlier bytes.
TEST(ReadAnimation, ExtensionBufferCarriesOver) {
    Bytes comment{0x21, 0xFE, 4, 0x00, 0x10, 0x01, 7, 0};
    Bytes shortControl{0x21, 0xF9, 1, 0x01, 0};
    Chain chain(gifWith({comment, shortControl, smallImage(), {gifTrailer}}));
    ASSERT_NE(chain.base, nullptr);
    EXPECT_EQ(chain.base->delay, 0x110);
    EXPECT_EQ(chain.base->transparent, 7);
}

TEST(ReadAnimation, ExtensionsOfAnyLabelAreReadPast) {
    Bytes plainText{0x21, 0x01, 12, 0, 0, 0, 0, 8, 0, 8, 0, 8, 8, 1, 0, 3, 'a', ',', ';', 0};
    Bytes unknown{0x21, 0x99, 2, 0x2C, 0x3B, 1, 0x21, 0};
    Chain chain(gifWith({plainText, unknown, smallImage(), {gifTrailer}}));
    ASSERT_EQ(frameCount(chain.base), 1);
    EXPECT_EQ(shownPixels(chain.base), (std::vector<int>{1, 2, 3, 4}));
}

TEST(LoopCount, ApplicationExtensions) {
    Bytes xmp = applicationExtension(text("XMP DataXMP"), {{0x00, 0x65, 0x72}, {9, 9, 9}});
    Bytes shiftedName = applicationExtension(text("xNETSCAPE2.0"), {{1, 44, 0}});
    Bytes lowerShifted = applicationExtension(text("-netscape2.0"), {{1, 45, 0}});
    struct Case {
        const char* name;
        std::vector<Bytes> extensions;
        int expected;
    } cases[] = {
        {"looping extension, count 0", {loopingExtension(0)}, 0},
        {"looping extension, count 3", {loopingExtension(3)}, 3},
        {"looping extension, count 0x1234", {loopingExtension(0x1234)}, 0x1234},
        {"no application extension", {}, 1234},
        {"name from the second byte matches", {shiftedName}, 1234},
        {"the match ignores case", {lowerShifted}, 1234},
        {"any other application extension", {xmp}, 29285},
        {"the last one decides", {loopingExtension(3), xmp}, 29285},
        {"a matching one leaves the earlier count", {loopingExtension(3), shiftedName}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> blocks = c.extensions;
        blocks.push_back(smallImage());
        blocks.push_back({gifTrailer});
        loopCount = 1234;
        Chain chain(gifWith(blocks));
        EXPECT_NE(chain.base, nullptr);
        EXPECT_EQ(loopCount, c.expected);
    }
}

// The second read takes the terminator, the count comes from bytes 1-2 of
// the identifier block, and the skip goes on into the following bytes: here
// it reads 02 21 F9 as a sub-block and stops at the next 00.
TEST(LoopCount, ApplicationExtensionWithOnlyItsIdentifier) {
    Bytes lone{0x21, 0xFF, 3, 'a', 0x05, 0x01, 0};
    Bytes eaten{0x02, 0x21, 0xF9, 0x00};
    loopCount = 0;
    Chain chain(gifWith({lone, eaten, smallImage(), {gifTrailer}}));
    ASSERT_EQ(frameCount(chain.base), 1);
    EXPECT_EQ(loopCount, 0x105);
}

TEST(ColorCount, OnlyTheBaseFrameIsTrimmed) {
    struct Case {
        std::vector<int> basePixels;
        int expected;
    } cases[] = {{{255, 0, 0, 0}, 256}, {{3, 9, 3, 1}, 10}, {{0, 0, 0, 0}, 1}, {{77, 2, 2, 2}, 78}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        Chain chain(gifWith({encodedImage({.width = 2, .height = 2}, c.basePixels),
                             encodedImage({.width = 1, .height = 1}, {4}), {gifTrailer}}));
        ASSERT_EQ(frameCount(chain.base), 2);
        EXPECT_EQ(chain.base->colorCount, c.expected);
        EXPECT_EQ(chain.frame(1)->colorCount, 256);
    }
    // Free entries below the highest used one stay counted.
    Chain chain(gifWith({encodedImage({.width = 2, .height = 1}, {9, 2}), {gifTrailer}}));
    EXPECT_EQ(chain.base->colorCount, 10);
    EXPECT_EQ(chain.base->freeColor[5], 1);
    EXPECT_EQ(chain.base->freeColor[9], 0);
}

TEST(ColorCount, ABlankBaseFrameEndsAtZero) {
    // Data of a clear and an end code gives no values: every entry stays free.
    Chain chain(gifWith({imageBlock({.width = 1, .height = 1, .minCodeSize = 2}, subBlocks(packCodes({{4, 3}, {5, 3}}))),
                         {gifTrailer}}));
    ASSERT_NE(chain.base, nullptr);
    EXPECT_EQ(chain.base->colorCount, 0);
    EXPECT_EQ(chain.base->freeColor[0], 1);
}

TEST(ColorCount, CodeSizeZeroGivesValueZero) {
    // One sub-block of one zero byte: the first 1-bit code is the value 0.
    Chain chain(gifWith({imageBlock({.width = 1, .height = 1, .minCodeSize = 0}, {1, 0x00, 0}), {gifTrailer}}));
    ASSERT_NE(chain.base, nullptr);
    EXPECT_EQ(chain.base->pixels[0][0], 0);
    EXPECT_EQ(chain.base->freeColor[0], 0);
    EXPECT_EQ(chain.base->colorCount, 1);
}

TEST(DecodeImage, InterlacedRowOrder) {
    struct Case {
        int height;
        std::vector<int> storedRowOfShownRow;
    } cases[] = {
        {1, {0}},
        {2, {0, 1}},
        {3, {0, 2, 1}},
        {4, {0, 2, 1, 3}},
        {5, {0, 3, 2, 4, 1}},
        {20, {0, 10, 5, 11, 3, 12, 6, 13, 1, 14, 7, 15, 4, 16, 8, 17, 2, 18, 9, 19}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        // Each stored row holds its own number in both columns.
        std::vector<int> stored;
        for (int r = 0; r < c.height; r++) stored.insert(stored.end(), {r, r});
        Chain chain(gifWith({encodedImage({.width = 2, .height = c.height, .interlaced = true}, stored), {gifTrailer}}));
        ASSERT_NE(chain.base, nullptr);
        EXPECT_EQ(chain.base->interlace, 1);
        std::vector<int> shown;
        for (int y = 0; y < c.height; y++) {
            EXPECT_EQ(chain.base->pixels[0][y], chain.base->pixels[1][y]);
            shown.push_back(chain.base->pixels[0][y]);
        }
        EXPECT_EQ(shown, c.storedRowOfShownRow);
    }
}

TEST(DecodeImage, ShortDataLeavesTheRestBlank) {
    // 3 x 2 image, data with 4 values and an end code.
    Chain chain(gifWith({encodedImage({.width = 3, .height = 2}, {5, 6, 7, 8}), {gifTrailer}}));
    ASSERT_NE(chain.base, nullptr);
    EXPECT_EQ(shownPixels(chain.base), (std::vector<int>{5, 6, 7, 8, 0, 0}));
    EXPECT_EQ(chain.base->freeColor[0], 1);  // the blank pixels mark nothing
    EXPECT_EQ(chain.base->colorCount, 9);
}

TEST(DecodeImage, EmptyFramesStillTakeValues) {
    // Height 0 takes one value; width 0 takes every value of the data. Their
    // entries are marked although no pixel holds them.
    Chain chain(gifWith({encodedImage({.width = 4, .height = 0}, {3, 4, 5}),
                         encodedImage({.width = 0, .height = 2}, {6, 7, 8, 9}), smallImage(), {gifTrailer}}));
    ASSERT_EQ(frameCount(chain.base), 3);
    std::vector<int> used;
    for (int i = 0; i < 256; i++)
        if (!chain.base->freeColor[i]) used.push_back(i);
    EXPECT_EQ(used, std::vector<int>{3});
    used.clear();
    for (int i = 0; i < 256; i++)
        if (!chain.frame(1)->freeColor[i]) used.push_back(i);
    EXPECT_EQ(used, (std::vector<int>{6, 7, 8, 9}));
    EXPECT_EQ(shownPixels(chain.frame(2)), (std::vector<int>{1, 2, 3, 4}));
}

TEST(DecodeImage, WideAndTallFrames) {
    // Rows longer than a string, strings crossing rows, several clear codes.
    std::vector<int> values(700 * 9);
    for (size_t i = 0; i < values.size(); i++) values[i] = static_cast<int>((i / 3) % 7 + (i % 700 == 0 ? 100 : 0));
    Chain chain(gifWith({encodedImage({.width = 700, .height = 9}, values),
                         encodedImage({.width = 1, .height = 3000}, countingValues(3000)), {gifTrailer}}));
    ASSERT_EQ(frameCount(chain.base), 2);
    EXPECT_EQ(shownPixels(chain.base), values);
    EXPECT_EQ(shownPixels(chain.frame(1)), countingValues(3000));
}

// Frames of many shapes, narrow and wide, short and tall, interlaced or
// not, with runs and noise and at several code sizes: every pixel lands in
// its place and exactly the entries the pixels use are marked in use.
TEST(DecodeImage, EveryShapeAndDepth) {
    std::mt19937 random(17);
    std::vector<int> sides{1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 64, 67};
    std::vector<std::pair<int, int>> shapes{{1024, 40}, {2000, 9}, {3, 900}};
    for (int w : sides)
        for (int h : sides) shapes.push_back({w, h});
    for (auto [width, height] : shapes)
        for (int minCodeSize : {2, 5, 8})
            for (bool interlaced : {false, true}) {
                SCOPED_TRACE(testing::Message() << width << " x " << height << ", code size " << minCodeSize
                                                << (interlaced ? ", interlaced" : ""));
                std::vector<int> shown(static_cast<size_t>(width) * height);
                int value = 0;
                for (int& v : shown) {
                    if (random() % 9 == 0) value = static_cast<int>(random() % (1u << minCodeSize));
                    v = random() % 5 == 0 ? static_cast<int>(random() % (1u << minCodeSize)) : value;
                }
                // The stream holds the rows in pass order when interlaced.
                std::vector<int> stored;
                const InterlacePass everyRow{0, 1};
                for (int pass = 0; pass < (interlaced ? gifInterlacePassCount : 1); pass++) {
                    const InterlacePass& rows = interlaced ? gifInterlacePasses[pass] : everyRow;
                    for (int y = rows.start; y < height; y += rows.step)
                        stored.insert(stored.end(), shown.begin() + static_cast<ptrdiff_t>(y) * width,
                                      shown.begin() + static_cast<ptrdiff_t>(y + 1) * width);
                }
                ImageLayout layout{.width = width, .height = height, .interlaced = interlaced,
                                   .minCodeSize = minCodeSize};
                Chain chain(gifWith({encodedImage(layout, stored), {gifTrailer}}));
                ASSERT_NE(chain.base, nullptr);
                EXPECT_EQ(shownPixels(chain.base), shown);
                std::vector<int> used(256, 0);
                for (int v : shown) used[static_cast<size_t>(v)] = 1;
                for (int i = 0; i < 256; i++) EXPECT_EQ(chain.base->freeColor[i], 1 - used[static_cast<size_t>(i)]) << i;
            }
}

// Both badge templates: 17 frames, no transparency, no interlace, base
// delay 250, and the repeat count from the authoring tool's extension.
TEST(Templates, DecodeToSeventeenFrames) {
    ASSERT_EQ(embeddedTemplateCount, 2);
    for (int t = 0; t < embeddedTemplateCount; t++) {
        SCOPED_TRACE(embeddedTemplates[t].fileName);
        MemorySource source{embeddedTemplates[t].data, 0, static_cast<int32_t>(embeddedTemplates[t].size)};
        loopCount = 0;
        PaletteImage* base = readAnimation(&source);
        ASSERT_NE(base, nullptr);
        EXPECT_EQ(frameCount(base), 17);
        EXPECT_EQ(loopCount, 29285);
        EXPECT_EQ(base->delay, 250);
        EXPECT_EQ(base->width, 111);
        EXPECT_EQ(base->height, 58);
        for (const PaletteImage* f = base; f; f = f->next) {
            EXPECT_EQ(f->transparent, -1);
            EXPECT_EQ(f->interlace, 0);
        }
        EXPECT_EQ(source.position, static_cast<int32_t>(embeddedTemplates[t].size));
        releaseChain(base);
    }
}

// Each template image's data holds exactly width x height values and no end
// code: the one extra request that decodeImage makes fetches the terminator,
// so the next byte starts the following block.
TEST(Templates, ImageDataHoldsExactlyTheFrame) {
    for (int t = 0; t < embeddedTemplateCount; t++) {
        SCOPED_TRACE(embeddedTemplates[t].fileName);
        const uint8_t* data = embeddedTemplates[t].data;
        MemorySource source{data, 0, static_cast<int32_t>(embeddedTemplates[t].size)};
        const int screenFlags = data[gifHeaderLength + gifScreenPackedOffset];
        source.position = gifHeaderLength + gifScreenDescriptorLength +
                          ((screenFlags & gifColorTableFlag) ? 3 * gifColorTableEntries(screenFlags) : 0);
        int images = 0;
        uint8_t scratch[gifSubBlockCapacity];
        while (source.position < source.size && data[source.position] != gifTrailer) {
            uint8_t block = data[source.position++];
            ASSERT_TRUE(block == gifExtensionIntroducer || block == gifImageSeparator) << source.position;
            if (block == gifExtensionIntroducer) {
                source.position++;
                while (readSubBlock(&source, scratch) > 0) {
                }
                continue;
            }
            const uint8_t* d = data + source.position;
            int width = d[4] | (d[5] << 8), height = d[6] | (d[7] << 8);
            const int imageFlags = d[gifImagePackedOffset];
            source.position += gifImageDescriptorLength +
                               ((imageFlags & gifColorTableFlag) ? 3 * gifColorTableEntries(imageFlags) : 0);
            lzwStart(data[source.position++]);
            int values = 0;
            while (values < width * height && lzwNext(&source) >= 0) values++;
            EXPECT_EQ(values, width * height);
            EXPECT_NE(lzwNext(&source), -2);
            // The terminator of the image data has been read.
            EXPECT_EQ(data[source.position - 1], gifBlockTerminator);
            ASSERT_LT(source.position, source.size);
            EXPECT_TRUE(data[source.position] == gifExtensionIntroducer || data[source.position] == gifTrailer);
            images++;
        }
        EXPECT_EQ(images, 17);
    }
}
