// The FastCGI listener on POSIX: standard input is a listening socket (a
// Unix or TCP one) that the web server made. The process holds up to 256
// connections at once and never waits on one of them: reads and writes do
// not block, and the connections that are ready take turns, one request
// each, so that a connection a web server keeps idle, a stalled one, a
// slowly streamed body, a peer that reads slowly or not at all, or one that
// sends many requests at once never holds up a request on another.
//
// Time limits: a connection that stays inside a record or a request past
// the time limit (counted from when it went busy, or from its last
// progress: an answer given with no record begun behind it) is closed, and
// so is one whose queued output the peer takes nothing of for that long.
// An idle kept connection has no limit; it is closed only when its place
// is needed for a new one. While every place is busy the listener is not
// watched: new connections wait in its queue (or go to another process
// sharing it) until a place is free.
//
// SIGTERM is the web server's stop request. It is blocked but while the
// process waits in epoll_pwait, so that it is taken between turns: the
// process then takes no more requests, lets the queued answers go out as
// far as their peers read them, and ends.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "platform/platform.h"

namespace {

const int listener = 0;

// Connections held at once: more than a web server's usual kept pools
// (nginx's keepalive per worker times its workers), so that those pools
// and the requests beside them find a place. An idle connection costs its
// descriptor and a few pages touched of its input buffer.
constexpr int connectionLimit = 256;

// The listener's index among the ready ones and in epoll's data.
constexpr int listenerIndex = connectionLimit;

// Rounds of the ready connections go on without asking epoll again until
// so many turns were taken: one connection that sends many requests at
// once costs an epoll call per 16 answers, not per answer, and a
// connection that becomes ready meanwhile waits 16 turns at most.
constexpr int turnsPerPoll = 16;

// How long a connection may stay busy, and its queued output wait for the
// peer, unless BADGE_FASTCGI_TIME_LIMIT (whole seconds) says otherwise.
constexpr int defaultTimeLimitSeconds = 30;

constexpr int64_t never = INT64_MAX;

// One held connection: its descriptor (-1: the place is free), what it
// waits for (PlatformFastcgiWaits), what epoll watches it for, whether it
// is among the ready ones, since when it is busy, when its queued output
// last made progress, and, while it is idle, when it went idle as a count
// of such moments (many go idle within one millisecond: the clock cannot
// tell which has been idle longest).
struct Place {
    int descriptor;
    int waits;
    uint32_t watching;
    int ready;
    int64_t busySince;
    int64_t writeSince;
    uint64_t idleOrder;
};

// The mode's state, taken from the heap when the mode starts, so that the
// CGI program's static data stays as small as it is (each of its pages
// costs every CGI request a page fault).
struct Listening {
    Place places[connectionLimit];
    int epoll;
    int listenerWatched;
    int listenerReady;
    int tcp;  // the listener is a TCP socket
    int freePlaces;
    int idlePlaces;
    uint64_t wentIdle;  // how many times a place went idle
    // The ready connections (and the listener), in the order of their
    // turns: queue[(first + k) % size] for k below count. turnsLeft counts
    // down the turns of the current round; at its end epoll is asked again
    // (once turnsPerPoll turns were taken since it last was), so that
    // connections that became ready meanwhile come in behind the ones
    // already waiting.
    int queue[connectionLimit + 1];
    int first;
    int count;
    int turnsLeft;
    int turnsSincePoll;
    int stopping;
    int64_t timeLimitMilliseconds;
    int64_t nextDeadline;  // no place's limit runs out before this
    sigset_t waitMask;     // the process's signal mask with SIGTERM let through
};
Listening* held = nullptr;

volatile sig_atomic_t stopRequested = 0;

void onStopRequest(int) { stopRequested = 1; }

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

void enqueue(int index) {
    if (index == listenerIndex) {
        if (held->listenerReady) return;
        held->listenerReady = 1;
    } else {
        if (held->places[index].ready) return;
        held->places[index].ready = 1;
    }
    held->queue[(held->first + held->count) % (connectionLimit + 1)] = index;
    held->count++;
}

// Takes index out of the ready ones (a closed place, the listener no longer
// watched).
void dequeue(int index) {
    const int size = connectionLimit + 1;
    int kept = 0;
    for (int k = 0; k < held->count; k++) {
        const int at = held->queue[(held->first + k) % size];
        if (at == index) {
            if (k < held->turnsLeft) held->turnsLeft--;
            continue;
        }
        held->queue[(held->first + kept++) % size] = at;
    }
    held->count = kept;
    if (index == listenerIndex)
        held->listenerReady = 0;
    else
        held->places[index].ready = 0;
}

// The listener is watched while a new connection would find a place: a
// free one or one kept idle. Processes sharing it wake one at a time for
// a new connection (EPOLLEXCLUSIVE, where the kernel has it).
void watchListener() {
    const int wanted = !held->stopping && (held->freePlaces > 0 || held->idlePlaces > 0);
    if (wanted == held->listenerWatched) return;
    if (wanted) {
        epoll_event event{};
        event.data.u32 = listenerIndex;
        event.events = EPOLLIN | EPOLLEXCLUSIVE;
        if (epoll_ctl(held->epoll, EPOLL_CTL_ADD, listener, &event) != 0) {
            event.events = EPOLLIN;
            epoll_ctl(held->epoll, EPOLL_CTL_ADD, listener, &event);
        }
    } else {
        epoll_ctl(held->epoll, EPOLL_CTL_DEL, listener, nullptr);
        dequeue(listenerIndex);
    }
    held->listenerWatched = wanted;
}

void closePlace(int index) {
    Place* p = &held->places[index];
    if (p->descriptor < 0) return;
    close(p->descriptor);  // which also takes it out of epoll
    p->descriptor = -1;
    if (p->waits == platformFastcgiWaitsIdle) held->idlePlaces--;
    held->freePlaces++;
    if (p->ready) dequeue(index);
    watchListener();
}

// When the connection's limit runs out, or never.
int64_t deadlineOf(const Place& p) {
    if (p.descriptor < 0) return never;
    if (p.waits == platformFastcgiWaitsInput) return p.busySince + held->timeLimitMilliseconds;
    if (p.waits == platformFastcgiWaitsOutput) return p.writeSince + held->timeLimitMilliseconds;
    return never;
}

// Closes the connections past their limit, and notes when the next limit
// runs out.
void closeOverdue(int64_t now) {
    int64_t soonest = never;
    for (int i = 0; i < connectionLimit; i++) {
        const int64_t deadline = deadlineOf(held->places[i]);
        if (deadline == never) continue;
        if (deadline <= now) {
            closePlace(i);
            continue;
        }
        if (deadline < soonest) soonest = deadline;
    }
    held->nextDeadline = soonest;
}

// The place for a new connection: a free one, or else the one kept idle
// longest, which is closed; -1 when every place is busy.
int placeForNewConnection() {
    int idlest = -1;
    for (int i = 0; i < connectionLimit; i++) {
        const Place& p = held->places[i];
        if (p.descriptor < 0) return i;
        if (p.waits == platformFastcgiWaitsIdle && (idlest < 0 || p.idleOrder < held->places[idlest].idleOrder))
            idlest = i;
    }
    if (idlest >= 0) closePlace(idlest);
    return idlest;
}

// 1 and the new connection's descriptor, 0 when there was none after all
// (the next turn tries again), -1 when the listener is gone.
int acceptOne(int* accepted) {
    *accepted = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (*accepted >= 0) {
        // One send per answer: no reason to hold it back on TCP.
        const int on = 1;
        if (held->tcp) setsockopt(*accepted, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return 1;
    }
    if (isConnectionError(errno)) return 0;
    if (!isShortage(errno)) return -1;
    // Short of descriptors or memory: the shortage is waited out.
    const timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    return 0;
}

// Gives the new connection a place; -1 when it found none (it is closed).
int takeConnection(int accepted) {
    const int index = placeForNewConnection();
    if (index < 0) {  // cannot happen: the listener is watched only with a place
        close(accepted);
        return -1;
    }
    // Not watched yet: a web server that sends its request with the
    // connection is often answered, and the connection closed, in its
    // first turn; epoll hears of it only if it has to wait.
    Place* p = &held->places[index];
    *p = Place{accepted, platformFastcgiWaitsInput, 0, 0, nowMilliseconds(), 0, 0};
    held->freePlaces--;
    const int64_t deadline = deadlineOf(*p);
    if (deadline < held->nextDeadline) held->nextDeadline = deadline;
    watchListener();
    return index;
}

// Asks epoll which connections are ready, waiting at most timeout
// milliseconds (-1: without end); 0 when the listener or epoll failed.
int collectReady(int timeout) {
    epoll_event events[64];
    const int got = epoll_pwait(held->epoll, events, 64, timeout, &held->waitMask);
    if (got < 0) return errno == EINTR;
    for (int k = 0; k < got; k++) {
        const uint32_t index = events[k].data.u32;
        if (index == listenerIndex) {
            // A listener shut down reports a hang-up; being non-blocking
            // its accept would then only say "try again".
            if (events[k].events & (EPOLLHUP | EPOLLERR)) return 0;
            if (held->listenerWatched) enqueue(listenerIndex);
        } else if (index < connectionLimit && held->places[index].descriptor >= 0) {
            enqueue(static_cast<int>(index));
        }
    }
    return 1;
}

// The stop request: no more connections or requests; the connections with
// queued output keep it until it has gone.
void beginStopping() {
    held->stopping = 1;
    watchListener();
    for (int i = 0; i < connectionLimit; i++)
        if (held->places[i].waits != platformFastcgiWaitsOutput) closePlace(i);
}

int outputQueued() {
    for (int i = 0; i < connectionLimit; i++)
        if (held->places[i].descriptor >= 0 && held->places[i].waits == platformFastcgiWaitsOutput)
            return 1;
    return 0;
}

int64_t readLimit() {
    const char* limit = getenv("BADGE_FASTCGI_TIME_LIMIT");
    char* end = nullptr;
    const long seconds = limit ? strtol(limit, &end, 10) : 0;
    if (limit && *limit && *end == '\0' && seconds >= 1 && seconds <= 3600) return seconds * 1000;
    return defaultTimeLimitSeconds * 1000;
}

}  // namespace

int platformFastcgiListenerGiven() {
    int listening = 0;
    socklen_t size = sizeof listening;
    return getsockopt(listener, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening;
}

void platformFastcgiStart() {
    // Several processes may share the listener (spawn-fcgi, lighttpd's
    // max-procs): one that loses a connection to another must find accept
    // empty (EAGAIN) and go back to its own connections.
    fcntl(listener, F_SETFL, fcntl(listener, F_GETFL) | O_NONBLOCK);
    held = static_cast<Listening*>(calloc(1, sizeof(Listening)));
    if (held) {
        held->epoll = epoll_create1(EPOLL_CLOEXEC);
        if (held->epoll < 0) {
            free(held);
            held = nullptr;
        }
    }
    if (held) {
        for (int i = 0; i < connectionLimit; i++) {
            held->places[i].descriptor = -1;
            held->places[i].waits = platformFastcgiWaitsInput;
        }
        held->freePlaces = connectionLimit;
        held->timeLimitMilliseconds = readLimit();
        held->nextDeadline = never;
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        held->tcp = getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
                    (address.ss_family == AF_INET || address.ss_family == AF_INET6);
        watchListener();
    }
    struct sigaction action = {};
    action.sa_handler = onStopRequest;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &term, &before);
    if (held) {
        held->waitMask = before;
        sigdelset(&held->waitMask, SIGTERM);
    }
}

int platformFastcgiConnectionLimit() { return connectionLimit; }

int platformFastcgiWait(int* place, PlatformHandle* connection) {
    if (!held) return platformFastcgiGone;
    for (;;) {
        if (held->nextDeadline != never) {
            const int64_t now = nowMilliseconds();
            if (now >= held->nextDeadline) closeOverdue(now);
        }
        if (stopRequested && !held->stopping) beginStopping();
        if (held->stopping && !outputQueued()) return platformFastcgiGone;
        if (held->count > 0 && held->turnsLeft == 0 && held->turnsSincePoll < turnsPerPoll) {
            held->turnsLeft = held->count;  // another round of the same ones first
        }
        if (held->count == 0 || held->turnsLeft == 0) {
            held->turnsSincePoll = 0;
            int timeout = 0;
            if (held->count == 0 && held->nextDeadline == never) timeout = -1;
            if (held->count == 0 && held->nextDeadline != never) {
                const int64_t left = held->nextDeadline - nowMilliseconds();
                timeout = left <= 0 ? 0 : left > 3600 * 1000 ? 3600 * 1000 : static_cast<int>(left);
            }
            if (!collectReady(timeout)) return platformFastcgiGone;
            held->turnsLeft = held->count;
            if (held->count == 0) continue;
        }
        const int index = held->queue[held->first];
        held->first = (held->first + 1) % (connectionLimit + 1);
        held->count--;
        held->turnsLeft--;
        held->turnsSincePoll++;
        if (index == listenerIndex) {
            held->listenerReady = 0;
            if (!held->listenerWatched) continue;
            int accepted = -1;
            const int got = acceptOne(&accepted);
            if (got < 0) return platformFastcgiGone;
            if (got == 0) continue;
            const int taken = takeConnection(accepted);
            if (taken < 0) continue;
            *place = taken;
            *connection = handleOf(accepted);
            return platformFastcgiConnected;
        }
        Place* p = &held->places[index];
        p->ready = 0;
        if (p->descriptor < 0) continue;
        *place = index;
        *connection = handleOf(p->descriptor);
        return platformFastcgiInput;
    }
}

void platformFastcgiConnectionWaits(int place, int waits, int progress) {
    if (!held || place < 0 || place >= connectionLimit) return;
    Place* p = &held->places[place];
    if (p->descriptor < 0) return;
    if (held->stopping && waits != platformFastcgiWaitsOutput) {
        closePlace(place);
        return;
    }
    const int before = p->waits;
    // The usual kept connection: nothing changes.
    if (before == waits && progress == 0 && waits != platformFastcgiWaitsTurn && p->watching) return;
    const int64_t now = nowMilliseconds();
    if (waits == platformFastcgiWaitsIdle) {
        if (before != platformFastcgiWaitsIdle) p->idleOrder = ++held->wentIdle;
    } else {
        if (before == platformFastcgiWaitsIdle || (progress & platformFastcgiAnswered)) p->busySince = now;
        // Output that had to wait and then went out is progress too.
        if (before == platformFastcgiWaitsOutput && p->writeSince > p->busySince) p->busySince = p->writeSince;
        if (waits == platformFastcgiWaitsOutput && (before != waits || (progress & platformFastcgiWrote)))
            p->writeSince = now;
    }
    if ((before == platformFastcgiWaitsIdle) != (waits == platformFastcgiWaitsIdle))
        held->idlePlaces += waits == platformFastcgiWaitsIdle ? 1 : -1;
    p->waits = waits;
    const uint32_t watching = waits == platformFastcgiWaitsOutput ? EPOLLOUT : EPOLLIN;
    if (watching != p->watching) {
        epoll_event event{};
        event.data.u32 = static_cast<uint32_t>(place);
        event.events = watching;
        if (epoll_ctl(held->epoll, p->watching ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, p->descriptor, &event) != 0) {
            closePlace(place);  // out of memory for epoll: the connection cannot be waited on
            return;
        }
        p->watching = watching;
    }
    if (waits == platformFastcgiWaitsTurn) enqueue(place);
    const int64_t deadline = deadlineOf(*p);
    if (deadline < held->nextDeadline) held->nextDeadline = deadline;
    watchListener();
}

size_t platformFastcgiRead(PlatformHandle connection, uint8_t* buffer, size_t capacity) {
    for (;;) {
        const ssize_t got = recv(descriptorOf(connection), buffer, capacity, 0);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno == EAGAIN || errno == EWOULDBLOCK) return platformNoInputYet;
        if (errno != EINTR) return 0;
    }
}

