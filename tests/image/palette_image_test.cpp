#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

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
