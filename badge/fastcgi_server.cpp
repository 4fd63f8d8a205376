#include "badge/fastcgi_server.h"

#include <cstdlib>
#include <cstring>

#include "badge/driver.h"
#include "badge/fastcgi_protocol.h"
#include "badge/response_cache.h"
#include "platform/platform.h"

namespace {

// The connections the process holds; their buffers are large, so not on
// the stack, and taken from the heap when the FastCGI mode starts: in
// static storage they would spread the CGI program's own static data over
// more pages, which every CGI request pays for in page faults. connection
// is the one being served.
FastcgiConnection* connections = nullptr;
FastcgiConnection* connection = nullptr;

static_assert(platformNoInputYet == fastcgiNoInputYet, "one value for no bytes yet");

size_t readConnection(void* context, uint8_t* buffer, size_t capacity) {
    return platformFastcgiRead(context, buffer, capacity);
}

int writeConnection(void* context, const uint8_t* bytes, size_t count) {
    return platformFastcgiWrite(context, bytes, count);
}

// The CGI program's exit statuses become the requests' app statuses.
int answerRequest(ResponseCache* cache, const char* moduleName) {
    BadgeResponse response;
    answerBadge(cache, moduleName, &response);
    if (response.errorText) {
        const uint8_t* error = reinterpret_cast<const uint8_t*>(response.errorText);
        return sendFastcgiAnswer(connection, nullptr, 0, error, std::strlen(response.errorText),
                                 1);
    }
    return sendFastcgiAnswer(connection, response.bytes, response.size, nullptr, 0,
                             response.complete ? 0 : 1);
}

// What serveInput found.
enum ServeResult { keepConnection, closeConnection, stopProcess };

// Answers the ready requests of the connection being served, until it has
// no more bytes for now or is to be closed.
int serveInput(ResponseCache* cache, const char* moduleName) {
    for (;;) {
        const int event = nextFastcgiRequest(connection);
        if (event == fastcgiWaitingForInput) return keepConnection;
        if (event != fastcgiRequestReady) return closeConnection;
        platformFastcgiAnswerBegins();
        const int readOn = answerRequest(cache, moduleName);
        if (!platformFastcgiAnswerEnds()) return stopProcess;
        if (!readOn) return closeConnection;
    }
}

}  // namespace

int fastcgiMain(const char* moduleName) {
    const int limit = platformFastcgiConnectionLimit();
    connections = static_cast<FastcgiConnection*>(std::calloc(limit, sizeof(FastcgiConnection)));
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
        connection = &connections[place];
        if (event == platformFastcgiConnected) {
            const FastcgiTransport transport{readConnection, writeConnection, handle};
            startFastcgiConnection(connection, &transport, limit);
        }
        const int result = serveInput(cache, moduleName);
        if (result == keepConnection) {
            platformFastcgiConnectionIdle(place, fastcgiConnectionIdle(connection));
            continue;
        }
        platformFastcgiClose(handle);
        if (result == stopProcess) break;
    }
    std::free(connections);
    connections = nullptr;
    connection = nullptr;
    freeResponseCache(cache);
    return 0;
}
