// The POSIX FastCGI listener with faults the kernel gives only now and
// then, injected at link time (-Wl,--wrap=accept,--wrap=send): accept
// failing with ECONNABORTED for a connection the peer gave up, send taking
// a few bytes at a time or none. The listener is a real Unix socket put on
// standard input, as a web server starts the program.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace {

int acceptAborts = 0;       // so many accept calls fail with ECONNABORTED first
size_t sendPiece = SIZE_MAX;  // a send takes at most so many bytes
int sendTakesNothing = 0;     // so many send calls take no byte first

}  // namespace

extern "C" int __real_accept(int descriptor, sockaddr* address, socklen_t* size);
extern "C" int __wrap_accept(int descriptor, sockaddr* address, socklen_t* size) {
    if (acceptAborts > 0) {
        acceptAborts--;
        errno = ECONNABORTED;
        return -1;
    }
    return __real_accept(descriptor, address, size);
}

extern "C" ssize_t __real_send(int descriptor, const void* bytes, size_t count, int flags);
extern "C" ssize_t __wrap_send(int descriptor, const void* bytes, size_t count, int flags) {
    if (sendTakesNothing > 0) {
        sendTakesNothing--;
        return 0;
    }
    return __real_send(descriptor, bytes, count < sendPiece ? count : sendPiece, flags);
}

namespace {

// A listening Unix socket as standard input for the whole run (the mode is
// started once per process), and the path to connect to.
class ListenerOnStandardInput : public testing::Environment {
public:
    void SetUp() override {
        path = testing::TempDir() + "posix_fastcgi_" + std::to_string(getpid()) + ".sock";
        const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof address.sun_path);
        path.copy(address.sun_path, path.size());
        unlink(path.c_str());
        ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listening, 8), 0);
        savedInput = dup(0);
        ASSERT_EQ(dup2(listening, 0), 0);
        close(listening);
        ASSERT_TRUE(platformFastcgiListenerGiven());
        platformFastcgiStart();
    }
    void TearDown() override {
        dup2(savedInput, 0);
        close(savedInput);
        unlink(path.c_str());
    }
    static std::string path;

private:
    int savedInput = -1;
};
std::string ListenerOnStandardInput::path;

int connectToListener() {
    const int peer = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ListenerOnStandardInput::path.copy(address.sun_path, ListenerOnStandardInput::path.size());
    if (connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(peer);
        return -1;
    }
    return peer;
}

// A connection accepted by the listener, and the peer's end of it.
struct Accepted {
    int peer = -1;
    PlatformHandle connection = nullptr;
};

Accepted acceptOne() {
    Accepted a;
    a.peer = connectToListener();
    int place = -1;
    EXPECT_EQ(platformFastcgiWait(&place, &a.connection), platformFastcgiConnected);
    return a;
}

void closeBoth(Accepted* a) {
    platformFastcgiClose(a->connection);
    close(a->peer);
}

TEST(PosixFastcgi, AnAbortedConnectionOnAcceptLeavesTheListenerServing) {
    acceptAborts = 3;
    Accepted a = acceptOne();
    EXPECT_EQ(acceptAborts, 0) << "the aborted ones were tried";
    ASSERT_GE(a.peer, 0);
    uint8_t buffer[16];
    EXPECT_EQ(platformFastcgiRead(a.connection, buffer, sizeof buffer), platformNoInputYet)
        << "nothing sent yet, and the read does not wait";
    ASSERT_EQ(write(a.peer, "abc", 3), 3);
    EXPECT_EQ(platformFastcgiRead(a.connection, buffer, sizeof buffer), 3u);
    closeBoth(&a);
}

TEST(PosixFastcgi, PartialSendsGoOnAfterTheBytesTaken) {
    Accepted a = acceptOne();
    std::string bytes(20000, '\0');
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>(i * 31 + i / 256);
    // The peer reads as the bytes come: so many small sends fill the
    // socket's buffer, and the write then waits for room as well.
    std::string got;
    std::thread reader([&] {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = read(a.peer, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
    });
    sendPiece = 7;
    const int written = platformFastcgiWrite(
        a.connection, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    sendPiece = SIZE_MAX;
    platformFastcgiClose(a.connection);
    reader.join();
    close(a.peer);
    EXPECT_EQ(written, 1);
    EXPECT_EQ(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes) << "each piece once, in order; first difference at "
                              << std::mismatch(got.begin(), got.end(), bytes.begin(), bytes.end()).first - got.begin();
}

// Taking nothing of a non-empty write is no progress: the write fails at
// once rather than trying again for ever. (After 1000 such calls the
// stand-in takes the bytes, so a loop without the guard ends, and the test
// sees that it looped.)
TEST(PosixFastcgi, ASendThatTakesNothingFailsTheWrite) {
    Accepted a = acceptOne();
    sendTakesNothing = 1000;
    const uint8_t bytes[100] = {};
    EXPECT_EQ(platformFastcgiWrite(a.connection, bytes, sizeof bytes), 0);
    EXPECT_EQ(sendTakesNothing, 999) << "send was called once";
    sendTakesNothing = 0;
    closeBoth(&a);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new ListenerOnStandardInput);
    return RUN_ALL_TESTS();
}
