// Peer: Pillow (under /usr/bin/python3, Debian's python3-pil) opens every
// stream the writer makes and reports the same frame count, screen size,
// loop count, frame extents and durations, and the base frame's pixels.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "gif/gif_format.h"
#include "gif/gif_writer.h"
#include "gif/loop_count.h"
#include "gif/lzw_compressor.h"
#include "tests/support/memory_sink.h"
#include "tests/gif/random_chains.h"
#include "tests/gif/test_frames.h"

using namespace writer_test;

namespace {

// Builds the text the probe should print for one file: frame count, screen size and loop count,
// then the extents and duration of each frame, then the base frame's pixels in hex, with bars
// between the three parts.
std::string expectedLine(const RandomChain& chain) {
    const PaletteImage* base = chain.base;
    const int bits = bitsPerPixel(base->colorCount);
    int frames = 0;
    for (const PaletteImage* f = base; f; f = f->next) ++frames;
    std::ostringstream line;
    line << frames << ' ' << base->width << ' ' << base->height << ' '
         << (chain.loop > 0 ? chain.loop : -1) << " |";
    for (const PaletteImage* f = base; f; f = f->next) {
        // Without a control extension the duration is expected as -1. Otherwise GIF hundredths of
        // a second become milliseconds, so a delay of 25 gives 250. The extents are edges, not
        // sizes: left 3 and width 4 give a right edge of 7.
        const bool control = base->transparent >= 0 || f->delay > 0;
        line << ' ' << f->left << ',' << f->top << ',' << f->left + f->width << ','
             << f->top + f->height << ',' << (control ? f->delay * 10 : -1);
    }
    // The space after the bar matters: a line that stops here ends in a space, and the test takes
    // that as the sign that no pixels are to be compared.
    line << " | ";
    if (base->transparent >= 0) {
        // Pillow gives a transparent first frame in its own mode; its pixels
        // are compared through giflib instead.
        return line.str();
    }
    Bytes pixels;
    for (int y = 0; y < base->height; ++y)
        for (int x = 0; x < base->width; ++x)
            pixels.push_back(static_cast<uint8_t>(writtenPixel(base, x, y, bits)));
    std::string text = hex(pixels);
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    line << text;
    return line.str();
}

// One frame as a whole stream whose image data compressFrame writes at the
// given LZW minimum code size, under a 256-entry global palette.
Bytes streamAtCodeSize(const PaletteImage* frame, int codeSize, int interlaced) {
    // The stream is put together by hand here so that the code size can differ from the palette's
    // depth. The calls follow the byte order of a GIF, so they can't be rearranged.
    MemoryOut out;
    resetEncoder();
    writeHeader(&out.stream, frame, 8, -1);
    putByte(&out.stream, gifImageSeparator);
    // Left, top, width and height, in that order. putWord takes the value first and the stream
    // second, the reverse of putByte.
    for (int word : {0, 0, frame->width, frame->height}) putWord(word, &out.stream);
    putByte(&out.stream, interlaced ? gifInterlaceFlag : 0);
    putByte(&out.stream, codeSize);
    // compressFrame has no parameter for interlacing; the row order is set here and has to be in
    // place before it runs.
    setPixelWalk(frame->width, frame->height, interlaced);
    // The first codes are one bit wider than the minimum code size, because the clear code already
    // needs that bit: at size 2 clear is 4, binary 100.
    compressFrame(codeSize + 1, &out.stream, frame);
    putByte(&out.stream, gifBlockTerminator);
    writeTrailer(&out.stream);
    return out.flushed();
}

// Runs the probe once for all files, and the tests expect one output line per path in the same
// order. The paths go into single quotes, so they must not contain one. If the pipe can't be
// opened the result is empty, and the test then fails at its first line.
std::string runPillow(const std::vector<std::string>& paths) {
    std::string command = std::string("/usr/bin/python3 ") + PILLOW_PROBE;
    for (const std::string& p : paths) command += " '" + p + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string output;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    // Comes after the output has been read to its end, so the probe is never cut off while still
    // writing.
    pclose(pipe);
    return output;
}

}  // namespace

