// Peer: giflib (an independent decoder) reads every stream the writer makes
// to the same screen, palette, frames, positions, delays, transparency,
// interlace flags, loop count and pixels.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "gif/gif_format.h"
#include "gif/loop_count.h"
#include "tests/gif/random_chains.h"
#include "tests/gif/test_frames.h"
#include "tests/support/giflib_memory.h"
#include "tests/support/memory_sink.h"
#include "tests/support/template_frames.h"

using namespace writer_test;

namespace {

// Opening and decoding both happen in the constructor, so a test only looks at gif, openError and
// slurp afterwards. Input keeps a bare pointer into the caller's bytes, and openInput gets the
// address of the input member, so the bytes must outlive this object and the object must stay
// where it was built.
struct GiflibFile {
    GifFileType* gif = nullptr;
    giflib_memory::Input input;
    int openError = 0;
    // Starts as an error, so a stream that fails to open can't be taken for a decoded one:
    // DGifSlurp then never runs to overwrite it.
    int slurp = GIF_ERROR;
    explicit GiflibFile(const Bytes& bytes) : input{bytes.data(), bytes.size(), 0} {
        gif = giflib_memory::openInput(&input, &openError);
        if (gif) slurp = DGifSlurp(gif);
    }
    // DGifCloseFile also frees the colour map and the saved images, so pointers taken from gif end
    // with this object.
    ~GiflibFile() {
        int error = 0;
        if (gif) DGifCloseFile(gif, &error);
    }
};

// The loop count of a NETSCAPE2.0 extension among the first image's
// extension blocks, or -1.
int giflibLoopCount(const SavedImage& image) {
    for (int i = 0; i < image.ExtensionBlockCount; ++i) {
        const ExtensionBlock& b = image.ExtensionBlocks[i];
        // The length test comes before memcmp so that no shorter block is compared, and the last
        // condition keeps the read of block i + 1 inside the array.
        if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
            std::memcmp(b.Bytes, gifLoopingIdentifier, gifApplicationIdentifierLength) == 0 &&
            i + 1 < image.ExtensionBlockCount) {
            const ExtensionBlock& data = image.ExtensionBlocks[i + 1];
            // giflib stores the sub-blocks after an extension's first one as blocks of their own,
            // marked as continuations. The count is little-endian: bytes 1, 0x2C, 0x01 give 0x2C |
            // 0x01 << 8 = 300.
            if (data.Function == CONTINUE_EXT_FUNC_CODE && data.ByteCount == 3 && data.Bytes[0] == 1)
                return data.Bytes[1] | data.Bytes[2] << 8;
        }
    }
    return -1;
}

// Compares the decoded stream with the chain it was written from, field by field and then pixel by
// pixel. The ASSERT checks guard what follows them (null pointers, array indexes, raster sizes),
// but they return from this helper only, so a caller that loops has to ask for fatal failures
// itself. Round only labels the messages.
void expectGiflibDecodes(const RandomChain& chain, const Bytes& bytes, int round) {
    const PaletteImage* base = chain.base;
    const int bits = bitsPerPixel(base->colorCount);
    GiflibFile file(bytes);
    ASSERT_NE(file.gif, nullptr) << "DGifOpen error " << file.openError << " round " << round;
    ASSERT_EQ(file.slurp, GIF_OK) << GifErrorString(file.gif->Error) << " round " << round;
    GifFileType* gif = file.gif;
    EXPECT_EQ(gif->SWidth, base->width);
    EXPECT_EQ(gif->SHeight, base->height);
    EXPECT_EQ(gif->SBackGroundColor, 0);
    EXPECT_EQ(gif->AspectByte, 0);
    ASSERT_NE(gif->SColorMap, nullptr);
    // The colour table has a power of two entries, so its size follows from the bit depth and can
    // exceed colorCount: 10 colours need 4 bits and thus 16 entries.
    EXPECT_EQ(gif->SColorMap->ColorCount, 1 << bits);
    EXPECT_EQ(gif->SColorMap->BitsPerPixel, bits);
    for (int i = 0; i < (1 << bits); ++i) {
        EXPECT_EQ(gif->SColorMap->Colors[i].Red, base->red[i] & 0xFF);
        EXPECT_EQ(gif->SColorMap->Colors[i].Green, base->green[i] & 0xFF);
        EXPECT_EQ(gif->SColorMap->Colors[i].Blue, base->blue[i] & 0xFF);
    }
    int frames = 0;
    for (const PaletteImage* f = base; f; f = f->next) ++frames;
    // Must hold before the loops below, which index SavedImages by the position in the chain.
    ASSERT_EQ(gif->ImageCount, frames) << "round " << round;
    // A loop value of 0 or less is expected to leave no looping extension at all, which
    // giflibLoopCount reports as -1.
    EXPECT_EQ(giflibLoopCount(gif->SavedImages[0]), chain.loop > 0 ? chain.loop : -1);
    int index = 0;
    for (const PaletteImage* f = base; f; f = f->next, ++index) {
        const SavedImage& image = gif->SavedImages[index];
        const GifImageDesc& d = image.ImageDesc;
        EXPECT_EQ(d.Left, f->left);
        EXPECT_EQ(d.Top, f->top);
        ASSERT_EQ(d.Width, f->width);
        ASSERT_EQ(d.Height, f->height);
        // The interlace flag and the transparent index are expected from the base frame for the
        // whole chain. Only position, size, delay and pixels are taken from the frame itself.
        EXPECT_EQ(d.Interlace, base->interlace != 0);
        EXPECT_EQ(d.ColorMap, nullptr);
        GraphicsControlBlock gcb;
        // A graphic control extension is expected exactly when it has something to say: a
        // transparent index on the base, or a delay above 0 on this frame. Both branches check
        // this, so a missing extension fails as well as a needless one.
        if (DGifSavedExtensionToGCB(gif, index, &gcb) == GIF_OK) {
            EXPECT_TRUE(base->transparent >= 0 || f->delay > 0) << "round " << round;
            EXPECT_EQ(gcb.DelayTime, f->delay);
            EXPECT_EQ(gcb.TransparentColor, base->transparent >= 0 ? base->transparent : NO_TRANSPARENT_COLOR);
            EXPECT_EQ(gcb.DisposalMode, DISPOSAL_UNSPECIFIED);
            EXPECT_FALSE(gcb.UserInputFlag);
        } else {
            EXPECT_FALSE(base->transparent >= 0 || f->delay > 0) << "round " << round;
        }
        // DGifSlurp gives the raster in row order, interlaced or not.
        for (int y = 0; y < f->height; ++y)
            for (int x = 0; x < f->width; ++x)
                ASSERT_EQ(image.RasterBits[static_cast<size_t>(y) * f->width + x],
                          writtenPixel(f, x, y, bits))
                    << "round " << round << " frame " << index << " at " << x << "," << y;
    }
}

}  // namespace

