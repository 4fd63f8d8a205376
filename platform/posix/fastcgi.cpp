// The FastCGI listener on POSIX: standard input is a listening socket (a
// Unix or TCP one) that the web server made; connections are accepted from
// it one at a time. SIGTERM is the web server's stop request.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "platform/platform.h"

namespace {

const int listener = 0;

// Set while an answer is rendered and sent; a stop request then waits for
// it. Both are touched by the signal handler.
volatile sig_atomic_t answering = 0;
volatile sig_atomic_t stopRequested = 0;

void onStopRequest(int) {
    stopRequested = 1;
    if (!answering) _exit(0);
}

int descriptorOf(PlatformHandle connection) {
    return static_cast<int>(reinterpret_cast<intptr_t>(connection));
}

// accept's errors that concern one connection, not the listener: the next
// one is waited for.
int isConnectionError(int error) {
    switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
        return 1;
    default:
        return 0;
    }
}

// Errors that say the process is short of descriptors or memory for now.
int isShortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

int platformFastcgiListenerGiven() {
    int listening = 0;
    socklen_t size = sizeof listening;
    return getsockopt(listener, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening;
}

void platformFastcgiStart() {
    struct sigaction action = {};
    action.sa_handler = onStopRequest;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
}

int platformFastcgiAccept(PlatformHandle* connection) {
    for (;;) {
        const int accepted = accept(listener, nullptr, nullptr);
        if (accepted >= 0) {
            // One write per answer: no reason to hold it back on TCP (a Unix
            // socket refuses the option, which changes nothing).
            const int on = 1;
            setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            *connection = reinterpret_cast<PlatformHandle>(static_cast<intptr_t>(accepted));
            return 1;
        }
        if (isConnectionError(errno)) continue;
        if (!isShortage(errno)) return 0;
        // Short of descriptors or memory: the shortage is waited out.
        const timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

size_t platformFastcgiRead(PlatformHandle connection, uint8_t* buffer, size_t capacity) {
    for (;;) {
        const ssize_t got = recv(descriptorOf(connection), buffer, capacity, 0);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) return 0;
    }
}

int platformFastcgiWrite(PlatformHandle connection, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        // MSG_NOSIGNAL: a web server that went away fails the write instead
        // of ending the process with SIGPIPE.
        const ssize_t sent = send(descriptorOf(connection), bytes, count, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        bytes += sent;
        count -= static_cast<size_t>(sent);
    }
    return 1;
}

void platformFastcgiClose(PlatformHandle connection) { close(descriptorOf(connection)); }

void platformFastcgiAnswerBegins() { answering = 1; }

int platformFastcgiAnswerEnds() {
    answering = 0;
    return !stopRequested;
}
