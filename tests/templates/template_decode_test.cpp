// The templates as the program sees them: decoded by its reader, drawn on by
// the driver's text, and written again by its writer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gif/gif_reader.h"
#include "gif/loop_count.h"
#include "gif/memory_source.h"
#include "image/bitmap_font.h"
#include "image/palette_image.h"
#include "templates/embedded_templates.h"
#include "tests/support/memory_sink.h"
#include "tests/support/template_files.h"

namespace {

// Palette index of the band the status lines are drawn on; BaseFramePaletteGivesBlackText checks
// its colour.
const int statusBand = 195;

// Decodes bytes with loopCount cleared first, so the count it ends with
// comes from these bytes alone.
std::vector<PaletteImage*> decodeFrames(const Bytes& bytes) {
    loopCount = 0;
    MemorySource source{bytes.data(), 0, static_cast<int32_t>(bytes.size())};
    PaletteImage* base = readAnimation(&source);
    std::vector<PaletteImage*> frames;
    // If the reader returns null the vector stays empty, and the callers' checks for 17 frames
    // fail before a frame is used.
    for (PaletteImage* frame = base; frame; frame = frame->next) {
        frames.push_back(frame);
    }
    return frames;
}

bool inRectangle(const FrameRow& row, int x, int y) {
    // The right and bottom edges are exclusive: a frame at 9, 13 of 54 by 14 covers x 9 to 62 and
    // y 13 to 26.
    return x >= row.left && x < row.left + row.width && y >= row.top && y < row.top + row.height;
}

// Compares palette indices, not colours. Pixels are stored by column, so each memcmp covers one x
// over the full height.
bool samePixels(const PaletteImage* a, const PaletteImage* b) {
    if (a->width != b->width || a->height != b->height) return false;
    for (int x = 0; x < a->width; x++) {
        if (std::memcmp(a->pixels[x], b->pixels[x], a->height) != 0) return false;
    }
    return true;
}

class DecodedTemplate : public testing::TestWithParam<TemplateCase> {
protected:
    void SetUp() override {
        bytes = committedTemplate(GetParam().fileName);
        frames = decodeFrames(bytes);
        // Kept at once, because loopCount is a global that the next decodeFrames call clears.
        loopAfterDecode = loopCount;
        ASSERT_EQ(frames.size(), 17u) << GetParam().fileName;
        base = frames[0];
    }
    Bytes bytes;
    std::vector<PaletteImage*> frames;
    int32_t loopAfterDecode = 0;
    PaletteImage* base = nullptr;
};

TEST_P(DecodedTemplate, FramesFollowTheFrameTable) {
    // The looping extension says 0; this value comes from the two count bytes in the application
    // extension after the last frame.
    EXPECT_EQ(loopAfterDecode, 29285);
    for (int i = 0; i < 17; i++) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const FrameRow& row = frameRows[i];
        EXPECT_EQ(frames[i]->left, row.left);
        EXPECT_EQ(frames[i]->top, row.top);
        EXPECT_EQ(frames[i]->width, row.width);
        EXPECT_EQ(frames[i]->height, row.height);
        EXPECT_EQ(frames[i]->delay, row.delay);
        EXPECT_EQ(frames[i]->transparent, -1);
        EXPECT_EQ(frames[i]->interlace, 0);
    }
}

TEST_P(DecodedTemplate, BaseFramePaletteGivesBlackText) {
    EXPECT_EQ(base->colorCount, 256);
    // A freeColor of 0 marks an entry in use; the messages say what a failure would mean.
    EXPECT_EQ(base->freeColor[0], 0) << "entry 0 unused";
    EXPECT_EQ(base->freeColor[255], 0) << "entry 255 unused";
    EXPECT_EQ(base->red[statusBand], 255);
    EXPECT_EQ(base->green[statusBand], 206);
    EXPECT_EQ(base->blue[statusBand], 49);
    // Entry 0 is black itself, so asking for black must give that entry and not a near match.
    EXPECT_EQ(nearestColor(base, 0, 0, 0), 0);
}

TEST_P(DecodedTemplate, StatusBandIsPlain) {
    for (int x = 3; x <= 107; x++) {
        for (int y = 48; y <= 54; y++) {
            ASSERT_EQ(getPixel(base, x, y), statusBand) << "at " << x << "," << y;
        }
    }
}

