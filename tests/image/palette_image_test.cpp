#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <utility>
#include <vector>

#include "image/palette_image.h"

namespace {

// A frame whose first count entries are in use with the given colours.
PaletteImage* paletteFrame(int count, const int (*rgb)[3]) {
    PaletteImage* image = createImage(1, 1);
    image->colorCount = count;
    for (int i = 0; i < 256; i++) image->freeColor[i] = 1;
    for (int i = 0; i < count; i++) {
        image->red[i] = rgb[i][0];
        image->green[i] = rgb[i][1];
        image->blue[i] = rgb[i][2];
        image->freeColor[i] = 0;
    }
    return image;
}

TEST(CreateImage, StartsBlankWithDefaults) {
    PaletteImage* image = createImage(3, 2);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 3);
    EXPECT_EQ(image->height, 2);
    EXPECT_EQ(image->colorCount, 0);
    EXPECT_EQ(image->transparent, -1);
    EXPECT_EQ(image->interlace, 0);
    EXPECT_EQ(image->next, nullptr);
    for (int x = 0; x < 3; x++)
        for (int y = 0; y < 2; y++) EXPECT_EQ(getPixel(image, x, y), 0);
    EXPECT_EQ(nearestColor(image, 0, 0, 0), -1);
}

TEST(CreateImage, EveryColumnIsItsOwnArray) {
    PaletteImage* image = createImage(4, 3);
    for (int x = 0; x < 4; x++) {
        for (int x2 = x + 1; x2 < 4; x2++) EXPECT_NE(image->pixels[x], image->pixels[x2]);
    }
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#endif

TEST(CreateImage, NoneWhenStorageRunsOut) {
    EXPECT_EQ(createImage(-1, 5), nullptr);
#if defined(UNDER_ADDRESS_SANITIZER)
    GTEST_SKIP() << "the sanitizer's allocator reserves more address space than the limit allows";
#elif defined(_WIN32)
    // No address-space limit to set here; a 32-bit process has less than
    // the 4 GB a 65535 x 65535 frame needs anyway.
    if (sizeof(void*) > 4) GTEST_SKIP() << "a 64-bit process may be given 4 GB";
    EXPECT_EQ(createImage(65535, 65535), nullptr);
#else
    // In a child with 64 MB of address space, a 65535 x 65535 frame (4 GB)
    // cannot be had: the call must yield none rather than throw or abort.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit limit = {64u << 20, 64u << 20};
        setrlimit(RLIMIT_AS, &limit);
        _exit(createImage(65535, 65535) == nullptr ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died instead of getting none";
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

// Every field a frame can hold set to values drawn from seed.
void fillFrame(PaletteImage* image, uint32_t seed) {
    for (int x = 0; x < image->width; x++)
        for (int y = 0; y < image->height; y++) image->pixels[x][y] = static_cast<uint8_t>(seed + x * 7 + y);
    for (int i = 0; i < 256; i++) {
        image->red[i] = static_cast<int32_t>(seed + i);
        image->green[i] = static_cast<int32_t>(seed ^ i);
        image->blue[i] = static_cast<int32_t>(seed - i);
        image->freeColor[i] = static_cast<int32_t>(seed * i);
    }
    image->left = static_cast<int32_t>(seed);
    image->top = static_cast<int32_t>(seed + 1);
    image->delay = static_cast<int32_t>(seed + 2);
    image->colorCount = static_cast<int32_t>(seed + 3);
}

bool holdsFill(const PaletteImage* image, uint32_t seed) {
    for (int x = 0; x < image->width; x++)
        for (int y = 0; y < image->height; y++)
            if (image->pixels[x][y] != static_cast<uint8_t>(seed + x * 7 + y)) return false;
    for (int i = 0; i < 256; i++) {
        if (image->red[i] != static_cast<int32_t>(seed + i) || image->green[i] != static_cast<int32_t>(seed ^ i) ||
            image->blue[i] != static_cast<int32_t>(seed - i) || image->freeColor[i] != static_cast<int32_t>(seed * i))
            return false;
    }
    return image->left == static_cast<int32_t>(seed) && image->top == static_cast<int32_t>(seed + 1) &&
           image->delay == static_cast<int32_t>(seed + 2) && image->colorCount == static_cast<int32_t>(seed + 3);
}

bool isBlank(const PaletteImage* image) {
    for (int x = 0; x < image->width; x++)
        for (int y = 0; y < image->height; y++)
            if (image->pixels[x][y] != 0) return false;
    for (int i = 0; i < 256; i++)
        if (image->red[i] || image->green[i] || image->blue[i] || image->freeColor[i]) return false;
    return image->left == 0 && image->top == 0 && image->delay == 0 && image->colorCount == 0 &&
           image->transparent == -1 && image->interlace == 0 && !image->next;
}

// Frames of many sizes, more than the shared region holds, so that the later
// ones come from the heap: each starts blank and keeps what is stored in it
// whatever is stored in the others.
TEST(CreateImage, FramesStartBlankAndNeverShareStorage) {
    const int sizes[][2] = {{111, 58}, {1, 1}, {54, 14}, {0, 3}, {5, 0}, {11, 13}, {300, 200}, {7, 1},
                            {1, 9}, {640, 480}, {3, 3}, {1000, 700}, {2, 2}, {257, 255}};
    std::vector<PaletteImage*> frames;
    uint32_t seed = 1;
    for (int round = 0; round < 4; round++) {
        for (const auto& size : sizes) {
            PaletteImage* image = createImage(size[0], size[1]);
            ASSERT_NE(image, nullptr);
            ASSERT_EQ(image->width, size[0]);
            ASSERT_EQ(image->height, size[1]);
            EXPECT_TRUE(isBlank(image)) << size[0] << " x " << size[1];
            EXPECT_GE(imageBytes(size[0], size[1]), int64_t{size[0]} * size[1]);
            fillFrame(image, seed++);
            frames.push_back(image);
        }
    }
    for (size_t i = 0; i < frames.size(); i++) EXPECT_TRUE(holdsFill(frames[i], static_cast<uint32_t>(i + 1))) << i;
    for (PaletteImage* image : frames) releaseChain(image);
}

// createImage lays the columns out a fixed distance apart, at least the
// height; a column table changed by hand has no such distance.
TEST(ColumnStride, ColumnsOfANewFrameLieAFixedDistanceApart) {
    const int sizes[][2] = {{111, 58}, {3, 1}, {2, 7}, {40, 0}, {1, 9}, {0, 4}, {900, 700}};
    for (const auto& size : sizes) {
        PaletteImage* image = createImage(size[0], size[1]);
        ASSERT_NE(image, nullptr);
        const ptrdiff_t stride = columnStride(image);
        EXPECT_GE(stride, size[1] > 0 ? size[1] : 1) << size[0] << " x " << size[1];
        for (int x = 0; x < size[0]; x++) EXPECT_EQ(image->pixels[x], image->pixels[0] + x * stride);
        releaseChain(image);
    }
    PaletteImage* image = createImage(4, 3);
    ASSERT_NE(image, nullptr);
    std::swap(image->pixels[1], image->pixels[2]);
    EXPECT_EQ(columnStride(image), 0);
    std::swap(image->pixels[1], image->pixels[2]);
    uint8_t elsewhere[3] = {};
    image->pixels[3] = elsewhere;
    EXPECT_EQ(columnStride(image), 0);
    releaseChain(image);
}

// A chain whose frames come from the region and from the heap goes back
// whole; frames made afterwards are blank.
TEST(ReleaseChain, GivesBackChainsOfEveryKindOfFrame) {
    releaseChain(nullptr);
    for (int round = 0; round < 3; round++) {
        PaletteImage* base = createImage(111, 58);
        ASSERT_NE(base, nullptr);
        PaletteImage* last = base;
        for (int i = 0; i < 6; i++) {
            PaletteImage* frame = createImage(i % 2 ? 800 : 9, 600);
            ASSERT_NE(frame, nullptr);
            fillFrame(frame, static_cast<uint32_t>(i));
            last->next = frame;
            last = frame;
        }
        releaseChain(base);
        PaletteImage* fresh = createImage(800, 600);
        ASSERT_NE(fresh, nullptr);
        EXPECT_TRUE(isBlank(fresh));
        releaseChain(fresh);
    }
}

// A process that serves many requests releases each one's chain: once
// every frame of the region is back, the next chain starts at the region's
// start again, and its frames are as blank as the first ones were. A frame
// still held keeps the region from being handed out again.
TEST(ReleaseChain, TheRegionIsReusedOnceEveryFrameOfItIsBack) {
    [[maybe_unused]] PaletteImage* first = nullptr;  // compared outside the sanitizer build
    for (int round = 0; round < 4; round++) {
        PaletteImage* base = nullptr;
        PaletteImage* last = nullptr;
        for (int i = 0; i < 17; i++) {
            PaletteImage* frame = i == 0 ? createImage(111, 58) : createImage(54, 14 + round);
            ASSERT_NE(frame, nullptr);
            EXPECT_TRUE(isBlank(frame)) << "round " << round << ", frame " << i;
            fillFrame(frame, static_cast<uint32_t>(round + 1));
            if (last) last->next = frame;
            else base = frame;
            last = frame;
        }
        if (round == 0) first = base;
#if !defined(UNDER_ADDRESS_SANITIZER)
        else EXPECT_EQ(base, first) << "the region is handed out from its start again";
#endif
        releaseChain(base);
    }
    PaletteImage* held = createImage(111, 58);
    ASSERT_NE(held, nullptr);
    PaletteImage* other = createImage(111, 58);
    ASSERT_NE(other, nullptr);
    releaseChain(other);
    PaletteImage* after = createImage(111, 58);
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, held);
    EXPECT_TRUE(isBlank(after));
    releaseChain(after);
    releaseChain(held);
}

// Sizes whose storage no address space holds give none, on 32-bit
// processes too (the size is not computed in a size_t that wraps).
TEST(CreateImage, NoneForSizesBeyondAnyAddressSpace) {
    EXPECT_GT(imageBytes(INT32_MAX, INT32_MAX), int64_t{INT32_MAX} * INT32_MAX);
    EXPECT_EQ(imageBytes(-1, 4), 0);
#if defined(UNDER_ADDRESS_SANITIZER)
    GTEST_SKIP() << "the sanitizer's allocator aborts on such sizes instead of failing";
#else
    EXPECT_EQ(createImage(INT32_MAX, INT32_MAX), nullptr);
    EXPECT_EQ(createImage(INT32_MAX, 1 << 20), nullptr);
    EXPECT_EQ(createImage(1 << 20, INT32_MAX), nullptr);
#endif
}

#if defined(UNDER_ADDRESS_SANITIZER)
// The columns of a frame share one block; a byte written past one of them
// (or past the column table) must still be caught.
TEST(CreateImageDeathTest, WriteBeyondAColumnIsReported) {
    PaletteImage* image = createImage(4, 5);
    ASSERT_NE(image, nullptr);
    volatile int row = 5;
    EXPECT_DEATH(image->pixels[1][row] = 1, "AddressSanitizer");
    EXPECT_DEATH(image->pixels[3][row + 3] = 1, "AddressSanitizer");
    volatile int column = 4;
    EXPECT_DEATH(image->pixels[column] = nullptr, "AddressSanitizer");
    volatile int before = -1;
    EXPECT_DEATH(image->pixels[2][before] = 1, "AddressSanitizer");
}
#endif

TEST(SetPixel, StoresColumnMajor) {
    PaletteImage* image = createImage(3, 3);
    setPixel(image, 2, 1, 7);
    EXPECT_EQ(image->pixels[2][1], 7);
    EXPECT_EQ(image->pixels[1][2], 0);
    EXPECT_EQ(getPixel(image, 2, 1), 7);
}

TEST(SetPixel, ClipsAtAllFourEdges) {
    struct Case { int x, y; } outside[] = {{3, 0}, {0, 2}, {-1, 0}, {0, -1}, {-1, -1}, {3, 2}};
    for (auto c : outside) {
        PaletteImage* image = createImage(3, 2);
        setPixel(image, c.x, c.y, 9);
        EXPECT_EQ(inBounds(image, c.x, c.y), 0);
        EXPECT_EQ(getPixel(image, c.x, c.y), 0);
        for (int x = 0; x < 3; x++)
            for (int y = 0; y < 2; y++) EXPECT_EQ(getPixel(image, x, y), 0) << c.x << "," << c.y;
    }
    PaletteImage* image = createImage(3, 2);
    EXPECT_EQ(inBounds(image, 2, 1), 1);
    EXPECT_EQ(inBounds(image, 0, 0), 1);
}

TEST(SetPixel, StoresLowEightBitsOfColour) {
    struct Case { int color, stored; } cases[] = {{300, 44}, {-1, 255}, {255, 255}, {256, 0}};
    for (auto c : cases) {
        PaletteImage* image = createImage(1, 1);
        setPixel(image, 0, 0, c.color);
        EXPECT_EQ(getPixel(image, 0, 0), c.stored) << c.color;
    }
}

TEST(SetPixel, ZeroWidthFrameIgnoresEverything) {
    PaletteImage* image = createImage(0, 5);
    ASSERT_NE(image, nullptr);
    for (int y = -1; y <= 5; y++) {
        setPixel(image, 0, y, 3);
        EXPECT_EQ(getPixel(image, 0, y), 0);
    }
}

TEST(NearestColor, TiesGoToTheLowerIndex) {
    const int rgb[][3] = {{10, 10, 10}, {10, 10, 10}};
    EXPECT_EQ(nearestColor(paletteFrame(2, rgb), 0, 0, 0), 0);
}

TEST(NearestColor, SkipsFreeEntries) {
    const int rgb[][3] = {{0, 0, 0}, {200, 0, 0}, {0, 0, 5}};
    PaletteImage* image = paletteFrame(3, rgb);
    image->freeColor[0] = 1;
    EXPECT_EQ(nearestColor(image, 0, 0, 0), 2);
}

TEST(NearestColor, NeverReturnsEntriesAtOrBeyondColorCount) {
    const int rgb[][3] = {{90, 90, 90}, {50, 50, 50}, {0, 0, 0}};
    PaletteImage* image = paletteFrame(3, rgb);
    image->colorCount = 2;  // entry 2 matches exactly but is not present
    EXPECT_EQ(nearestColor(image, 0, 0, 0), 1);
    image->colorCount = 0;
    EXPECT_EQ(nearestColor(image, 0, 0, 0), -1);
}

TEST(NearestColor, ExactMatchDoesNotStopTheScanButLaterTiesLose) {
    const int rgb[][3] = {{1, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    EXPECT_EQ(nearestColor(paletteFrame(3, rgb), 0, 0, 0), 1);
}

TEST(SetTransparent, StoresUnchecked) {
    PaletteImage* image = createImage(1, 1);
    setTransparent(image, 300);
    EXPECT_EQ(image->transparent, 300);
    setTransparent(image, -1);
    EXPECT_EQ(image->transparent, -1);
}

}  // namespace
