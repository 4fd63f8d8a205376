// The block layout of the committed template files, read byte by byte
// without the program's reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/template_files.h"

namespace {

// A cursor over the file that records the first read past its end.
struct Cursor {
    const Bytes* bytes;
    size_t at = 0;
    bool overrun = false;
};

// Past the end it returns -1, which equals no byte, and leaves the position alone. The flag stays
// set, so a test can read on and check it once at the end.
int next(Cursor& c) {
    if (c.at >= c.bytes->size()) {
        c.overrun = true;
        return -1;
    }
    return (*c.bytes)[c.at++];
}

// Little-endian: the bytes 111, 0 give 111. The low byte is read in its own statement because C++
// does not fix which operand of | is evaluated first.
int word(Cursor& c) {
    int low = next(c);
    return low | next(c) << 8;
}

// The data sub-blocks up to and including the terminator.
std::vector<Bytes> subBlocks(Cursor& c) {
    std::vector<Bytes> blocks;
    // A length of 0 is the terminator and -1 the end of the file; both end the loop. A block cut
    // short is still stored, filled up with 255, the cast of -1, so only the overrun flag tells it
    // from a real one.
    for (int length = next(c); length > 0 && !c.overrun; length = next(c)) {
        Bytes block;
        for (int i = 0; i < length; i++) block.push_back(static_cast<uint8_t>(next(c)));
        blocks.push_back(block);
    }
    return blocks;
}

std::string asText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

class TemplateBytes : public testing::TestWithParam<TemplateCase> {
protected:
    void SetUp() override {
        bytes = committedTemplate(GetParam().fileName);
        // 6 bytes of signature, 7 of screen descriptor and 256 * 3 of palette. A fatal failure in
        // SetUp skips the test body, so the fixed offsets used there lie inside the file.
        ASSERT_GT(bytes.size(), 13u + 768u) << GetParam().fileName;
        cursor.bytes = &bytes;
    }
    Bytes bytes;
    Cursor cursor;
};

TEST_P(TemplateBytes, ScreenAndPalette) {
    EXPECT_EQ(asText(Bytes(bytes.begin(), bytes.begin() + 6)), "GIF89a");
    // Width 111 and height 58, low byte first. 0x87 announces a global table of 2^(7+1) = 256
    // entries.
    const Bytes screen = {111, 0, 58, 0, 0x87, 0, 1};
    EXPECT_EQ(Bytes(bytes.begin() + 6, bytes.begin() + 13), screen);
    auto entry = [&](int i) { return Bytes(bytes.begin() + 13 + 3 * i, bytes.begin() + 16 + 3 * i); };
    EXPECT_EQ(entry(0), Bytes({0, 0, 0}));
    EXPECT_EQ(entry(195), Bytes({255, 206, 49}));
    EXPECT_EQ(entry(255), Bytes({255, 255, 255}));
}

TEST_P(TemplateBytes, BlockSequence) {
    cursor.at = 13 + 768;

    // Looping extension: loop for ever.
    ASSERT_EQ(next(cursor), 0x21);
    ASSERT_EQ(next(cursor), 0xFF);
    std::vector<Bytes> looping = subBlocks(cursor);
    ASSERT_EQ(looping.size(), 2u);
    EXPECT_EQ(asText(looping[0]), "NETSCAPE2.0");
    EXPECT_EQ(looping[1], Bytes({1, 0, 0}));

    // The authoring note.
    ASSERT_EQ(next(cursor), 0x21);
    ASSERT_EQ(next(cursor), 0xFE);
    std::vector<Bytes> note = subBlocks(cursor);
    ASSERT_EQ(note.size(), 1u);
    EXPECT_EQ(note[0].size(), 101u);

    for (int frame = 0; frame < 17; frame++) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const FrameRow& row = frameRows[frame];
        ASSERT_EQ(next(cursor), 0x21);
        ASSERT_EQ(next(cursor), 0xF9);
        std::vector<Bytes> control = subBlocks(cursor);
        ASSERT_EQ(control.size(), 1u);
        // The disposal sits from bit 2 up and the delay is stored low byte first: frame 4, with
        // disposal 1 and delay 15, gives 4, 15, 0, 255. Bit 0 is clear, so index 255 is not
        // transparent.
        const Bytes expectedControl = {static_cast<uint8_t>(row.disposal << 2),
                                       static_cast<uint8_t>(row.delay & 0xFF),
                                       static_cast<uint8_t>(row.delay >> 8), 255};
        EXPECT_EQ(control[0], expectedControl);

        ASSERT_EQ(next(cursor), 0x2C);
        EXPECT_EQ(word(cursor), row.left);
        EXPECT_EQ(word(cursor), row.top);
        EXPECT_EQ(word(cursor), row.width);
        EXPECT_EQ(word(cursor), row.height);
        // Bits 7 and 6 are clear: no local colour table, not interlaced. The minimum code size
        // follows.
        EXPECT_EQ(next(cursor), 0x07);
        EXPECT_EQ(next(cursor), 8);
        std::vector<Bytes> data = subBlocks(cursor);
        EXPECT_FALSE(data.empty());
        for (const Bytes& block : data) EXPECT_LE(block.size(), 254u);
    }

    // The authoring tool's own extension, which carries the loop count.
    ASSERT_EQ(next(cursor), 0x21);
    ASSERT_EQ(next(cursor), 0xFF);
    std::vector<Bytes> own = subBlocks(cursor);
    ASSERT_EQ(own.size(), 2u);
    EXPECT_EQ(own[0].size(), 11u);
    EXPECT_NE(asText(own[0]), "NETSCAPE2.0");
    ASSERT_EQ(static_cast<int>(own[1].size()), GetParam().recordLength);
    // Low byte first, these two make 0x7265 = 29285, the loop count the decode test expects.
    EXPECT_EQ(own[1][1], 0x65);
    EXPECT_EQ(own[1][2], 0x72);

    EXPECT_EQ(next(cursor), 0x3B);
    EXPECT_FALSE(cursor.overrun);
    EXPECT_EQ(cursor.at, bytes.size()) << "bytes after the trailer";
}

INSTANTIATE_TEST_SUITE_P(BothTemplates, TemplateBytes, testing::ValuesIn(templateCases),
                         [](const testing::TestParamInfo<TemplateCase>& info) {
                             // Skips the '#', which googletest does not allow in a test name:
                             // "#102" becomes "102".
                             return std::string(info.param.resourceName + 1);
                         });

}  // namespace