// Each status line drawn alone: all its pixels on the band, none under a
// later frame, and on the template they show black on the band.
TEST_P(DecodedTemplate, EveryStatusLineLiesOnTheBand) {
    for (const StatusLine& line : statusLines) {
        SCOPED_TRACE(line.text);
        PaletteImage* ink = createImage(111, 58);
        ASSERT_NE(ink, nullptr);
        // Drawn in colour 1 on a new image, so every pixel that is not 0 counts as ink. The cell
        // starts at y 47, one row above the band, so the glyphs must leave their top row blank.
        drawString(ink, &builtinFont, line.x, 47, line.text, 1);
        int inked = 0;
        for (int x = 0; x < 111; x++) {
            for (int y = 0; y < 58; y++) {
                if (getPixel(ink, x, y) == 0) continue;
                inked++;
                EXPECT_TRUE(x >= 3 && x <= 107 && y >= 48 && y <= 54) << "off the band at " << x
                                                                      << "," << y;
                // Starts at 1 because the base frame covers the whole 111 by 58 canvas. Ink inside
                // a later frame's rectangle could be painted over when that frame is shown.
                for (int i = 1; i < 17; i++) EXPECT_FALSE(inRectangle(frameRows[i], x, y));
            }
        }
        // Without this, a drawString that drew nothing would pass the checks above.
        EXPECT_GT(inked, 20);
    }
}

TEST_P(DecodedTemplate, RoundTripsThroughTheWriter) {
    // The argument is evaluated first, so the writer runs while loopCount still holds the value
    // from SetUp. decodeFrames then clears it, and the 29285 checked next can only come from the
    // written bytes.
    std::vector<PaletteImage*> again = decodeFrames(writer_test::writeToBytes(base));
    EXPECT_EQ(loopCount, 29285);
    ASSERT_EQ(again.size(), frames.size());
    for (size_t i = 0; i < frames.size(); i++) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(again[i]->left, frames[i]->left);
        EXPECT_EQ(again[i]->top, frames[i]->top);
        EXPECT_EQ(again[i]->delay, frames[i]->delay);
        EXPECT_TRUE(samePixels(again[i], frames[i]));
    }
    // The pixel comparison sees indices only, so the base frame's colour tables are compared
    // separately, over their full size.
    EXPECT_EQ(std::memcmp(again[0]->red, base->red, sizeof base->red), 0);
    EXPECT_EQ(std::memcmp(again[0]->green, base->green, sizeof base->green), 0);
    EXPECT_EQ(std::memcmp(again[0]->blue, base->blue, sizeof base->blue), 0);
}

TEST_P(DecodedTemplate, ProgramCarriesTheCommittedBytes) {
    const EmbeddedTemplate* found = nullptr;
    // Looked up by resource name; the file name and every byte must then equal the committed file,
    // so a changed template with an old embedded copy fails.
    for (int i = 0; i < embeddedTemplateCount; i++) {
        if (std::strcmp(embeddedTemplates[i].resourceName, GetParam().resourceName) == 0) {
            found = &embeddedTemplates[i];
        }
    }
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->fileName, GetParam().fileName);
    EXPECT_EQ(Bytes(found->data, found->data + found->size), bytes);
}

INSTANTIATE_TEST_SUITE_P(BothTemplates, DecodedTemplate, testing::ValuesIn(templateCases),
                         [](const testing::TestParamInfo<TemplateCase>& info) {
                             return std::string(info.param.resourceName + 1);
                         });

// The two templates differ only in the top band's word, and share the
// animation frames.
TEST(TemplatePair, DifferOnlyInTheTopBandWord) {
    std::vector<PaletteImage*> protectedFrames = decodeFrames(committedTemplate("LUMBRAE.GIF"));
    std::vector<PaletteImage*> warningFrames = decodeFrames(committedTemplate("LUMBRAX.GIF"));
    ASSERT_EQ(protectedFrames.size(), 17u);
    ASSERT_EQ(warningFrames.size(), 17u);
    int differing = 0;
    for (int x = 0; x < 111; x++) {
        for (int y = 0; y < 58; y++) {
            if (getPixel(protectedFrames[0], x, y) == getPixel(warningFrames[0], x, y)) continue;
            differing++;
            // The word must stay in a box of 81 by 10 pixels; a difference elsewhere in the base
            // frame is reported with its position.
            EXPECT_TRUE(x >= 15 && x <= 95 && y >= 3 && y <= 12) << "at " << x << "," << y;
        }
    }
    // Two identical base frames would pass the loop above with a count of 0, so a minimum is
    // required.
    EXPECT_GT(differing, 50);
    for (int i = 1; i < 17; i++) {
        EXPECT_TRUE(samePixels(protectedFrames[i], warningFrames[i])) << "frame " << i;
    }
}

}  // namespace
