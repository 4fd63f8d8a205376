// The FastCGI listener on POSIX: standard input is a listening socket (a
// Unix or TCP one) that the web server made. The process holds several
// connections at once and reads whichever has bytes, so that a connection a
// web server keeps idle (nginx's upstream keepalive), a stalled one or a
// slowly streamed body never holds up a request on another. A connection
// that stays busy (inside a record or a request) past the time limit is
// closed, and so is a write that makes no progress for that long; an idle
// kept connection is closed only when its place is needed for a new one.
// SIGTERM is the web server's stop request.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "platform/platform.h"

namespace {

const int listener = 0;

// Connections held at once. A web server's kept connections take places
// while idle; 16 covers nginx's usual per-worker keepalive pools.
constexpr int connectionLimit = 16;

// How long a connection may stay busy, and a write make no progress,
// unless BADGE_FASTCGI_TIME_LIMIT (whole seconds) says otherwise.
constexpr int defaultTimeLimitSeconds = 30;

// One held connection: its descriptor (-1: the place is free), whether the
// web server keeps it idle, and since when it is busy (or idle).
struct Place {
    int descriptor;
    int idle;
    int64_t busySince;
};

// The mode's state, taken from the heap when the mode starts, so that the
// CGI program's static data stays as small as it is (each of its pages
// costs every CGI request a page fault).
struct Listening {
    Place places[connectionLimit];
    // The place platformFastcgiWait gave out last, and where its next scan
    // starts (the listener is index connectionLimit), so that every
    // connection and the listener get their turn.
    int served;
    int nextScan;
    int64_t timeLimitMilliseconds;
};
Listening* held = nullptr;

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

PlatformHandle handleOf(int descriptor) {
    return reinterpret_cast<PlatformHandle>(static_cast<intptr_t>(descriptor));
}

int64_t nowMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// accept's errors that concern one connection, not the listener: the next
// one is waited for.
int isConnectionError(int error) {
    switch (error) {
    case EINTR:
    case EAGAIN:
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

void closePlace(Place* place) {
    close(place->descriptor);
    place->descriptor = -1;
}

// The place for a new connection: a free one, or else the one kept idle
// longest, which is closed; -1 when every place is busy.
int placeForNewConnection(int closeIdle) {
    int idlest = -1;
    for (int i = 0; i < connectionLimit; i++) {
        if (held->places[i].descriptor < 0) return i;
        if (held->places[i].idle && (idlest < 0 || held->places[i].busySince < held->places[idlest].busySince))
            idlest = i;
    }
    if (idlest >= 0 && closeIdle) closePlace(&held->places[idlest]);
    return idlest;
}

// 1 and the new connection's descriptor, 0 when there was none after all
// (the next wait tries again), -1 when the listener is gone.
int acceptOne(int* accepted) {
    *accepted = accept(listener, nullptr, nullptr);
    if (*accepted >= 0) {
        // Read only when poll says there are bytes; writes wait in poll too.
        fcntl(*accepted, F_SETFL, fcntl(*accepted, F_GETFL) | O_NONBLOCK);
        // One write per answer: no reason to hold it back on TCP (a Unix
        // socket refuses the option, which changes nothing).
        const int on = 1;
        setsockopt(*accepted, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return 1;
    }
    if (isConnectionError(errno)) return 0;
    if (!isShortage(errno)) return -1;
    // Short of descriptors or memory: the shortage is waited out.
    const timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    return 0;
}

// Closes the busy connections past the time limit; the milliseconds until
// the next one would be, or -1 when none is busy.
int closeOverdue(int64_t now) {
    int64_t soonest = -1;
    for (int i = 0; i < connectionLimit; i++) {
        Place* p = &held->places[i];
        if (p->descriptor < 0 || p->idle) continue;
        const int64_t left = p->busySince + held->timeLimitMilliseconds - now;
        if (left <= 0) {
            closePlace(p);
            continue;
        }
        if (soonest < 0 || left < soonest) soonest = left;
    }
    return static_cast<int>(soonest);
}

}  // namespace

int platformFastcgiListenerGiven() {
    int listening = 0;
    socklen_t size = sizeof listening;
    return getsockopt(listener, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening;
}

void platformFastcgiStart() {
    // Several processes may share the listener (spawn-fcgi, lighttpd's
    // max-procs): all of them wake when a connection comes, and those that
    // lose it to another must find accept empty (EAGAIN) and go back to
    // their own connections, not wait in accept for the next one.
    fcntl(listener, F_SETFL, fcntl(listener, F_GETFL) | O_NONBLOCK);
    held = static_cast<Listening*>(calloc(1, sizeof(Listening)));
    if (held) {
        for (int i = 0; i < connectionLimit; i++) held->places[i].descriptor = -1;
        held->served = -1;
        held->timeLimitMilliseconds = defaultTimeLimitSeconds * 1000;
        const char* limit = getenv("BADGE_FASTCGI_TIME_LIMIT");
        char* end = nullptr;
        const long seconds = limit ? strtol(limit, &end, 10) : 0;
        if (limit && *limit && *end == '\0' && seconds >= 1 && seconds <= 3600)
            held->timeLimitMilliseconds = seconds * 1000;
    }
    struct sigaction action = {};
    action.sa_handler = onStopRequest;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
}

int platformFastcgiConnectionLimit() { return connectionLimit; }

int platformFastcgiWait(int* place, PlatformHandle* connection) {
    if (!held) return platformFastcgiGone;
    for (;;) {
        const int timeout = closeOverdue(nowMilliseconds());
        pollfd watched[connectionLimit + 1];
        int watchedPlace[connectionLimit + 1];
        int count = 0;
        for (int i = 0; i < connectionLimit; i++) {
            if (held->places[i].descriptor < 0) continue;
            watched[count] = {held->places[i].descriptor, POLLIN, 0};
            watchedPlace[count++] = i;
        }
        // New connections are taken while a place is free or kept idle;
        // otherwise they wait in the listener's queue.
        if (placeForNewConnection(0) >= 0) {
            watched[count] = {listener, POLLIN, 0};
            watchedPlace[count++] = connectionLimit;
        }
        if (poll(watched, static_cast<nfds_t>(count), timeout) < 0) {
            if (errno == EINTR) continue;
            return platformFastcgiGone;
        }
        // The first ready one at or after held->nextScan, in place order.
        int chosen = -1;
        for (int k = 0; k < count && chosen < 0; k++)
            if (watched[k].revents && watchedPlace[k] >= held->nextScan) chosen = k;
        for (int k = 0; k < count && chosen < 0; k++)
            if (watched[k].revents) chosen = k;
        if (chosen < 0) continue;  // a time limit ran out
        const int which = watchedPlace[chosen];
        held->nextScan = (which + 1) % (connectionLimit + 1);
        if (which < connectionLimit) {
            held->served = which;
            *place = which;
            *connection = handleOf(held->places[which].descriptor);
            return platformFastcgiInput;
        }
        // A listener shut down reports a hang-up; being non-blocking its
        // accept would then only say "try again".
        if (watched[chosen].revents & (POLLHUP | POLLERR | POLLNVAL)) return platformFastcgiGone;
        int accepted = -1;
        const int got = acceptOne(&accepted);
        if (got < 0) return platformFastcgiGone;
        if (got == 0) continue;
        const int taken = placeForNewConnection(1);
        if (taken < 0) {  // cannot happen: the listener is watched only with a place
            close(accepted);
            continue;
        }
        held->places[taken] = {accepted, 0, nowMilliseconds()};
        held->served = taken;
        *place = taken;
        *connection = handleOf(accepted);
        return platformFastcgiConnected;
    }
}

void platformFastcgiConnectionIdle(int place, int idle) {
    if (!held || place < 0 || place >= connectionLimit) return;
    Place* p = &held->places[place];
    if (p->idle && !idle) p->busySince = nowMilliseconds();
    // An idle place's time says how long it has been idle.
    if (!p->idle && idle) p->busySince = nowMilliseconds();
    p->idle = idle;
}

size_t platformFastcgiRead(PlatformHandle connection, uint8_t* buffer, size_t capacity) {
    for (;;) {
        const ssize_t got = recv(descriptorOf(connection), buffer, capacity, 0);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno == EAGAIN || errno == EWOULDBLOCK) return platformNoInputYet;
        if (errno != EINTR) return 0;
    }
}

int platformFastcgiWrite(PlatformHandle connection, const uint8_t* bytes, size_t count) {
    const int descriptor = descriptorOf(connection);
    const int64_t limit = held ? held->timeLimitMilliseconds : defaultTimeLimitSeconds * 1000;
    int64_t deadline = nowMilliseconds() + limit;
    while (count > 0) {
        // MSG_NOSIGNAL: a web server that went away fails the write instead
        // of ending the process with SIGPIPE.
        const ssize_t sent = send(descriptor, bytes, count, MSG_NOSIGNAL);
        if (sent > 0) {
            bytes += sent;
            count -= static_cast<size_t>(sent);
            deadline = nowMilliseconds() + limit;
            continue;
        }
        // Nothing taken of a non-empty write is no progress: not tried again.
        if (sent == 0) return 0;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return 0;
        // The web server reads nothing for now: wait for room, as long as
        // the time limit allows. A stop request meanwhile lets the answer
        // finish if the web server reads it.
        const int64_t left = deadline - nowMilliseconds();
        if (left <= 0) return 0;
        pollfd room = {descriptor, POLLOUT, 0};
        if (poll(&room, 1, static_cast<int>(left)) < 0 && errno != EINTR) return 0;
    }
    return 1;
}

void platformFastcgiClose(PlatformHandle connection) {
    const int descriptor = descriptorOf(connection);
    for (int i = 0; held && i < connectionLimit; i++)
        if (held->places[i].descriptor == descriptor) held->places[i].descriptor = -1;
    close(descriptor);
}

void platformFastcgiAnswerBegins() { answering = 1; }

int platformFastcgiAnswerEnds() {
    answering = 0;
    // The connection answered starts its time anew.
    if (held && held->served >= 0 && held->places[held->served].descriptor >= 0)
        held->places[held->served].busySince = nowMilliseconds();
    return !stopRequested;
}