TEST(GiflibPeer, DecodesEveryRandomChainToTheSamePixels) {
    std::mt19937 rng(4242);
    ChainOptions options;
    options.maxSide = 120;
    options.maxFrames = 7;
    for (int round = 0; round < 300; ++round) {
        RandomChain chain = makeRandomChain(rng, options);
        // The loop count reaches the writer through this global and not through the chain, so it
        // has to be set before writeToBytes.
        loopCount = chain.loop;
        Bytes bytes = writeToBytes(chain.base);
        expectGiflibDecodes(chain, bytes, round);
        // An ASSERT in the helper ends only the helper. Without this check the remaining rounds
        // would run on and bury the first failure.
        if (::testing::Test::HasFatalFailure()) return;
        releaseChain(chain.base);
    }
    loopCount = 0;
}

// Noise makes short strings, so the 4096 codes of LZW run out early. At depth 8, 256 values and
// two special codes leave 3838 entries, far fewer than the 307200 pixels of a frame use up.
TEST(GiflibPeer, DecodesLargeRandomFramesThatRestartTheTable) {
    std::mt19937 rng(8);
    for (int depth : {8, 7, 4, 1}) {
        for (int interlace = 0; interlace < 2; ++interlace) {
            RandomChain chain;
            chain.bits = depth;
            chain.base = makeFrame(640, 480, [&](int, int) {
                return static_cast<int>(rng() % (1u << depth));
            });
            chain.base->colorCount = 1 << depth;
            chain.base->interlace = interlace;
            chain.base->delay = 100;
            loopCount = 0;
            Bytes bytes = writeToBytes(chain.base);
            // Packs both loop variables into the round label: 81 is depth 8, interlaced.
            expectGiflibDecodes(chain, bytes, depth * 10 + interlace);
            releaseChain(chain.base);
        }
    }
}

TEST(GiflibPeer, DecodesTheExactBytesCases) {
    // The four exact compressor cases, as whole streams.
    const std::vector<std::vector<int>> rows = {{0, 0}, {0}, {1, 0, 1, 0}, std::vector<int>(10, 5)};
    // Paired with rows by index. With 4 colours, 1 0 1 0 becomes the codes 1, 0, 6, where 6 is the
    // first free code after clear (4) and end (5). Ten fives become strings of 1, 2, 3 and 4
    // pixels, so the decoder meets codes whose entry it is only just completing.
    const int colorCounts[] = {256, 256, 4, 256};
    for (size_t i = 0; i < rows.size(); ++i) {
        RandomChain chain;
        chain.base = makeRow(rows[i]);
        chain.base->colorCount = colorCounts[i];
        chain.bits = bitsPerPixel(colorCounts[i]);
        loopCount = 0;
        // The temporary bytes live until the call returns, which is long enough for the GiflibFile
        // inside that points into them.
        expectGiflibDecodes(chain, writeToBytes(chain.base), static_cast<int>(i));
    }
}

