#include "badge/fastcgi_server.h"

#include <cstdlib>
#include <cstring>

#include "badge/driver.h"
#include "badge/fastcgi_protocol.h"
#include "badge/response_cache.h"
#include "platform/platform.h"

namespace {

// One held connection: the protocol's state, the holder of the answer
// bytes its queued output refers to, and whether it ends once that output
// has gone.
struct Served {
    FastcgiConnection protocol;
    SharedResponse* holding;
    int closing;
};

// The connections the process holds; their buffers are large, so not on
// the stack, and taken from the heap when the FastCGI mode starts: in
// static storage they would spread the CGI program's own static data over
// more pages, which every CGI request pays for in page faults.
Served* connections = nullptr;

static_assert(platformNoInputYet == fastcgiNoInputYet, "one value for no bytes yet");
static_assert(platformSendFailed == fastcgiSendFailed, "one value for a failed send");
static_assert(fastcgiPieceRoom <= 64, "the POSIX send takes up to 64 runs at once");

size_t readConnection(void* context, uint8_t* buffer, size_t capacity) {
    return platformFastcgiRead(context, buffer, capacity);
}

size_t sendConnection(void* context, const FastcgiPiece* pieces, int count) {
    PlatformBytes runs[fastcgiPieceRoom];
    if (count > fastcgiPieceRoom) count = fastcgiPieceRoom;
    for (int k = 0; k < count; k++) runs[k] = PlatformBytes{pieces[k].bytes, pieces[k].size};
    return platformFastcgiSend(context, runs, count);
}

// The CGI program's exit statuses become the requests' app statuses. The
// answer's bytes are held for as long as they are queued.
int answerRequest(Served* s, ResponseCache* cache, const char* moduleName) {
    BadgeResponse response;
    answerBadge(cache, moduleName, &response);
    FastcgiConnection* c = &s->protocol;
    if (response.errorText) {
        const uint8_t* error = reinterpret_cast<const uint8_t*>(response.errorText);
        return sendFastcgiAnswer(c, nullptr, 0, error, std::strlen(response.errorText), 1);
    }
    const uint8_t* bytes = nullptr;
    SharedResponse* holding = shareResponse(cache, response, &bytes);
    if (!holding) return 0;  // storage ran out: the connection ends, as a CGI process would
    const int readOn = sendFastcgiAnswer(c, bytes, response.size, nullptr, 0, response.complete ? 0 : 1);
    if (c->unsent > 0) {
        releaseResponse(s->holding);
        s->holding = holding;
    } else {
        releaseResponse(holding);
    }
    return readOn;
}

// How a turn ends: what the connection waits for, or one of these.
constexpr int closeConnection = -1;
constexpr int stopProcess = -2;

// What a connection with no queued output waits for: another turn when it
// holds a whole record already, else its peer's bytes.
int waitsForInput(Served* s) {
    FastcgiConnection* c = &s->protocol;
    if (fastcgiHoldsRecord(c)) return platformFastcgiWaitsTurn;
    return fastcgiConnectionIdle(c) ? platformFastcgiWaitsIdle : platformFastcgiWaitsInput;
}

// A connection that is to end: at once, or once its queued output has gone.
int endConnection(Served* s) {
    if (s->protocol.unsent == 0 || s->protocol.outputFailed) return closeConnection;
    s->closing = 1;
    return platformFastcgiWaitsOutput;
}

// One turn of a connection: its queued output first, then at most one
// request. progress gets what the turn achieved (PlatformFastcgiProgress).
int takeTurn(Served* s, ResponseCache* cache, const char* moduleName, int* progress) {
    FastcgiConnection* c = &s->protocol;
    *progress = 0;
    if (c->unsent > 0) {
        const size_t before = c->unsent;
        if (!sendFastcgiOutput(c)) return closeConnection;
        if (c->unsent < before) *progress |= platformFastcgiWrote;
        if (c->unsent > 0) return platformFastcgiWaitsOutput;
    }
    releaseResponse(s->holding);
    s->holding = nullptr;
    // After the stop request no further request is taken.
    if (s->closing || platformFastcgiStopping()) return closeConnection;
    const int event = nextFastcgiRequest(c);
    if (event == fastcgiWaitingForInput)
        return fastcgiConnectionIdle(c) ? platformFastcgiWaitsIdle : platformFastcgiWaitsInput;
    if (event == fastcgiWaitingForOutput) return platformFastcgiWaitsOutput;
    if (event != fastcgiRequestReady) return endConnection(s);
    platformFastcgiAnswerBegins();
    const int readOn = answerRequest(s, cache, moduleName);
    const int goOn = platformFastcgiAnswerEnds();
    // The clock starts anew for an answer that leaves no record begun.
    if (!fastcgiInsideRecord(c)) *progress |= platformFastcgiAnswered;
    if (!goOn) return stopProcess;
    if (!readOn) return endConnection(s);
    if (c->unsent > 0) return platformFastcgiWaitsOutput;
    return waitsForInput(s);
}

}  // namespace

int fastcgiMain(const char* moduleName) {
    const int limit = platformFastcgiConnectionLimit();
    connections = static_cast<Served*>(std::calloc(limit, sizeof(Served)));
    // The last rendering of each template, from the heap too and passed
    // along rather than kept in static storage.
    ResponseCache* cache = createResponseCache();
    if (!connections || !cache) {
        std::free(connections);
        connections = nullptr;
        freeResponseCache(cache);
        return 1;
    }
    platformFastcgiStart();
    // A hung scanner service then costs a request the call's timeout once
    // every 30 s, not every request.
    platformRpcServeManyRequests();
    int place = 0;
    PlatformHandle handle = nullptr;
    for (;;) {
        const int event = platformFastcgiWait(&place, &handle);
        if (event == platformFastcgiGone || place < 0 || place >= limit) break;
        Served* s = &connections[place];
        if (event == platformFastcgiConnected) {
            // Whatever a connection closed in this place still held is let go.
            releaseResponse(s->holding);
            s->holding = nullptr;
            s->closing = 0;
            const FastcgiTransport transport{readConnection, sendConnection, handle};
            startFastcgiConnection(&s->protocol, &transport, limit);
        }
        int progress = 0;
        const int result = takeTurn(s, cache, moduleName, &progress);
        if (result >= 0) {
            platformFastcgiConnectionWaits(place, result, progress);
            continue;
        }
        releaseResponse(s->holding);
        s->holding = nullptr;
        platformFastcgiClose(handle);
        if (result == stopProcess) break;
    }
    for (int i = 0; i < limit; i++) releaseResponse(connections[i].holding);
    std::free(connections);
    connections = nullptr;
    freeResponseCache(cache);
    return 0;
}
