#include "badge/fastcgi_server.h"

#include <cstdlib>
#include <cstring>

#include "badge/driver.h"
#include "badge/fastcgi_protocol.h"
#include "badge/response_cache.h"
#include "platform/platform.h"

namespace {

// One connection at a time; its buffers are large, so not on the stack, and
// taken from the heap when the FastCGI mode starts: in static storage they
// would spread the CGI program's own static data over more pages, which
// every CGI request pays for in page faults.
FastcgiConnection* connection = nullptr;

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

// Answers the requests of one connection: 1 to wait for the next
// connection, 0 when a stop was requested.
int serveConnection(PlatformHandle handle, ResponseCache* cache, const char* moduleName) {
    const FastcgiTransport transport{readConnection, writeConnection, handle};
    startFastcgiConnection(connection, &transport);
    while (nextFastcgiRequest(connection) == fastcgiRequestReady) {
        platformFastcgiAnswerBegins();
        const int kept = answerRequest(cache, moduleName);
        if (!platformFastcgiAnswerEnds()) return 0;
        if (!kept) break;
    }
    return 1;
}

}  // namespace

int fastcgiMain(const char* moduleName) {
    connection = static_cast<FastcgiConnection*>(std::calloc(1, sizeof(FastcgiConnection)));
    // The last rendering of each template, from the heap too and passed
    // along rather than kept in static storage.
    ResponseCache* cache = createResponseCache();
    if (!connection || !cache) {
        std::free(connection);
        connection = nullptr;
        freeResponseCache(cache);
        return 1;
    }
    platformFastcgiStart();
    // A hung scanner service is then given up on once, not per request.
    platformRpcServeManyRequests();
    PlatformHandle handle = nullptr;
    while (platformFastcgiAccept(&handle)) {
        const int goOn = serveConnection(handle, cache, moduleName);
        platformFastcgiClose(handle);
        if (!goOn) break;
    }
    std::free(connection);
    connection = nullptr;
    freeResponseCache(cache);
    return 0;
}
