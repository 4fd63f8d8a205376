// Round-trip property: random frame chains (sizes, positions, depths 1 to 8,
// delays, interlace, transparency, loop counts) written with writeAnimation
// and read back with readAnimation give the same frames: pixels (as the
// base depth carries them), positions, sizes, delays, the base frame's
// transparent index and interlace flag on every frame, the palette, and the
// loop count.
#include <gtest/gtest.h>

#include <random>

#include "gif/gif_reader.h"
#include "gif/loop_count.h"
#include "gif/memory_source.h"
#include "tests/support/memory_sink.h"
#include "tests/gif/random_chains.h"
#include "tests/gif/test_frames.h"

using namespace writer_test;

namespace {

PaletteImage* readBack(const Bytes& bytes) {
    MemorySource source{bytes.data(), 0, static_cast<int32_t>(bytes.size())};
    return readAnimation(&source);
}

int chainLength(const PaletteImage* f) {
    int n = 0;
    for (; f; f = f->next) ++n;
    return n;
}

// Compares a chain read back with the chain written.
void expectSameChain(const RandomChain& written, const PaletteImage* read, int round) {
    const PaletteImage* base = written.base;
    const int bits = bitsPerPixel(base->colorCount);
    ASSERT_NE(read, nullptr) << "readAnimation gave none, round " << round;
    ASSERT_EQ(chainLength(read), chainLength(base)) << "round " << round;
    int index = 0;
    int highestBaseIndex = -1;
    for (const PaletteImage *w = base, *r = read; w; w = w->next, r = r->next, ++index) {
        SCOPED_TRACE("round " + std::to_string(round) + " frame " + std::to_string(index));
        ASSERT_EQ(r->width, w->width);
        ASSERT_EQ(r->height, w->height);
        EXPECT_EQ(r->left, w->left);
        EXPECT_EQ(r->top, w->top);
        EXPECT_EQ(r->delay, w->delay > 0 ? w->delay : 0);
        EXPECT_EQ(r->interlace, base->interlace ? 1 : 0);
        EXPECT_EQ(r->transparent, base->transparent >= 0 ? base->transparent : -1);
        for (int i = 0; i < (1 << bits); ++i) {
            ASSERT_EQ(r->red[i], base->red[i] & 0xFF) << i;
            ASSERT_EQ(r->green[i], base->green[i] & 0xFF) << i;
            ASSERT_EQ(r->blue[i], base->blue[i] & 0xFF) << i;
        }
        std::vector<int> used(256, 0);
        for (int x = 0; x < w->width; ++x) {
            for (int y = 0; y < w->height; ++y) {
                const int v = writtenPixel(w, x, y, bits);
                ASSERT_EQ(getPixel(r, x, y), v) << "at " << x << "," << y;
                used[v] = 1;
                if (index == 0) highestBaseIndex = std::max(highestBaseIndex, v);
            }
        }
        for (int i = 0; i < 256; ++i) {
            if (used[i]) {
                ASSERT_EQ(r->freeColor[i], 0) << "entry " << i << " is used";
            }
        }
        if (index > 0) {
            EXPECT_EQ(r->colorCount, 256);
        }
    }
    // The reader trims the base frame's colour count past its free entries.
    EXPECT_EQ(read->colorCount, highestBaseIndex + 1) << "round " << round;
}

void roundTrips(std::mt19937& rng, const ChainOptions& options, int rounds, unsigned salt) {
    for (int round = 0; round < rounds; ++round) {
        RandomChain chain = makeRandomChain(rng, options);
        loopCount = chain.loop;
        const Bytes bytes = writeToBytes(chain.base);
        const int32_t sentinel = static_cast<int32_t>(salt + round);
        loopCount = sentinel;  // the reader leaves it alone without a looping extension
        PaletteImage* read = readBack(bytes);
        expectSameChain(chain, read, round);
        EXPECT_EQ(loopCount, chain.loop > 0 ? chain.loop : sentinel) << "round " << round;
        if (::testing::Test::HasFatalFailure()) return;
        releaseChain(chain.base);
        releaseChain(read);
    }
}

}  // namespace

TEST(GifRoundTrip, RandomChainsComeBackAsWritten) {
    std::mt19937 rng(31337);
    ChainOptions options;
    options.maxSide = 90;
    options.maxFrames = 6;
    roundTrips(rng, options, 400, 1000);
    loopCount = 0;
}

TEST(GifRoundTrip, LargeFramesThatRestartTheTableComeBack) {
    std::mt19937 rng(9);
    ChainOptions options;
    options.maxSide = 400;
    options.maxFrames = 3;
    roundTrips(rng, options, 12, 5000);
    loopCount = 0;
}

TEST(GifRoundTrip, ChainsWithEmptyFramesComeBack) {
    // A frame of width or height 0 is a clear and an end
    // code; the reader makes an empty frame of it and reads on.
    std::mt19937 rng(4);
    ChainOptions options;
    options.maxSide = 30;
    options.allowEmpty = true;
    roundTrips(rng, options, 150, 9000);
    loopCount = 0;
}

TEST(GifRoundTrip, AChainReadBackAndWrittenAgainReadsTheSame) {
    // A decoded chain (no local palettes, not
    // interlaced, no index at or above 2^bitsPerPixel of the decoded base
    // frame) written back decodes to the same pixels, positions, delays and
    // loop count. The base frame uses its depth's highest index, so that
    // the reader's trimmed colour count keeps the depth.
    std::mt19937 rng(77);
    ChainOptions options;
    options.maxSide = 60;
    options.allowWideIndices = false;
    for (int round = 0; round < 100; ++round) {
        RandomChain chain = makeRandomChain(rng, options);
        chain.base->interlace = 0;
        setPixel(chain.base, 0, 0, (1 << chain.bits) - 1);
        loopCount = chain.loop;
        const Bytes first = writeToBytes(chain.base);
        PaletteImage* once = readBack(first);
        ASSERT_NE(once, nullptr) << round;
        const Bytes second = writeToBytes(once);
        const int32_t loopAfterFirst = loopCount;
        loopCount = -7;
        PaletteImage* twice = readBack(second);
        ASSERT_NE(twice, nullptr) << round;
        EXPECT_EQ(loopCount, chain.loop > 0 ? loopAfterFirst : -7) << round;
        ASSERT_EQ(chainLength(twice), chainLength(once));
        for (const PaletteImage *a = once, *b = twice; a; a = a->next, b = b->next) {
            ASSERT_EQ(a->width, b->width);
            ASSERT_EQ(a->height, b->height);
            EXPECT_EQ(a->left, b->left);
            EXPECT_EQ(a->top, b->top);
            EXPECT_EQ(a->delay, b->delay);
            for (int x = 0; x < a->width; ++x)
                for (int y = 0; y < a->height; ++y)
                    ASSERT_EQ(getPixel(a, x, y), getPixel(b, x, y)) << round;
        }
        releaseChain(chain.base);
        releaseChain(once);
        releaseChain(twice);
    }
    loopCount = 0;
}