TEST(GiflibPeer, DecodesTheBadgeShapedChain) {
    // 111 x 58 base and 16 small frames at the badge's places and delays.
    RandomChain chain;
    PaletteImage* last = nullptr;
    for (int i = 0; i < 17; ++i) {
        const FrameRow& s = frameRows[i];
        // Scatters index 255 over a pattern of 0 to 11, and i shifts it from frame to frame. In
        // frame 0, pixel (0, 0) gives 255 and pixel (4, 0) gives 4.
        PaletteImage* f = makeFrame(s.width, s.height, [&](int x, int y) {
            return (x / 4 + y / 3 + i) % 7 == 0 ? 255 : (x + y) % 12;
        });
        f->left = s.left;
        f->top = s.top;
        f->delay = s.delay;
        if (last) last->next = f; else chain.base = f;
        last = f;
    }
    chain.base->colorCount = 256;
    chain.bits = 8;
    chain.loop = 29285;
    // chain.loop is what the check expects, loopCount what the writer reads, so the two must
    // agree. 29285 is 0x7265, two different non-zero bytes, so swapped bytes would show.
    loopCount = 29285;
    Bytes bytes = writeToBytes(chain.base);
    expectGiflibDecodes(chain, bytes, 0);
    loopCount = 0;
}

TEST(GiflibPeer, LineDecoderTakesEmptyFramesAndTheFramesAfterThem) {
    // DGifSlurp, ImageMagick and Pillow refuse an image of width or height 0
    // as such; giflib's record and line decoder reads through its data
    // (for width 0 through its LZW decoder) and decodes the frames behind.
    PaletteImage* base = makeFrame(6, 5, [](int x, int y) { return x * 5 + y; });
    base->colorCount = 32;
    PaletteImage* noWidth = createImage(0, 4);
    PaletteImage* noHeight = createImage(3, 0);
    PaletteImage* after = makeFrame(4, 3, [](int x, int y) { return 31 - x - y; });
    base->next = noWidth;
    noWidth->next = noHeight;
    noHeight->next = after;
    loopCount = 0;
    const Bytes bytes = writeToBytes(base);

    giflib_memory::Input input{bytes.data(), bytes.size(), 0};
    int error = 0;
    GifFileType* gif = giflib_memory::openInput(&input, &error);
    ASSERT_NE(gif, nullptr);
    std::vector<const PaletteImage*> frames = {base, noWidth, noHeight, after};
    size_t index = 0;
    GifRecordType type;
    // The record interface is sequential: each record has to be read to its end before the next
    // type is asked for, or the decoder would take leftover data for a record.
    do {
        ASSERT_EQ(DGifGetRecordType(gif, &type), GIF_OK) << GifErrorString(gif->Error);
        if (type == IMAGE_DESC_RECORD_TYPE) {
            ASSERT_EQ(DGifGetImageDesc(gif), GIF_OK);
            // Keeps the index below inside the list if the stream yields more images than were
            // written. The check after the loop catches too few.
            ASSERT_LT(index, frames.size());
            const PaletteImage* f = frames[index++];
            ASSERT_EQ(gif->Image.Width, f->width);
            ASSERT_EQ(gif->Image.Height, f->height);
            if (f->width == 0) {
                // A line of no pixels; giflib then reads the data to its end.
                GifPixelType none[1];
                ASSERT_EQ(DGifGetLine(gif, none, 0), GIF_OK) << GifErrorString(gif->Error);
                continue;
            }
            if (f->height == 0) {
                // No line can be asked for: take the data sub-blocks raw.
                int codeSize;
                GifByteType* block;
                ASSERT_EQ(DGifGetCode(gif, &codeSize, &block), GIF_OK);
                // 32 colours need 5 bits, and that is also the LZW minimum code size.
                EXPECT_EQ(codeSize, 5);
                while (block) ASSERT_EQ(DGifGetCodeNext(gif, &block), GIF_OK);
                continue;
            }
            std::vector<GifPixelType> line(static_cast<size_t>(f->width));
            for (int y = 0; y < f->height; ++y) {
                ASSERT_EQ(DGifGetLine(gif, line.data(), f->width), GIF_OK);
                for (int x = 0; x < f->width; ++x) ASSERT_EQ(line[x], getPixel(f, x, y) & 31);
            }
        } else if (type == EXTENSION_RECORD_TYPE) {
            int code;
            GifByteType* block;
            // A null block marks the terminator, so the loop below leaves the stream at the next
            // record.
            ASSERT_EQ(DGifGetExtension(gif, &code, &block), GIF_OK);
            while (block) ASSERT_EQ(DGifGetExtensionNext(gif, &block), GIF_OK);
        }
    } while (type != TERMINATE_RECORD_TYPE);
    EXPECT_EQ(index, frames.size());
    DGifCloseFile(gif, &error);
}