size_t platformFastcgiSend(PlatformHandle connection, const PlatformBytes* runs, int count) {
    iovec vectors[64];
    if (count <= 0) return 0;
    if (count > 64) count = 64;
    size_t total = 0;
    for (int k = 0; k < count; k++) {
        vectors[k].iov_base = const_cast<uint8_t*>(runs[k].bytes);
        vectors[k].iov_len = runs[k].size;
        total += runs[k].size;
    }
    if (total == 0) return 0;
    msghdr message{};
    message.msg_iov = vectors;
    message.msg_iovlen = static_cast<size_t>(count);
    for (;;) {
        // MSG_NOSIGNAL: a web server that went away fails the send instead
        // of ending the process with SIGPIPE.
        const ssize_t sent = sendmsg(descriptorOf(connection), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) return static_cast<size_t>(sent);
        // Nothing taken of a non-empty send is no progress: not tried again.
        if (sent == 0) return platformSendFailed;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return platformSendFailed;
    }
}

void platformFastcgiClose(PlatformHandle connection) {
    const int descriptor = descriptorOf(connection);
    for (int i = 0; held && i < connectionLimit; i++) {
        if (held->places[i].descriptor == descriptor) {
            closePlace(i);
            return;
        }
    }
    close(descriptor);
}

void platformFastcgiAnswerBegins() {}

int platformFastcgiAnswerEnds() { return !stopRequested; }

int platformFastcgiStopping() { return held && held->stopping; }
