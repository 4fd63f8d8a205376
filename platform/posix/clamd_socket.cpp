// clamd's socket on POSIX: one connection per exchange, Unix or TCP, with
// one time limit over connecting, sending and receiving, and the hung-call
// rule for a process that serves many requests.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/hung_call_rule.h"
#include "platform/platform.h"

namespace {

HungCallRule clamdRule{};

uint32_t monotonicMilliseconds() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

// Milliseconds left before the exchange's limit; 0 once it has passed.
int remaining(uint32_t started) {
    uint32_t spent = monotonicMilliseconds() - started;
    const uint32_t limit = rpcCallTimeoutSeconds * 1000u;
    return spent >= limit ? 0 : static_cast<int>(limit - spent);
}

// Waits until the socket is ready for events; 1 ready, 0 out of time, -1 failed.
int waitFor(int descriptor, short events, uint32_t started) {
    for (;;) {
        int left = remaining(started);
        if (left == 0) return 0;
        struct pollfd entry {descriptor, events, 0};
        int ready = poll(&entry, 1, left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return -1;
        if (ready == 0) return 0;
        return 1;
    }
}

ClamdExchangeStatus connectStatusOf(int error) {
    if (error == ENOENT) return clamdNoSocket;
    if (error == ECONNREFUSED) return clamdRefused;
    if (error == EAGAIN || error == EINPROGRESS || error == ETIMEDOUT) return clamdTimedOut;
    return clamdConnectFailed;
}

// A Unix socket: connected without waiting where clamd's backlog has room
// (the usual case); when it is full, a blocking connect waits at most the
// exchange's remaining time (Linux takes SO_SNDTIMEO as that wait).
ClamdExchangeStatus connectUnix(int* descriptor, const char* path, uint32_t started, int* error) {
    struct sockaddr_un address {};
    size_t length = std::strlen(path);
    if (length == 0 || length >= sizeof address.sun_path) return clamdPathTooLong;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path, length + 1);
    *descriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (*descriptor < 0) {
        *error = errno;
        return clamdConnectFailed;
    }
    sockaddr* named = reinterpret_cast<sockaddr*>(&address);
    if (connect(*descriptor, named, sizeof address) == 0) return clamdAnswered;
    if (errno != EAGAIN && errno != EINTR) {
        *error = errno;
        return connectStatusOf(errno);
    }
    int left = remaining(started);
    struct timeval wait {left / 1000, (left % 1000) * 1000};
    setsockopt(*descriptor, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    fcntl(*descriptor, F_SETFL, fcntl(*descriptor, F_GETFL) & ~O_NONBLOCK);
    while (connect(*descriptor, named, sizeof address) != 0) {
        if (errno == EINTR) continue;
        if (errno == EISCONN) return clamdAnswered;
        *error = errno;
        return connectStatusOf(errno);
    }
    return clamdAnswered;
}

// A TCP socket to a numeric address: a non-blocking connect waited for.
ClamdExchangeStatus connectTcp(int* descriptor, const ClamdEndpoint* endpoint, uint32_t started,
                               int* error) {
    struct sockaddr_storage address {};
    socklen_t size = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (endpoint->port <= 0 || endpoint->port > 65535) return clamdBadAddress;
    if (inet_pton(AF_INET, endpoint->address, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(endpoint->port));
        size = sizeof *v4;
    } else if (inet_pton(AF_INET6, endpoint->address, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(endpoint->port));
        size = sizeof *v6;
    } else {
        return clamdBadAddress;
    }
    *descriptor = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (*descriptor < 0) {
        *error = errno;
        return clamdConnectFailed;
    }
    if (connect(*descriptor, reinterpret_cast<sockaddr*>(&address), size) == 0) return clamdAnswered;
    if (errno != EINPROGRESS && errno != EINTR) {
        *error = errno;
        return connectStatusOf(errno);
    }
    int ready = waitFor(*descriptor, POLLOUT, started);
    if (ready == 0) return clamdTimedOut;
    int failure = 0;
    socklen_t failureSize = sizeof failure;
    if (ready < 0) failure = errno;
    else getsockopt(*descriptor, SOL_SOCKET, SO_ERROR, &failure, &failureSize);
    if (failure == 0) return clamdAnswered;
    *error = failure;
    return connectStatusOf(failure);
}

ClamdExchangeStatus sendAll(int descriptor, const uint8_t* bytes, size_t count, uint32_t started,
                            int* error) {
    while (count > 0) {
        ssize_t sent = send(descriptor, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            bytes += sent;
            count -= static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            *error = errno;
            return clamdSendFailed;
        }
        int ready = waitFor(descriptor, POLLOUT, started);
        if (ready == 0) return clamdTimedOut;
        if (ready < 0) {
            *error = errno;
            return clamdSendFailed;
        }
    }
    return clamdAnswered;
}

// Takes what a readable socket holds: 1 when its reply has ended (a NUL,
// the peer's close, a full buffer or a failure), 0 while more is to come.
int takeReply(int descriptor, PlatformClamdAsk* ask) {
    ClamdExchange* result = ask->result;
    ssize_t got = recv(descriptor, ask->reply + result->replySize,
                       ask->capacity - result->replySize, MSG_DONTWAIT);
    if (got > 0) {
        const uint8_t* fresh = ask->reply + result->replySize;
        result->replySize += static_cast<size_t>(got);
        if (std::memchr(fresh, 0, static_cast<size_t>(got))) return 1;
        if (result->replySize == ask->capacity) {
            result->status = clamdReplyTooLong;
            return 1;
        }
        return 0;
    }
    if (got == 0) return 1;
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    result->error = errno;
    result->status = clamdReceiveFailed;
    return 1;
}

// Waits for every reply at once until each has ended or the limit passed;
// those still open then time out.
void receiveReplies(int* descriptors, PlatformClamdAsk* asks, int count, uint32_t started) {
    struct pollfd entries[platformClamdAsksAtMost];
    int waiting[platformClamdAsksAtMost];
    for (;;) {
        int open = 0;
        for (int i = 0; i < count; i++) {
            if (descriptors[i] < 0) continue;
            entries[open] = {descriptors[i], POLLIN, 0};
            waiting[open++] = i;
        }
        if (open == 0) return;
        int left = remaining(started);
        int ready = left == 0 ? 0 : poll(entries, static_cast<nfds_t>(open), left);
        if (ready < 0 && errno == EINTR) continue;
        for (int k = 0; k < open; k++) {
            PlatformClamdAsk* ask = &asks[waiting[k]];
            int ended = 0;
            if (ready <= 0) {
                ask->result->status = ready == 0 ? clamdTimedOut : clamdReceiveFailed;
                if (ready < 0) ask->result->error = errno;
                ended = 1;
            } else if (entries[k].revents) {
                ended = takeReply(descriptors[waiting[k]], ask);
            }
            if (ended) {
                close(descriptors[waiting[k]]);
                descriptors[waiting[k]] = -1;
            }
        }
    }
}

}  // namespace

void platformClamdExchangeAll(const ClamdEndpoint* endpoint, PlatformClamdAsk* asks, int count) {
    if (count > platformClamdAsksAtMost) count = platformClamdAsksAtMost;
    uint32_t started = monotonicMilliseconds();
    const int heldBack = hungCallHoldsBack(&clamdRule, started);
    int descriptors[platformClamdAsksAtMost];
    // Every connection is made and its command sent first; then the replies
    // are waited for together, so that asking two things costs about one
    // round trip, and a clamd that hangs costs one time limit, not two.
    for (int i = 0; i < count; i++) {
        descriptors[i] = -1;
        ClamdExchange* result = asks[i].result;
        *result = ClamdExchange{};
        if (heldBack) {
            result->status = clamdHeldBack;
            continue;
        }
        result->status = endpoint->tcp
                             ? connectTcp(&descriptors[i], endpoint, started, &result->error)
                             : connectUnix(&descriptors[i], endpoint->path, started, &result->error);
        if (result->status == clamdAnswered) {
            result->status = sendAll(descriptors[i], asks[i].request, asks[i].requestSize, started,
                                     &result->error);
        }
        if (result->status != clamdAnswered && descriptors[i] >= 0) {
            close(descriptors[i]);
            descriptors[i] = -1;
        }
    }
    receiveReplies(descriptors, asks, count, started);
    uint32_t ended = monotonicMilliseconds();
    int givenUp = 0;
    for (int i = 0; i < count; i++) {
        if (asks[i].result->status == clamdHeldBack) continue;
        asks[i].result->milliseconds = ended - started;
        givenUp |= asks[i].result->status == clamdTimedOut;
    }
    // The sockets are closed at once, so nothing of a given-up exchange is
    // left running: only the 30 s of quiet follow.
    if (givenUp) noteCallGivenUp(&clamdRule, ended, 0);
}

void platformClamdExchange(const ClamdEndpoint* endpoint, const uint8_t* request,
                           size_t requestSize, uint8_t* reply, size_t capacity,
                           ClamdExchange* result) {
    PlatformClamdAsk ask{request, requestSize, reply, capacity, result};
    platformClamdExchangeAll(endpoint, &ask, 1);
}

void platformRpcServeManyRequests() { clamdRule.manyRequests = 1; }
