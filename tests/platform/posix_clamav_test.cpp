// The POSIX calls ClamAV is asked through, against real files, FIFOs,
// folders and socket peers that answer, refuse, trickle, flood or never
// answer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace {

// A private folder of the test's, removed with what it holds at the end.
struct PrivateFolder {
    std::string path;
    PrivateFolder() {
        char pattern[] = "/tmp/badge-clamav-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array;
        // the result points into it and is copied to path before the array goes. On failure path
        // stays empty, and the destructor then removes nothing.
        const char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        path = made ? made : "";
    }
    ~PrivateFolder() {
        std::error_code ignored;
        // The overload with an error code keeps a failed removal from throwing out of a
        // destructor.
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

// A failed ASSERT here returns from this helper only; the calling test is marked failed but runs
// on.
void writeFile(const std::string& path, const std::string& bytes) {
    int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(write(descriptor, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(descriptor);
}

TEST(PosixClamavFiles, ReadsRegularFilesOnlyAndNeverWaitsOnAFifo) {
    PrivateFolder temporary;
    const std::string& folder = temporary.path;
    // 700 bytes against a buffer of 512: the read must report the file's whole size and, apart
    // from it, how much of the start it delivered.
    writeFile(folder + "/daily.cvd", std::string(700, 'h'));
    ASSERT_EQ(mkfifo((folder + "/pipe.cvd").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((folder + "/folder.cld").c_str(), 0755), 0);

    uint8_t buffer[512];
    PlatformFileRead read{};
    EXPECT_EQ(platformReadFileStart((folder + "/daily.cvd").c_str(), buffer, sizeof buffer, &read), 1);
    EXPECT_EQ(read.type, fileTypeRegular);
    EXPECT_EQ(read.fileSize, 700u);
    EXPECT_EQ(read.bytesRead, 512u);
    EXPECT_EQ(buffer[511], 'h');

    // No writer holds the FIFO open: a blocking open would wait for ever.
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(platformReadFileStart((folder + "/pipe.cvd").c_str(), buffer, sizeof buffer, &read), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(read.type, fileTypeFifo);
    // Being of the wrong type is no system error: type says why nothing was read and error stays
    // 0. For the missing file below it is the other way round, no type and ENOENT.
    EXPECT_EQ(read.error, 0);
    EXPECT_EQ(read.bytesRead, 0u);

    EXPECT_EQ(platformReadFileStart((folder + "/folder.cld").c_str(), buffer, sizeof buffer, &read), 0);
    EXPECT_EQ(read.type, fileTypeDirectory);
    EXPECT_EQ(platformReadFileStart((folder + "/missing").c_str(), buffer, sizeof buffer, &read), 0);
    EXPECT_EQ(read.type, fileTypeNone);
    EXPECT_EQ(read.error, ENOENT);

    int error = -1;
    PlatformHandle listing = platformOpenFolder(folder.c_str(), &error);
    ASSERT_NE(listing, nullptr);
    EXPECT_EQ(error, 0);
    std::set<std::string> names;
    char name[256];
    while (platformNextFolderName(listing, name, sizeof name)) names.insert(name);
    platformCloseFolder(listing);
    // Compared as a set because a folder is listed in no fixed order. The exact match also shows
    // that "." and ".." are not handed out.
    EXPECT_EQ(names, (std::set<std::string>{"daily.cvd", "pipe.cvd", "folder.cld"}));
    // The files of the open folder, found from it by name.
    listing = platformOpenFolder(folder.c_str(), &error);
    ASSERT_NE(listing, nullptr);
    EXPECT_EQ(platformReadFolderFileStart(listing, "daily.cvd", buffer, sizeof buffer, &read), 1);
    EXPECT_EQ(read.bytesRead, 512u);
    EXPECT_EQ(platformReadFolderFileStart(listing, "pipe.cvd", buffer, sizeof buffer, &read), 0);
    EXPECT_EQ(read.type, fileTypeFifo);
    EXPECT_EQ(platformReadFolderFileStart(listing, "folder.cld", buffer, sizeof buffer, &read), 0);
    EXPECT_EQ(read.type, fileTypeDirectory);
    // A name that leads out of the folder is refused as such. Merely looking it up would search
    // the parent folder and give ENOENT, so EINVAL shows that the name itself was turned down.
    EXPECT_EQ(platformReadFolderFileStart(listing, "../daily.cvd", buffer, sizeof buffer, &read), 0);
    EXPECT_EQ(read.error, EINVAL);
    platformCloseFolder(listing);
    // A name that does not fit is passed over, not cut.
    listing = platformOpenFolder(folder.c_str(), &error);
    // With room for 10 bytes, "daily.cvd" just fits: nine characters and the NUL.
    int shortNames = 0;
    while (platformNextFolderName(listing, name, 10)) shortNames++;
    platformCloseFolder(listing);
    EXPECT_EQ(shortNames, 2);  // "pipe.cvd", "daily.cvd"; "folder.cld" needs 11 bytes
    EXPECT_EQ(platformOpenFolder((folder + "/daily.cvd").c_str(), &error), nullptr);
    EXPECT_EQ(error, ENOTDIR);
}

TEST(PosixClamavClock, BuildTimesAsLocalTime) {
    // POSIX zone strings count westward, so "UTC-14" is 14 hours ahead of UTC. Noon on the 10th
    // becomes 02:00 on the 11th, which makes the day change as well as the hour.
    setenv("TZ", "UTC-14", 1);
    SystemTime local{};
    platformLocalTime(&local);  // reads the zone anew, as it does on every request
    ASSERT_EQ(platformUnixTimeToLocalTime(1794312000, &local), 1);  // 2026-11-10 12:00 UTC
    EXPECT_EQ(local.wYear, 2026);
    EXPECT_EQ(local.wMonth, 11);
    EXPECT_EQ(local.wDay, 11);
    EXPECT_EQ(local.wHour, 2);
    // So many seconds reach a year far beyond what an int holds, so the conversion has to report
    // failure instead of giving a date.
    EXPECT_EQ(platformUnixTimeToLocalTime(INT64_MAX / 2, &local), 0);
    unsetenv("TZ");
}

// A peer on a listening socket: accepts one connection and runs behave on it.
struct Peer {
    int listener = -1;
    std::thread thread;
    // Joins before closing, since the thread may still be using the listener. A started peer that
    // nobody connects to stays in accept and the join never returns, so each test that calls start
    // must also connect.
    ~Peer() {
        if (thread.joinable()) thread.join();
        if (listener >= 0) close(listener);
    }
    // Call it once per peer: assigning over a thread that is still joinable ends the program. The
    // thread keeps a pointer to this Peer, which the join in the destructor keeps valid. behave
    // must not close the connection, as that is done after it returns.
    void start(std::function<void(int)> behave) {
        thread = std::thread([this, behave] {
            int connection = accept(listener, nullptr, nullptr);
            if (connection < 0) return;
            behave(connection);
            close(connection);
        });
    }
};

// The socket is already listening on return, so a client may connect before the peer's thread
// reaches accept; the kernel queues it. bind creates a file at path that outlives the listener.
// The path must fit sun_path, because strcpy does not check.
ClamdEndpoint unixPeer(Peer* peer, const std::string& path) {
    peer->listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    EXPECT_EQ(bind(peer->listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(peer->listener, 4), 0);
    ClamdEndpoint endpoint{};
    std::strcpy(endpoint.path, path.c_str());
    return endpoint;
}

// The port is left at 0 for bind, so the kernel picks a free one and getsockname reads it back in
// network byte order. Tests therefore never compete for a fixed port.
ClamdEndpoint tcpPeer(Peer* peer) {
    peer->listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(peer->listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t size = sizeof address;
    getsockname(peer->listener, reinterpret_cast<sockaddr*>(&address), &size);
    EXPECT_EQ(listen(peer->listener, 4), 0);
    ClamdEndpoint endpoint{};
    endpoint.tcp = 1;
    std::strcpy(endpoint.address, "127.0.0.1");
    endpoint.port = ntohs(address.sin_port);
    return endpoint;
}

// Reads the command (up to its NUL), then sends reply.
std::function<void(int)> answering(const std::string& reply) {
    // The reply is captured by value because the thread runs after the caller's string may be
    // gone. byte starts at 1 only to enter the loop, which ends at the NUL or when the client
    // closes or fails.
    return [reply](int connection) {
        char byte = 1;
        while (byte != 0 && recv(connection, &byte, 1, 0) == 1) {
        }
        // MSG_NOSIGNAL turns a send to a client that has already closed into an error; without it
        // SIGPIPE would end the whole test program.
        send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
    };
}

struct Exchanged {
    ClamdExchange result;
    std::string reply;
};

// Makes one exchange of "zPING", whose 6 bytes include the literal's NUL. The reply is copied by
// its reported size, not as a C string, so NULs within it are kept. The 512-byte buffer is the
// limit that the flood case runs into.
Exchanged exchange(const ClamdEndpoint& endpoint) {
    uint8_t reply[512];
    Exchanged out{};
    platformClamdExchange(&endpoint, reinterpret_cast<const uint8_t*>("zPING"), 6, reply,
                          sizeof reply, &out.result);
    out.reply.assign(reinterpret_cast<char*>(reply), out.result.replySize);
    return out;
}

TEST(PosixClamdSocket, AnswersAndFailuresThatComeAtOnce) {
    PrivateFolder temporary;
    const std::string& folder = temporary.path;
    {
        Peer peer;
        ClamdEndpoint endpoint = unixPeer(&peer, folder + "/clamd.sock");
        // The length is given because a string built from the bare literal would stop at the NUL
        // and lose "after". Only the first five bytes are checked below, so the test leaves open
        // whether anything behind the NUL is kept.
        peer.start(answering(std::string("PONG\0after", 10)));
        Exchanged e = exchange(endpoint);
        EXPECT_EQ(e.result.status, clamdAnswered);
        EXPECT_EQ(e.reply.substr(0, 5), std::string("PONG", 5));
    }
    {
        Peer peer;
        ClamdEndpoint endpoint = tcpPeer(&peer);
        peer.start(answering("PONG"));  // no NUL: the close ends the reply
        Exchanged e = exchange(endpoint);
        EXPECT_EQ(e.result.status, clamdAnswered);
        EXPECT_EQ(e.reply, "PONG");
    }
    {
        Peer peer;
        ClamdEndpoint endpoint = unixPeer(&peer, folder + "/flood.sock");
        // 65536 bytes against a buffer of 512. The send may block until the client closes; it then
        // fails and the thread can end.
        peer.start([](int connection) {
            std::string flood(1 << 16, 'P');
            send(connection, flood.data(), flood.size(), MSG_NOSIGNAL);
        });
        Exchanged e = exchange(endpoint);
        EXPECT_EQ(e.result.status, clamdReplyTooLong);
        EXPECT_EQ(e.result.replySize, 512u);
    }
    {
        // Two commands asked together: each on its own connection, each
        // answered by what it asked.
        Peer peer;
        ClamdEndpoint endpoint = unixPeer(&peer, folder + "/both.sock");
        // start serves a single connection, so the thread is set directly here and accepts two,
        // one after the other. It picks the reply by the command it reads, so either may connect
        // first.
        peer.thread = std::thread([&peer] {
            for (int served = 0; served < 2; served++) {
                int connection = accept(peer.listener, nullptr, nullptr);
                char command[16] = {};
                size_t got = 0;
                // A stream may deliver a command in pieces, so it reads on until the last byte
                // received is the NUL. The test for got == 0 comes first to keep command[got - 1]
                // from reading before the array.
                while (got < sizeof command && (got == 0 || command[got - 1] != 0)) {
                    ssize_t n = recv(connection, command + got, sizeof command - got, 0);
                    if (n <= 0) break;
                    got += static_cast<size_t>(n);
                }
                const std::string reply = std::strcmp(command, "zPING") == 0
                                              ? std::string("PONG", 5)
                                              : std::string("ClamAV 1.4.6/27400/Tue", 23);
                send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
                close(connection);
            }
        });
        uint8_t pong[64], version[64];
        ClamdExchange pongResult{}, versionResult{};
        PlatformClamdAsk asks[2] = {
            {reinterpret_cast<const uint8_t*>("zPING"), 6, pong, sizeof pong, &pongResult},
            {reinterpret_cast<const uint8_t*>("zVERSION"), 9, version, sizeof version, &versionResult}};
        platformClamdExchangeAll(&endpoint, asks, 2);
        EXPECT_EQ(pongResult.status, clamdAnswered);
        // replySize counts the closing NUL: 4 + 1 for PONG, and 22 + 1 = 23 for the version text.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(pong), pongResult.replySize), std::string("PONG", 5));
        EXPECT_EQ(versionResult.status, clamdAnswered);
        EXPECT_EQ(versionResult.replySize, 23u);
    }
    ClamdEndpoint missing{};
    std::strcpy(missing.path, (folder + "/missing.sock").c_str());
    EXPECT_EQ(exchange(missing).result.status, clamdNoSocket);
    EXPECT_EQ(exchange(missing).result.error, ENOENT);

    ClamdEndpoint stale{};
    {
        Peer closed;
        // Leaving the block closes the listener but leaves its file in the folder. The path is
        // still found, so the failure is a refusal and not the missing socket of the case above.
        stale = unixPeer(&closed, folder + "/stale.sock");  // closed again: nobody listens
    }
    EXPECT_EQ(exchange(stale).result.status, clamdRefused);

    ClamdEndpoint longPath{};
    // 200 characters are more than a Unix socket address holds. The path must be reported as too
    // long, not cut to a name that merely does not exist.
    std::string path = folder + "/" + std::string(200, 's');
    std::strcpy(longPath.path, path.c_str());
    EXPECT_EQ(exchange(longPath).result.status, clamdPathTooLong);

    ClamdEndpoint closedPort{};
    {
        Peer closed;
        closedPort = tcpPeer(&closed);
    }
    EXPECT_EQ(exchange(closedPort).result.status, clamdRefused);
    // Only the address differs from the refused case, so the other status comes from the name:
    // "localhost" is not accepted in place of a numeric address.
    ClamdEndpoint named = closedPort;
    std::strcpy(named.address, "localhost");
    EXPECT_EQ(exchange(named).result.status, clamdBadAddress);
}

// Peers that never answer, and one that trickles a byte at a time: each
// exchange ends at the time limit, and in a process serving many requests
// the next exchange is held back at once.
TEST(PosixClamdSocket, SilentAndTricklingPeersEndAtTheLimitAndHoldTheNextBack) {
    PrivateFolder temporary;
    const std::string& folder = temporary.path;
    // Declared before the peers, whose threads read it until they are joined.
    std::atomic<bool> done{false};
    Peer silent, trickle;
    ClamdEndpoint silentEnd = unixPeer(&silent, folder + "/silent.sock");
    ClamdEndpoint trickleEnd = tcpPeer(&trickle);
    // Accepts one connection and says nothing. The silent peer gets three in all, and the other
    // two wait in its backlog of 4, where connecting succeeds, so they too end for want of a
    // reply.
    silent.start([&done](int) {
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    trickle.start([&done](int connection) {
        // A byte every 100 ms means that a limit restarted by each read would never run out; only
        // one over the whole exchange ends this. The loop stops once the client closes and send
        // fails.
        while (!done && send(connection, "P", 1, MSG_NOSIGNAL) == 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // A clamd that accepts nothing more: its backlog full of connections.
    Peer full;
    ClamdEndpoint fullEnd = unixPeer(&full, folder + "/full.sock");
    // Calling listen again shrinks the queue. The non-blocking connects below then fill it until
    // one would have to wait, and those that got in stay open in waiting to keep it full.
    listen(full.listener, 0);
    std::vector<int> waiting;
    for (int i = 0; i < 8; i++) {
        int client = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, fullEnd.path);
        if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(client);
            break;
        }
        waiting.push_back(client);
    }
    ASSERT_LT(waiting.size(), 8u) << "the backlog took every connection";
    Exchanged trickled, backlogged;
    // The exchanges run side by side, so the test lasts about one time limit instead of one for
    // each peer.
    std::thread other([&] { trickled = exchange(trickleEnd); });
    std::thread third([&] { backlogged = exchange(fullEnd); });
    // Two commands asked together of a peer that never answers end at one
    // time limit, not two.
    ClamdExchange bothResults[2]{};
    std::thread fourth([&] {
        uint8_t replies[2][64];
        PlatformClamdAsk asks[2] = {
            {reinterpret_cast<const uint8_t*>("zPING"), 6, replies[0], 64, &bothResults[0]},
            {reinterpret_cast<const uint8_t*>("zVERSION"), 9, replies[1], 64, &bothResults[1]}};
        platformClamdExchangeAll(&silentEnd, asks, 2);
    });
    Exchanged silenced = exchange(silentEnd);
    other.join();
    third.join();
    fourth.join();
    for (const ClamdExchange& both : bothResults) {
        EXPECT_EQ(both.status, clamdTimedOut);
        // Asked one after the other, the second command would end only after about twice the
        // limit, well past the 1500 ms allowed here.
        EXPECT_LT(both.milliseconds, rpcCallTimeoutSeconds * 1000u + 1500);
    }
    // Without this the silent peer's loop would not end, and its destructor would wait in join.
    done = true;
    for (int client : waiting) close(client);
    // Set to -1 so that the destructor does not close the same number again, when it might already
    // belong to another descriptor.
    full.listener = (close(full.listener), -1);
    for (const Exchanged* e : {&silenced, &trickled, &backlogged}) {
        EXPECT_EQ(e->result.status, clamdTimedOut);
        EXPECT_GE(e->result.milliseconds, rpcCallTimeoutSeconds * 1000u - 50);
        EXPECT_LT(e->result.milliseconds, rpcCallTimeoutSeconds * 1000u + 1500);
    }
    // What came in before the limit is still reported with the timeout. At ten bytes a second,
    // more than 10 bytes takes just over a second.
    EXPECT_GT(trickled.result.replySize, 10u);

    // A CGI process asks every time; one that serves many requests does not
    // ask again for 30 s after an exchange was given up on.
    ClamdEndpoint missing{};
    std::strcpy(missing.path, (folder + "/missing.sock").c_str());
    EXPECT_EQ(exchange(missing).result.status, clamdNoSocket);
    // The same question gets a different answer on either side of this call, though the exchanges
    // were given up on before both. Nothing here switches it back, so tests that need an exchange
    // to go through belong before this one.
    platformRpcServeManyRequests();
    EXPECT_EQ(exchange(missing).result.status, clamdHeldBack);
}

}  // namespace
