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

// Receives until a NUL, the peer's close, a full buffer or the limit. The
// wait comes first: clamd has not answered yet when the command has just
// gone out.
ClamdExchangeStatus receiveReply(int descriptor, uint8_t* reply, size_t capacity, size_t* size,
                                 uint32_t started, int* error) {
    *size = 0;
    while (*size < capacity) {
        int ready = waitFor(descriptor, POLLIN, started);
        if (ready == 0) return clamdTimedOut;
        if (ready < 0) {
            *error = errno;
            return clamdReceiveFailed;
        }
        ssize_t got = recv(descriptor, reply + *size, capacity - *size, MSG_DONTWAIT);
        if (got > 0) {
            const uint8_t* fresh = reply + *size;
            *size += static_cast<size_t>(got);
            if (std::memchr(fresh, 0, static_cast<size_t>(got))) return clamdAnswered;
            continue;
        }
        if (got == 0) return clamdAnswered;
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        *error = errno;
        return clamdReceiveFailed;
    }
    return clamdReplyTooLong;
}

ClamdExchangeStatus exchangeOnce(const ClamdEndpoint* endpoint, const uint8_t* request,
                                 size_t requestSize, uint8_t* reply, size_t capacity,
                                 uint32_t started, ClamdExchange* result) {
    int descriptor = -1;
    ClamdExchangeStatus status =
        endpoint->tcp ? connectTcp(&descriptor, endpoint, started, &result->error)
                      : connectUnix(&descriptor, endpoint->path, started, &result->error);
    if (status == clamdAnswered) {
        status = sendAll(descriptor, request, requestSize, started, &result->error);
    }
    if (status == clamdAnswered) {
        status = receiveReply(descriptor, reply, capacity, &result->replySize, started,
                              &result->error);
    }
    if (descriptor >= 0) close(descriptor);
    return status;
}

}  // namespace

void platformClamdExchange(const ClamdEndpoint* endpoint, const uint8_t* request,
                           size_t requestSize, uint8_t* reply, size_t capacity,
                           ClamdExchange* result) {
    *result = ClamdExchange{};
    uint32_t started = monotonicMilliseconds();
    if (hungCallHoldsBack(&clamdRule, started)) {
        result->status = clamdHeldBack;
        return;
    }
    result->status = exchangeOnce(endpoint, request, requestSize, reply, capacity, started, result);
    uint32_t ended = monotonicMilliseconds();
    result->milliseconds = ended - started;
    // The socket is closed at once, so nothing of a given-up exchange is left
    // running: only the 30 s of quiet follow.
    if (result->status == clamdTimedOut) noteCallGivenUp(&clamdRule, ended, 0);
}

void platformRpcServeManyRequests() { clamdRule.manyRequests = 1; }
