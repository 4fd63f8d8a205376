/*
 * Checks the built-in font table and the text drawing that reads it. The BuiltinFont tests index
 * the raw bytes as code * 40 + row * 5 + column, one byte for each pixel of a 5 by 8 cell. The
 * DrawString tests draw a string into a new image with drawn, reduce the image to a set of
 * coordinates with setPixels and compare that with coordinates written by hand, read from the
 * glyph table or taken from a second drawing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>

#include "image/bitmap_font.h"
#include "image/palette_image.h"

namespace {

using Pixels = std::set<std::pair<int, int>>;

// Collects the coordinates of pixels whose colour index is not 0. The index itself is lost, so
// tests that care about colour also call getPixel.
Pixels setPixels(const PaletteImage* image) {
    Pixels found;
    for (int x = 0; x < image->width; x++)
        for (int y = 0; y < image->height; y++)
            if (getPixel(image, x, y)) found.insert({x, y});
    return found;
}

// The position is the top left corner of the first cell and may lie partly outside the image. The
// new image is all 0 and the default colour is 1, so whatever setPixels finds was put there by
// drawString.
PaletteImage* drawn(int width, int height, int x, int y, const char* text, int color = 1) {
    PaletteImage* image = createImage(width, height);
    drawString(image, &builtinFont, x, y, text, color);
    return image;
}

TEST(BuiltinFont, HasTheFixedCellLayout) {
    EXPECT_EQ(builtinFont.glyphCount, 128);
    EXPECT_EQ(builtinFont.firstCode, 0);
    EXPECT_EQ(builtinFont.cellWidth, 5);
    EXPECT_EQ(builtinFont.cellHeight, 8);
    // Later tests add up these bytes or weigh them as bits, which works only while each is 0 or 1.
    for (int i = 0; i < 128 * 40; i++) ASSERT_LE(builtinFont.glyphs[i], 1) << i;
}

// The glyphs of every character the badge draws, row values from the top,
// leftmost column the most significant of five bits.
struct GlyphCase {
    char code;
    // For example, row 2 of '1' is 0x0C, binary 01100, so columns 1 and 2 are set.
    uint8_t rows[8];
};
const GlyphCase badgeGlyphs[] = {
    {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {'(', {0x00, 0x00, 0x02, 0x04, 0x04, 0x04, 0x02, 0x00}},
    {')', {0x00, 0x00, 0x08, 0x04, 0x04, 0x04, 0x08, 0x00}},
    {'/', {0x00, 0x01, 0x01, 0x02, 0x04, 0x08, 0x08, 0x00}},
    {'0', {0x00, 0x04, 0x0A, 0x0A, 0x0A, 0x0A, 0x04, 0x00}},
    {'1', {0x00, 0x04, 0x0C, 0x04, 0x04, 0x04, 0x0E, 0x00}},
    {'2', {0x00, 0x06, 0x09, 0x01, 0x06, 0x08, 0x0F, 0x00}},
    {'3', {0x00, 0x06, 0x09, 0x02, 0x01, 0x09, 0x06, 0x00}},
    {'4', {0x00, 0x02, 0x06, 0x0A, 0x0F, 0x02, 0x02, 0x00}},
    {'5', {0x00, 0x0F, 0x08, 0x0E, 0x01, 0x09, 0x06, 0x00}},
    {'6', {0x00, 0x06, 0x08, 0x0A, 0x0D, 0x09, 0x06, 0x00}},
    {'7', {0x00, 0x0F, 0x01, 0x02, 0x02, 0x04, 0x04, 0x00}},
    {'8', {0x00, 0x06, 0x09, 0x06, 0x09, 0x09, 0x06, 0x00}},
    {'9', {0x00, 0x06, 0x09, 0x0B, 0x05, 0x01, 0x06, 0x00}},
    {':', {0x00, 0x00, 0x06, 0x06, 0x00, 0x06, 0x06, 0x00}},
    {'N', {0x00, 0x09, 0x0D, 0x0F, 0x0B, 0x0B, 0x09, 0x00}},
    {'U', {0x00, 0x09, 0x09, 0x09, 0x09, 0x09, 0x06, 0x00}},
    {'a', {0x00, 0x00, 0x00, 0x05, 0x0B, 0x0B, 0x05, 0x00}},
    {'b', {0x00, 0x08, 0x08, 0x0E, 0x09, 0x09, 0x0E, 0x00}},
    {'d', {0x00, 0x01, 0x01, 0x05, 0x0B, 0x0B, 0x05, 0x00}},
    {'e', {0x00, 0x00, 0x00, 0x06, 0x0F, 0x08, 0x06, 0x00}},
    {'g', {0x00, 0x00, 0x00, 0x06, 0x09, 0x07, 0x01, 0x06}},
    {'h', {0x00, 0x08, 0x08, 0x0E, 0x09, 0x09, 0x09, 0x00}},
    {'i', {0x00, 0x04, 0x00, 0x0C, 0x04, 0x04, 0x0E, 0x00}},
    {'l', {0x00, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E, 0x00}},
    {'n', {0x00, 0x00, 0x00, 0x0E, 0x09, 0x09, 0x09, 0x00}},
    {'o', {0x00, 0x00, 0x00, 0x06, 0x09, 0x09, 0x06, 0x00}},
    {'p', {0x00, 0x00, 0x00, 0x0E, 0x09, 0x0E, 0x08, 0x08}},
    {'r', {0x00, 0x00, 0x00, 0x0A, 0x0D, 0x08, 0x08, 0x00}},
    {'s', {0x00, 0x00, 0x00, 0x0E, 0x0C, 0x02, 0x0E, 0x00}},
    {'t', {0x00, 0x04, 0x04, 0x0E, 0x04, 0x05, 0x02, 0x00}},
    {'u', {0x00, 0x00, 0x00, 0x09, 0x09, 0x09, 0x07, 0x00}},
    {'w', {0x00, 0x00, 0x00, 0x11, 0x15, 0x15, 0x0E, 0x00}},
};

TEST(BuiltinFont, BadgeGlyphsMatchTheirRows) {
    for (const GlyphCase& g : badgeGlyphs) {
        const uint8_t* cell = builtinFont.glyphs + g.code * 40;
        for (int row = 0; row < 8; row++) {
            int value = 0;
            // Builds the row value bit by bit from the left: bytes 0, 1, 1, 0, 0 give 0, 1, 3, 6
            // and then 12, which is 0x0C.
            for (int col = 0; col < 5; col++) value = value * 2 + cell[row * 5 + col];
            EXPECT_EQ(value, g.rows[row]) << "'" << g.code << "' row " << row;
        }
    }
}

TEST(BuiltinFont, ControlCodesAreBlankAndPrintableAsciiIsDrawn) {
    for (int code = 0; code < 128; code++) {
        int set = 0;
        for (int i = 0; i < 40; i++) set += builtinFont.glyphs[code * 40 + i];
        // Codes below 33 take in the space as well as the control codes, and 127 is the delete
        // code.
        if (code < 33 || code == 127) {
            EXPECT_EQ(set, 0) << code;
        } else {
            EXPECT_GT(set, 0) << code;
        }
    }
}

TEST(BuiltinFont, PrintableGlyphsAreDistinct) {
    // Covers the same range the test above requires to be drawn; the blank cells are left out
    // because they are all equal. Starting b at a + 1 compares each pair once.
    for (int a = 33; a < 127; a++)
        for (int b = a + 1; b < 127; b++)
            EXPECT_NE(std::memcmp(builtinFont.glyphs + a * 40, builtinFont.glyphs + b * 40, 40), 0)
                << char(a) << " and " << char(b);
}

TEST(DrawString, DigitOneSetsExactlyItsNinePixels) {
    PaletteImage* image = drawn(10, 10, 0, 0, "1", 9);
    // Pairs are column, then row. The rows 04, 0C, 04, 04, 04, 0E hold 1 + 2 + 1 + 1 + 1 + 3 = 9
    // pixels.
    Pixels expected = {{2, 1}, {1, 2}, {2, 2}, {2, 3}, {2, 4}, {2, 5}, {1, 6}, {2, 6}, {3, 6}};
    EXPECT_EQ(setPixels(image), expected);
    for (auto [x, y] : expected) EXPECT_EQ(getPixel(image, x, y), 9);
}

TEST(DrawString, DrawsOnlySetPixelsOverThePicture) {
    PaletteImage* image = createImage(5, 8);
    // A background other than 0 exposes a drawing routine that writes the unset cell bytes too.
    for (int x = 0; x < 5; x++)
        for (int y = 0; y < 8; y++) setPixel(image, x, y, 4);
    drawString(image, &builtinFont, 0, 0, "1", 9);
    EXPECT_EQ(getPixel(image, 0, 0), 4);
    EXPECT_EQ(getPixel(image, 2, 1), 9);
    EXPECT_EQ(getPixel(image, 4, 7), 4);
}

TEST(DrawString, NothingForEmptyTextOrSpaces) {
    EXPECT_TRUE(setPixels(drawn(20, 10, 0, 0, "")).empty());
    EXPECT_TRUE(setPixels(drawn(20, 10, 0, 0, "   ")).empty());
}

TEST(DrawString, HighBytesDrawNothingButAdvance) {
    // The literal is split because a hex escape takes in every hex digit that follows, so the 1
    // would become part of it. Two skipped cells of 5 columns put the digit at column 10.
    PaletteImage* withHigh = drawn(20, 10, 0, 0, "\x80\xff" "1");
    PaletteImage* shifted = drawn(20, 10, 10, 0, "1");
    EXPECT_EQ(setPixels(withHigh), setPixels(shifted));
    // Two blank images would also be equal, so this makes sure the digit was drawn.
    EXPECT_FALSE(setPixels(withHigh).empty());
}

TEST(DrawString, LineFeedIsOneBlankCellOnTheSameLine) {
    // The image is 20 rows high, so a digit moved down to a second line would still show up and
    // fail the comparison.
    EXPECT_EQ(setPixels(drawn(20, 20, 0, 0, "\n1")), setPixels(drawn(20, 20, 5, 0, "1")));
}

TEST(DrawString, ClipsAtTheRightEdge) {
    // "N" at 108 of 111 columns: only its cell columns 0 to 2 remain.
    PaletteImage* image = drawn(111, 10, 108, 0, "NU");
    // The U would start at column 113, beyond the last column 110, so the expected pixels come
    // from the N alone.
    Pixels expected;
    const uint8_t* cell = builtinFont.glyphs + 'N' * 40;
    for (int cy = 0; cy < 8; cy++)
        for (int cx = 0; cx < 3; cx++)
            if (cell[cy * 5 + cx]) expected.insert({108 + cx, cy});
    EXPECT_EQ(setPixels(image), expected);
    EXPECT_FALSE(expected.empty());
}

TEST(DrawString, ClipsAtTheTopEdge) {
    PaletteImage* image = drawn(10, 10, 0, -3, "1");
    // Starting at row -3 moves cell row 3 to image row 0 and loses the digit's rows 1 and 2; its
    // three-pixel foot in cell row 6 lands on row 3.
    Pixels expected = {{2, 0}, {2, 1}, {2, 2}, {1, 3}, {2, 3}, {3, 3}};  // cell rows 3 to 7
    EXPECT_EQ(setPixels(image), expected);
}

TEST(DrawString, DrawingTwiceEqualsDrawingOnce) {
    PaletteImage* once = drawn(60, 10, 1, 1, "Update now", 3);
    PaletteImage* twice = drawn(60, 10, 1, 1, "Update now", 3);
    drawString(twice, &builtinFont, 1, 1, "Update now", 3);
    // Compares colour values, not just which pixels are set.
    for (int x = 0; x < 60; x++)
        for (int y = 0; y < 10; y++) ASSERT_EQ(getPixel(once, x, y), getPixel(twice, x, y));
}

TEST(DrawString, EveryStatusLineFitsTheBadgeBand) {
    struct Line { const char* text; int x; } lines[] = {
        {"Updated: 12/99 235959", 3}, {"(Not installed here)", 6}, {"Update now", 30},
        {"(Not running here)", 8},    {"(Not enabled here)", 10},
    };
    for (const Line& line : lines) {
        PaletteImage* image = drawn(111, 58, line.x, 47, line.text);
        Pixels pixels = setPixels(image);
        ASSERT_FALSE(pixels.empty()) << line.text;
        for (auto [x, y] : pixels) {
            EXPECT_GE(x, 3) << line.text;
            EXPECT_LE(x, 107) << line.text;
            // Drawing starts at row 47, but cell row 0 is blank in these glyphs, so the first
            // possible row is 48. Cell row 7, used by g and p, lands on 54.
            EXPECT_GE(y, 48) << line.text;
            EXPECT_LE(y, 54) << line.text;
        }
        // The text's cells span exactly its characters.
        int cells = static_cast<int>(std::strlen(line.text)) * 5;
        // Counts whole cells, including blank columns. The longest text has 21 characters: 3 + 21
        // * 5 = 108.
        EXPECT_LE(line.x + cells, 111) << line.text;
    }
}

}  // namespace
