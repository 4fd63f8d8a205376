// libFuzzer target over the FastCGI connection: the input is what a web
// server sends on one connection, taken in reads whose sizes the first input
// byte chooses; with its top bit set, every other read has no bytes yet, as
// for a connection among several. Every ready request is answered as the program answers one,
// with an answer whose size the second byte chooses (a badge, several
// records' worth, or the error line). What the application writes must be
// whole, well-formed records: version 1, each padded to 8 bytes, stream
// records of at most 65535 bytes, FCGI_END_REQUEST bodies of 8 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "badge/fastcgi_protocol.h"

namespace {

struct Peer {
    const uint8_t* in;
    size_t size;
    size_t at;
    size_t chunk;
    int waits;  // every other read: no bytes yet
    int reads;
};

Peer peer;
FastcgiConnection connection;
uint8_t answer[200000];

size_t peerRead(void* context, uint8_t* buffer, size_t capacity) {
    Peer* p = static_cast<Peer*>(context);
    if (p->waits && p->reads++ % 2 == 0) return fastcgiNoInputYet;
    size_t n = p->size - p->at;
    if (n > capacity) n = capacity;
    if (n > p->chunk) n = p->chunk;
    std::memcpy(buffer, p->in + p->at, n);
    p->at += n;
    return n;
}

// Checks the records of each write; every write holds whole records.
int peerWrite(void*, const uint8_t* bytes, size_t count) {
    size_t at = 0;
    while (at < count) {
        if (count - at < 8) std::abort();
        const uint8_t* h = bytes + at;
        const size_t length = (static_cast<size_t>(h[4]) << 8) | h[5];
        const size_t padding = h[6];
        if (h[0] != 1 || (length + padding) % 8 != 0 || at + 8 + length + padding > count) std::abort();
        if (h[1] == fastcgiEndRequest && length != 8) std::abort();
        if (h[1] < fastcgiEndRequest || h[1] == fastcgiParams || h[1] == fastcgiStdin ||
            h[1] == fastcgiData || h[1] == fastcgiGetValues || h[1] > fastcgiUnknownType)
            std::abort();  // an application sends none of these
        at += 8 + length + padding;
    }
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const size_t chunks[] = {1, 3, 8, 100, 65536, 1 << 20};
    peer = Peer{};
    peer.chunk = chunks[data[0] % 6];
    peer.waits = data[0] >= 128;
    const size_t answerSizes[] = {0, 7000, 65535, 65536, sizeof answer};
    const size_t answerSize = answerSizes[data[1] % 5];
    const int failed = data[1] >= 128;
    peer.in = data + 2;
    peer.size = size - 2;
    static const int filled = [] {
        for (size_t i = 0; i < sizeof answer; i++) answer[i] = static_cast<uint8_t>(i);
        return 1;
    }();
    (void)filled;

    const FastcgiTransport transport{peerRead, peerSend, &peer};
    startFastcgiConnection(&connection, &transport, 1);
    // Every ready request consumed at least one record, and a wait is
    // followed by bytes or the end, so this ends with the input.
    for (;;) {
        const int event = nextFastcgiRequest(&connection);
        if (event == fastcgiWaitingForInput) continue;
        if (event != fastcgiRequestReady) break;
        if (connection.inputStart > connection.inputEnd) std::abort();
        const char error[] = "ERROR! - cannot read LUMBRAX.GIF!";
        const int kept =
            failed ? sendFastcgiAnswer(&connection, nullptr, 0, reinterpret_cast<const uint8_t*>(error),
                                       sizeof error - 1, 1)
                   : sendFastcgiAnswer(&connection, answer, answerSize, nullptr, 0, 0);
        if (connection.requestId != 0) std::abort();
        if (!kept) break;
    }
    return 0;
}
