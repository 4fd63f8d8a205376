// The protocol's ceiling for the FastCGI benchmarks: a minimal FastCGI
// responder that answers every request with the same bytes (a file read at
// start: the badge's CGI answer), the least any FastCGI application can do
// for a request. Like the badge it takes its listening socket as standard
// input (as spawn-fcgi and lighttpd's bin-path give it), holds many
// connections, answers at the end of a request's parameters and honours
// FCGI_KEEP_CONN. Connections are non-blocking and watched with epoll;
// processes sharing the listener wait on it with EPOLLEXCLUSIVE, so that a
// new connection wakes one of them, unless --all-wake is given (then every
// process wakes for each, as with poll).
// Usage: fastcgi_floor ANSWER_FILE [--all-wake]
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int listener = 0;
constexpr int largestDescriptor = 4096;  // connections on higher descriptors are refused
constexpr size_t largestAnswer = 65535;  // one FCGI_STDOUT record

enum RecordType { beginRequest = 1, params = 4, stdinRecord = 5, stdoutRecord = 6, endRequest = 3 };

// One connection: its unread input, the record being read (its header,
// then how many of its content and padding bytes are still to come), the
// request, and what of its answer is still to be sent.
struct Peer {
    int open;
    uint32_t events;  // what epoll watches: EPOLLIN, or EPOLLOUT while an answer waits
    uint8_t input[16384];
    size_t inputStart;
    size_t inputEnd;
    uint8_t header[8];
    int headerHave;
    uint8_t body[8];  // the first content bytes (FCGI_BEGIN_REQUEST's body)
    int type;
    int requestId;
    uint32_t contentLength;
    uint32_t left;  // content and padding bytes of the record still to come
    int activeId;
    int keep;
    int stdinEnded;
    int closeAtStdinEnd;  // answered without FCGI_KEEP_CONN: ends with its body
    int closeNow;
    int answering;
    size_t sent;  // bytes of the answer already sent
    uint8_t head[8];
    uint8_t tail[8 + 8 + 16];  // padding, the empty FCGI_STDOUT, FCGI_END_REQUEST
    size_t tailLength;
};

uint8_t answer[largestAnswer];
size_t answerLength = 0;
Peer* peers = nullptr;
int poller = -1;

void writeHeader(uint8_t* at, int type, int id, size_t length, int padding) {
    at[0] = 1;
    at[1] = static_cast<uint8_t>(type);
    at[2] = static_cast<uint8_t>(id >> 8);
    at[3] = static_cast<uint8_t>(id);
    at[4] = static_cast<uint8_t>(length >> 8);
    at[5] = static_cast<uint8_t>(length);
    at[6] = static_cast<uint8_t>(padding);
    at[7] = 0;
}

// The answer's records for the request id: the FCGI_STDOUT header, the
// shared bytes, then padding, the empty FCGI_STDOUT and FCGI_END_REQUEST.
void prepareAnswer(Peer* p, int id) {
    const int padding = static_cast<int>((8 - answerLength % 8) % 8);
    writeHeader(p->head, stdoutRecord, id, answerLength, padding);
    std::memset(p->tail, 0, sizeof p->tail);
    writeHeader(p->tail + padding, stdoutRecord, id, 0, 0);
    writeHeader(p->tail + padding + 8, endRequest, id, 8, 0);
    p->tailLength = static_cast<size_t>(padding) + 8 + 16;
    p->sent = 0;
    p->answering = 1;
}

void closePeer(int fd) {
    peers[fd].open = 0;
    close(fd);
}

void watch(int fd, uint32_t events) {
    if (peers[fd].events == events) return;
    peers[fd].events = events;
    epoll_event e{};
    e.events = events;
    e.data.fd = fd;
    epoll_ctl(poller, EPOLL_CTL_MOD, fd, &e);
}

// Sends what the socket takes of the answer: 1 when it is all out, 0 when
// the rest waits for room, -1 when the connection failed.
int sendAnswer(int fd, Peer* p) {
    const size_t total = 8 + answerLength + p->tailLength;
    while (p->sent < total) {
        iovec parts[3] = {{p->head, 8}, {answer, answerLength}, {p->tail, p->tailLength}};
        size_t skip = p->sent;
        int first = 0;
        while (skip >= parts[first].iov_len) skip -= parts[first++].iov_len;
        parts[first].iov_base = static_cast<uint8_t*>(parts[first].iov_base) + skip;
        parts[first].iov_len -= skip;
        msghdr message{};
        message.msg_iov = parts + first;
        message.msg_iovlen = static_cast<size_t>(3 - first);
        const ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n > 0) {
            p->sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        return -1;
    }
    p->answering = 0;
    return 1;
}