TEST(PillowPeer, OpensEveryRandomChainWithTheSameFramesSizesAndLoopCount) {
    namespace fs = std::filesystem;
    // The process id keeps test processes that run at the same time out of each other's files.
    fs::path dir = fs::temp_directory_path() / ("gif_writer_pillow_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::mt19937 rng(1717);
    ChainOptions options;
    options.maxSide = 60;
    options.maxFrames = 6;
    options.allowOutside = false;  // Pillow grows its screen for frames beyond it
    std::vector<std::string> paths, expected;
    for (int round = 0; round < 120; ++round) {
        RandomChain chain = makeRandomChain(rng, options);
        // Ensures that at least 12 of the 120 rounds have an opaque base, whose pixels are
        // compared too. This must precede both writeToBytes and expectedLine, which read the
        // field.
        if (round % 10 == 0) chain.base->transparent = -1;
        if (round == 3) chain.loop = 29285;
        loopCount = chain.loop;
        Bytes bytes = writeToBytes(chain.base);
        fs::path file = dir / ("chain" + std::to_string(round) + ".gif");
        // The temporary stream is closed at the end of this statement, so the file is complete on
        // disk before the probe opens it.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        paths.push_back(file.string());
        expected.push_back(expectedLine(chain));
        releaseChain(chain.base);
    }
    loopCount = 0;
    std::istringstream output(runPillow(paths));
    std::string line;
    for (size_t i = 0; i < paths.size(); ++i) {
        ASSERT_TRUE(std::getline(output, line)) << "Pillow gave no line for " << paths[i];
        // Only a line without pixels ends in a space, see expectedLine.
        if (expected[i].back() == ' ') {
            // Transparent base: compare up to the pixels.
            EXPECT_EQ(line.substr(0, expected[i].size()), expected[i]) << paths[i];
        } else {
            EXPECT_EQ(line, expected[i]) << paths[i];
        }
    }
    // After a failure the files stay, so the stream named in the message can be looked at.
    if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}

TEST(PillowPeer, ReadsTheImageDataOfEveryCodeSizeTheCompressorWrites) {
    // Code sizes 2 to 11, interlaced or not, noisy frames that restart the
    // table and smooth ones with long strings. giflib takes no code size
    // above 8; Pillow reads them all.
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("gif_writer_pillow_sizes_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::mt19937 rng(2211);
    std::vector<std::string> paths, expected;
    for (int codeSize = gifSmallestMinCodeSize; codeSize <= lzwLargestMinCodeSize; ++codeSize) {
        // Pixel values must fit both the code size and the 256-entry palette: size 3 gives 7, size
        // 8 gives 255, and sizes 9 to 11 stay at 255.
        const int mask = std::min(255, (1 << codeSize) - 1);
        for (int interlaced = 0; interlaced < 2; ++interlaced) {
            for (int noisy = 0; noisy < 2; ++noisy) {
                // The 18000 noisy pixels are meant to fill the code table. At size 11 the first
                // free code is 2050, which leaves 2046 entries before 4096 is reached.
                const int width = noisy ? 150 : 97, height = noisy ? 120 : 61;
                PaletteImage* frame = makeFrame(width, height, [&](int x, int y) {
                    return noisy ? static_cast<int>(rng()) & mask : ((x / 7) + (y / 3)) & mask;
                });
                fs::path file = dir / ("size" + std::to_string(codeSize) + "_" + std::to_string(interlaced) +
                                       std::to_string(noisy) + ".gif");
                Bytes bytes = streamAtCodeSize(frame, codeSize, interlaced);
                std::ofstream(file, std::ios::binary)
                    .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
                paths.push_back(file.string());
                Bytes shown;
                // The expected pixels are read back from the frame, since calling the noise
                // function again would draw new random numbers.
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x) shown.push_back(static_cast<uint8_t>(getPixel(frame, x, y)));
                std::string pixels = hex(shown);
                pixels.erase(std::remove(pixels.begin(), pixels.end(), ' '), pixels.end());
                // One frame at 0,0 that fills the screen. The first -1 stands for no loop count,
                // the second for no control extension, as streamAtCodeSize writes neither.
                expected.push_back("1 " + std::to_string(width) + " " + std::to_string(height) + " -1 | 0,0," +
                                   std::to_string(width) + "," + std::to_string(height) + ",-1 | " + pixels);
                releaseChain(frame);
            }
        }
    }
    std::istringstream output(runPillow(paths));
    std::string line;
    for (size_t i = 0; i < paths.size(); ++i) {
        ASSERT_TRUE(std::getline(output, line)) << "Pillow gave no line for " << paths[i];
        EXPECT_EQ(line, expected[i]) << paths[i];
    }
    if (!::testing::Test::HasFailure()) fs::remove_all(dir);
}
