// GIFs that ImageMagick makes in the test run: our reader must see the
// frames that giflib's decoder sees.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/gif/giflib_peer.h"

namespace {

// Runs the installed convert program once per case, reads the resulting GIF into memory and passes
// the bytes to expectSameAsGiflib. The whole test is skipped when the program cannot be executed
// at this path.
const char* const convert = "/usr/bin/convert";

Bytes makeWithImageMagick(const std::string& arguments, const std::string& name) {
    // The process id keeps test processes running side by side from overwriting each other's
    // files.
    std::string path = testing::TempDir() + "reader_peer_" + std::to_string(getpid()) + "_" + name + ".gif";
    // The shell parses this line, which is why the cases quote their draw and fx arguments and
    // escape parentheses.
    std::string command = std::string(convert) + " " + arguments + " " + path;
    // A failed command is recorded but does not stop here; a file that was never made reads as
    // empty bytes, which the caller's size check catches.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream file(path, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return bytes;
}

}  // namespace

TEST(ImageMagickStreams, DecodeAsGiflibDoes) {
    if (access(convert, X_OK) != 0) GTEST_SKIP() << convert << " is not installed";
    struct Case {
        const char* name;
        const char* arguments;
    } cases[] = {
        {"plasma", "-seed 7 -size 64x48 plasma:fractal -colors 200"},
        {"interlaced", "-size 40x30 gradient:red-blue -colors 8 -interlace GIF"},
        {"interlaced_large", "-seed 4 -size 300x201 plasma: -colors 256 -interlace GIF"},
        {"monochrome", "-size 50x50 pattern:checkerboard -monochrome"},
        {"depth_3", "-seed 2 -size 33x17 plasma: -colors 8"},
        {"transparent", "-size 32x32 xc:none -fill red -draw \"circle 16,16 16,4\""},
        {"optimized_animation",
         "-delay 10 -seed 5 -size 40x30 plasma: \\( +clone -roll +3+2 \\) \\( +clone -roll +3+2 \\) "
         "\\( +clone -roll +3+2 \\) -layers Optimize -loop 2"},
        {"mixed_frames",
         "-delay 20 -seed 1 -size 30x20 plasma: -size 25x35 gradient:green-yellow -size 16x16 pattern:circles -loop 0"},
        {"many_frames", "-delay 3 -size 12x9 gradient:blue-white -duplicate 39 -distort SRT '%[fx:t*9]' -colors 16"},
        {"large", "-seed 11 -size 640x400 plasma: -colors 256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = makeWithImageMagick(c.arguments, c.name);
        // 13 bytes are the 6-byte header plus the 7-byte screen descriptor, so anything longer
        // holds more than an empty shell.
        ASSERT_GT(bytes.size(), 13u);
        expectSameAsGiflib(bytes);
    }
}