// A whole record has been read: a request begins, its parameters end (it
// is to be answered) or its body ends.
void recordEnded(Peer* p) {
    if (p->type == beginRequest && p->contentLength >= 8) {
        p->activeId = p->requestId;
        p->keep = p->body[2] & 1;
        p->stdinEnded = 0;
        p->closeAtStdinEnd = 0;
    } else if (p->type == params && p->contentLength == 0 && p->requestId == p->activeId &&
               p->activeId != 0) {
        prepareAnswer(p, p->activeId);
    } else if (p->type == stdinRecord && p->contentLength == 0 && p->requestId == p->activeId) {
        p->stdinEnded = 1;
        p->closeNow = p->closeAtStdinEnd;
    }
}

// Reads records from bytes until they are used up, a request is to be
// answered or the connection is to end; returns how many bytes it took.
size_t takeBytes(Peer* p, const uint8_t* bytes, size_t count) {
    size_t at = 0;
    while (at < count && !p->answering && !p->closeNow) {
        if (p->headerHave < 8) {
            p->header[p->headerHave++] = bytes[at++];
            if (p->headerHave < 8) continue;
            p->type = p->header[1];
            p->requestId = (p->header[2] << 8) | p->header[3];
            p->contentLength = static_cast<uint32_t>((p->header[4] << 8) | p->header[5]);
            p->left = p->contentLength + p->header[6];
        } else {
            const uint32_t done = p->contentLength + p->header[6] - p->left;
            const size_t take = count - at < p->left ? count - at : p->left;
            for (size_t k = 0; k < take && done + k < sizeof p->body; k++)
                p->body[done + k] = bytes[at + k];
            at += take;
            p->left -= static_cast<uint32_t>(take);
        }
        if (p->headerHave == 8 && p->left == 0) {
            p->headerHave = 0;
            recordEnded(p);
        }
    }
    return at;
}

// Answers, reads and takes records until the connection has nothing more
// for now, waits for room for its answer, or ends.
void serve(int fd) {
    Peer* p = &peers[fd];
    for (;;) {
        if (p->answering) {
            const int sent = sendAnswer(fd, p);
            if (sent < 0) return closePeer(fd);
            if (sent == 0) return watch(fd, EPOLLOUT);
            watch(fd, EPOLLIN);
            if (!p->keep) {
                if (p->stdinEnded) return closePeer(fd);
                p->closeAtStdinEnd = 1;
            }
        }
        if (p->inputStart < p->inputEnd) {
            p->inputStart += takeBytes(p, p->input + p->inputStart, p->inputEnd - p->inputStart);
            if (p->closeNow) return closePeer(fd);
            continue;
        }
        const ssize_t n = recv(fd, p->input, sizeof p->input, 0);
        if (n == 0) return closePeer(fd);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            return closePeer(fd);
        }
        p->inputStart = 0;
        p->inputEnd = static_cast<size_t>(n);
    }
}

void acceptSome() {
    for (int k = 0; k < 16; k++) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
        if (fd < 0) return;
        if (fd >= largestDescriptor) {
            close(fd);
            continue;
        }
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::memset(&peers[fd], 0, sizeof peers[fd]);
        peers[fd].open = 1;
        peers[fd].events = EPOLLIN;
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = fd;
        if (epoll_ctl(poller, EPOLL_CTL_ADD, fd, &e) < 0) closePeer(fd);
    }
}

int readAnswer(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    answerLength = std::fread(answer, 1, sizeof answer, f);
    const int whole = std::feof(f) && !std::ferror(f);
    std::fclose(f);
    return whole && answerLength > 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (argc == 3 && std::strcmp(argv[2], "--all-wake") != 0) || argc > 3) {
        std::fprintf(stderr, "usage: fastcgi_floor ANSWER_FILE [--all-wake]\n");
        return 2;
    }
    if (!readAnswer(argv[1])) {
        std::fprintf(stderr, "fastcgi_floor: cannot read %s (at most %zu bytes)\n", argv[1],
                     largestAnswer);
        return 1;
    }
    peers = static_cast<Peer*>(std::calloc(largestDescriptor, sizeof(Peer)));
    poller = epoll_create1(0);
    if (!peers || poller < 0) return 1;
    fcntl(listener, F_SETFL, fcntl(listener, F_GETFL) | O_NONBLOCK);
    epoll_event e{};
    e.events = EPOLLIN | (argc == 3 ? 0u : static_cast<uint32_t>(EPOLLEXCLUSIVE));
    e.data.fd = listener;
    if (epoll_ctl(poller, EPOLL_CTL_ADD, listener, &e) < 0) return 1;
    epoll_event ready[64];
    for (;;) {
        const int n = epoll_wait(poller, ready, 64, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return 1;
        for (int k = 0; k < n; k++) {
            const int fd = ready[k].data.fd;
            if (fd == listener) acceptSome();
            else if (peers[fd].open) serve(fd);
        }
    }
}
