// libFuzzer target over the FastCGI connection: the input is what a web
// server sends on one connection, taken in reads whose sizes the first input
// byte chooses; with its top bit set, every other read has no bytes yet, as
// for a connection among several. Every ready request is answered as the
// program answers one, with an answer whose size the second byte chooses (a
// badge, several records' worth, or the error line). The third byte chooses
// how much each send takes (all, a few bytes, or every other send nothing,
// as a peer that reads slowly): queued output is sent again until it has
// gone, as the program does when the peer makes room. What the application
// sends must be whole, well-formed records, in one stream: version 1, each
// padded to 8 bytes, stream records of at most 65535 bytes,
// FCGI_END_REQUEST bodies of 8 bytes, and the stream ends between records.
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

// The stream the application sent, checked as it comes: the header of the
// record under way (headerHave of its 8 bytes), then so many bytes of
// content and padding still to come.
uint8_t header[8];
size_t headerHave = 0;
size_t recordLeft = 0;
size_t sendLimit = SIZE_MAX;  // a send takes at most so many bytes
int sendWaits = 0;            // every other send takes nothing
int sends = 0;

void checkHeader() {
    const size_t length = (static_cast<size_t>(header[4]) << 8) | header[5];
    const size_t padding = header[6];
    if (header[0] != 1 || (length + padding) % 8 != 0) std::abort();
    if (header[1] == fastcgiEndRequest && length != 8) std::abort();
    if (header[1] < fastcgiEndRequest || header[1] == fastcgiParams || header[1] == fastcgiStdin ||
        header[1] == fastcgiData || header[1] == fastcgiGetValues || header[1] > fastcgiUnknownType)
        std::abort();  // an application sends none of these
    recordLeft = length + padding;
}

void takeSent(const uint8_t* bytes, size_t n) {
    while (n > 0) {
        if (recordLeft > 0) {
            const size_t skip = n < recordLeft ? n : recordLeft;
            recordLeft -= skip;
            bytes += skip;
            n -= skip;
            continue;
        }
        header[headerHave++] = *bytes++;
        n--;
        if (headerHave == 8) {
            headerHave = 0;
            checkHeader();
        }
    }
}

size_t peerSend(void*, const FastcgiPiece* pieces, int count) {
    if (sendWaits && sends++ % 2 == 0) return 0;
    size_t taken = 0;
    for (int k = 0; k < count && taken < sendLimit; k++) {
        size_t n = pieces[k].size;
        if (n > sendLimit - taken) n = sendLimit - taken;
        takeSent(pieces[k].bytes, n);
        taken += n;
    }
    return taken;
}

// Sends the queued output until it has gone, as the program does each time
// the peer makes room; the peer takes a byte at least every other send.
void drain() {
    for (int guard = 0; connection.unsent > 0 && !connection.outputFailed; guard++) {
        if (guard > (1 << 24)) std::abort();  // it would never end
        if (!sendFastcgiOutput(&connection)) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    static const size_t chunks[] = {1, 3, 8, 100, 65536, 1 << 20};
    peer = Peer{};
    peer.chunk = chunks[data[0] % 6];
    peer.waits = data[0] >= 128;
    const size_t answerSizes[] = {0, 7000, 65535, 65536, sizeof answer};
    const size_t answerSize = answerSizes[data[1] % 5];
    const int failed = data[1] >= 128;
    static const size_t sendLimits[] = {SIZE_MAX, 1, 7, 4096};
    sendLimit = sendLimits[data[2] % 4];
    sendWaits = data[2] >= 128;
    sends = 0;
    headerHave = 0;
    recordLeft = 0;
    peer.in = data + 3;
    peer.size = size - 3;
    static const int filled = [] {
        for (size_t i = 0; i < sizeof answer; i++) answer[i] = static_cast<uint8_t>(i);
        return 1;
    }();
    (void)filled;

    const FastcgiTransport transport{peerRead, peerSend, &peer};
    startFastcgiConnection(&connection, &transport, 1);
    // Every ready request consumed at least one record, and a wait is
    // followed by bytes or the end, so this ends with the input.
    int event = fastcgiConnectionDone;
    for (;;) {
        event = nextFastcgiRequest(&connection);
        if (connection.unsent > fastcgiLargestAnswer + 2 * fastcgiFramingRoom) std::abort();
        if (event == fastcgiWaitingForInput) continue;
        if (event == fastcgiWaitingForOutput) {
            if (connection.unsent == 0) std::abort();
            drain();
            continue;
        }
        if (event != fastcgiRequestReady) break;
        if (connection.inputStart > connection.inputEnd) std::abort();
        if (connection.unsent != 0) std::abort();  // one answer at a time
        const char error[] = "ERROR! - cannot read LUMBRAX.GIF!";
        const int kept =
            failed ? sendFastcgiAnswer(&connection, nullptr, 0, reinterpret_cast<const uint8_t*>(error),
                                       sizeof error - 1, 1)
                   : sendFastcgiAnswer(&connection, answer, answerSize, nullptr, 0, 0);
        if (connection.requestId != 0) std::abort();
        drain();
        if (!kept) break;
    }
    // What ends the connection lets its queued output go first.
    if (event != fastcgiWriteFailed) drain();
    // All sent: the stream ends between records.
    if (connection.unsent == 0 && !connection.outputFailed && (headerHave != 0 || recordLeft != 0))
        std::abort();
    return 0;
}
