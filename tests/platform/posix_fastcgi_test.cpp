// The POSIX FastCGI listener with faults the kernel gives only now and
// then, injected at link time (-Wl,--wrap=accept4,--wrap=sendmsg): accept4
// failing with ECONNABORTED for a connection the peer gave up, sendmsg
// taking a few bytes at a time or none. The listener is a real Unix socket put on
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

extern "C" int __real_accept4(int descriptor, sockaddr* address, socklen_t* size, int flags);
extern "C" int __wrap_accept4(int descriptor, sockaddr* address, socklen_t* size, int flags) {
    if (acceptAborts > 0) {
        acceptAborts--;
        errno = ECONNABORTED;
        return -1;
    }
    return __real_accept4(descriptor, address, size, flags);
}

// At most sendPiece bytes of the message's runs go to the real call.
extern "C" ssize_t __real_sendmsg(int descriptor, const msghdr* message, int flags);
extern "C" ssize_t __wrap_sendmsg(int descriptor, const msghdr* message, int flags) {
    if (sendTakesNothing > 0) {
        sendTakesNothing--;
        return 0;
    }
    iovec cut[64];
    msghdr shorter = *message;
    shorter.msg_iov = cut;
    shorter.msg_iovlen = 0;
    size_t left = sendPiece;
    for (size_t k = 0; k < message->msg_iovlen && k < 64 && left > 0; k++) {
        cut[k] = message->msg_iov[k];
        if (cut[k].iov_len > left) cut[k].iov_len = left;
        left -= cut[k].iov_len;
        shorter.msg_iovlen = k + 1;
    }
    return __real_sendmsg(descriptor, &shorter, flags);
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

// Sends as the protocol makes them: the unsent rest of several runs, taken
// as far as the connection takes it, and never waiting for the peer.
size_t sendRest(PlatformHandle connection, const std::string& bytes, size_t from) {
    const size_t cuts[] = {0, 5000, 5001, 12000, bytes.size()};
    PlatformBytes runs[4];
    int count = 0;
    for (int k = 0; k < 4; k++) {
        const size_t start = std::max(cuts[k], from);
        if (start >= cuts[k + 1]) continue;
        runs[count++] = PlatformBytes{reinterpret_cast<const uint8_t*>(bytes.data()) + start,
                                      cuts[k + 1] - start};
    }
    return platformFastcgiSend(connection, runs, count);
}

TEST(PosixFastcgi, PartialSendsTakeTheRunsInOrderAndNeverWait) {
    Accepted a = acceptOne();
    std::string bytes(20000, '\0');
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>(i * 31 + i / 256);
    sendPiece = 7;
    size_t sent = 0;
    std::string got;
    char buffer[4096];
    for (int guard = 0; sent < bytes.size() && guard < 100000; guard++) {
        const size_t taken = sendRest(a.connection, bytes, sent);
        ASSERT_NE(taken, platformSendFailed);
        ASSERT_LE(taken, 7u);
        sent += taken;
        if (taken == 0 || guard % 50 == 0) {  // the peer reads now and then
            const ssize_t n = read(a.peer, buffer, sizeof buffer);
            if (n > 0) got.append(buffer, static_cast<size_t>(n));
        }
    }
    sendPiece = SIZE_MAX;
    EXPECT_EQ(sent, bytes.size());
    platformFastcgiClose(a.connection);
    ssize_t n = 0;
    while ((n = read(a.peer, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
    close(a.peer);
    EXPECT_EQ(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes) << "each piece once, in order; first difference at "
                              << std::mismatch(got.begin(), got.end(), bytes.begin(), bytes.end()).first - got.begin();

    // A peer that reads nothing: the sends fill the socket's buffers and
    // then take nothing, at once.
    Accepted b = acceptOne();
    size_t total = 0;
    int nothing = 0;
    for (int guard = 0; guard < 10000 && nothing == 0; guard++) {
        const size_t taken = sendRest(b.connection, bytes, 0);
        ASSERT_NE(taken, platformSendFailed);
        if (taken == 0) nothing = 1;
        total += taken;
    }
    EXPECT_EQ(nothing, 1) << "a full socket takes nothing, and the send does not wait (" << total << " bytes taken)";
    closeBoth(&b);
}

// Taking nothing of a non-empty send is no progress: it fails at once
// rather than being tried again.
TEST(PosixFastcgi, ASendThatTakesNothingFails) {
    Accepted a = acceptOne();
    sendTakesNothing = 1000;
    const uint8_t bytes[100] = {};
    const PlatformBytes run{bytes, sizeof bytes};
    EXPECT_EQ(platformFastcgiSend(a.connection, &run, 1), platformSendFailed);
    EXPECT_EQ(sendTakesNothing, 999) << "sendmsg was called once";
    sendTakesNothing = 0;
    closeBoth(&a);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new ListenerOnStandardInput);
    return RUN_ALL_TESTS();
}
