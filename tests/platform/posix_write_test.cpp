// The POSIX standard streams when write() takes nothing for a non-zero
// count. This program defines write() itself, which replaces the C
// library's for every caller linked into it (the streams backend
// included), so it is a program of its own.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace {

// What the stand-in write() does for the descriptor under test: take
// `takeFirst` bytes on its first call, then nothing for `zeroCalls` calls,
// then every byte (so a loop without the guard ends, and the test sees it
// looped).
struct StallingWrite {
    int descriptor = -1;
    size_t takeFirst = 0;
    int zeroCalls = 0;
    int calls = 0;
    size_t taken = 0;
};
StallingWrite stall;

}  // namespace

extern "C" ssize_t write(int descriptor, const void* bytes, size_t count) {
    if (descriptor != stall.descriptor) return syscall(SYS_write, descriptor, bytes, count);
    const int call = stall.calls++;
    size_t n = count;
    if (call == 0 && stall.takeFirst > 0) n = stall.takeFirst < count ? stall.takeFirst : count;
    else if (call <= stall.zeroCalls) n = 0;
    stall.taken += n;
    return static_cast<ssize_t>(n);
}

namespace {

struct StallCase {
    const char* name;
    int descriptor;
    size_t takeFirst;
    size_t expectedCalls;
};

TEST(PosixStreams, AWriteThatTakesNothingFailsTheResponseInsteadOfLooping) {
    const char bytes[] = "Content-type: Image/gif\r\n\r\nGIF89a";
    const StallCase cases[] = {
        {"standard output, nothing taken", 1, 0, 1},
        {"standard output, part taken first", 1, 5, 2},
        {"standard error, nothing taken", 2, 0, 1},
    };
    for (const StallCase& c : cases) {
        SCOPED_TRACE(c.name);
        stall = StallingWrite{c.descriptor, c.takeFirst, 1000, 0, 0};
        const int result = c.descriptor == 1 ? platformWriteStdout(bytes, sizeof bytes - 1)
                                             : platformWriteStderr(bytes, sizeof bytes - 1);
        const StallingWrite seen = stall;
        stall = StallingWrite{};
        EXPECT_EQ(result, 0);
        EXPECT_EQ(static_cast<size_t>(seen.calls), c.expectedCalls);
        EXPECT_EQ(seen.taken, c.takeFirst);
    }
}

TEST(PosixStreams, ShortWritesGoOnUntilEveryByteIsOut) {
    const char bytes[] = "Content-type: Image/gif\r\n\r\nGIF89a";
    stall = StallingWrite{1, 5, 0, 0, 0};  // 5 bytes, then the rest
    const int result = platformWriteStdout(bytes, sizeof bytes - 1);
    const StallingWrite seen = stall;
    stall = StallingWrite{};
    EXPECT_EQ(result, 1);
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(seen.taken, sizeof bytes - 1);
}

}  // namespace
