#include "badge/fastcgi_protocol.h"

#include <cstring>

namespace {

// What FCGI_GET_VALUES may ask. The application holds connectionLimit
// connections, each with one request at most (FCGI_MAX_REQS counts the
// requests it takes in at once, answered one after another), and
// multiplexes none.
const char* const knownNames[] = {"FCGI_MAX_CONNS", "FCGI_MAX_REQS", "FCGI_MPXS_CONNS"};
constexpr int knownValueCount = sizeof knownNames / sizeof knownNames[0];

// The value of knownNames[i] as decimal text in text (room for 12 bytes);
// its length.
size_t knownValue(const FastcgiConnection* c, int i, char* text) {
    if (i == 2) {
        text[0] = '0';
        return 1;
    }
    char digits[12];
    size_t count = 0;
    uint32_t n = c->connectionLimit > 0 ? static_cast<uint32_t>(c->connectionLimit) : 1;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    for (size_t k = 0; k < count; k++) text[k] = digits[count - 1 - k];
    return count;
}

// The FastCGI protocol recommends records padded to a multiple of 8 bytes.
int paddingFor(size_t contentLength) { return static_cast<int>((8 - contentLength % 8) % 8); }

void putHeader(uint8_t* out, int type, int requestId, size_t contentLength, int paddingLength) {
    out[0] = fastcgiVersion;
    out[1] = static_cast<uint8_t>(type);
    out[2] = static_cast<uint8_t>(requestId >> 8);
    out[3] = static_cast<uint8_t>(requestId);
    out[4] = static_cast<uint8_t>(contentLength >> 8);
    out[5] = static_cast<uint8_t>(contentLength);
    out[6] = static_cast<uint8_t>(paddingLength);
    out[7] = 0;
}

// Appends size bytes of record framing to the queue: onto the last piece
// when that piece ends where they start, else as a piece of its own. 0 when
// there is no room (the connection's output then fails).
uint8_t* queueFraming(FastcgiConnection* c, size_t size) {
    if (size > sizeof c->framing - c->framingUsed) {
        c->outputFailed = 1;
        return nullptr;
    }
    uint8_t* at = c->framing + c->framingUsed;
    FastcgiPiece* last = c->piecesQueued > c->pieceAt ? &c->pieces[c->piecesQueued - 1] : nullptr;
    if (last && last->bytes + last->size == at) {
        last->size += size;
    } else {
        if (c->piecesQueued == fastcgiPieceRoom) {
            c->outputFailed = 1;
            return nullptr;
        }
        c->pieces[c->piecesQueued++] = FastcgiPiece{at, size};
    }
    c->framingUsed += size;
    c->unsent += size;
    return at;
}

// Queues bytes that live elsewhere, by reference.
void queueBytes(FastcgiConnection* c, const uint8_t* bytes, size_t size) {
    if (size == 0) return;
    if (c->piecesQueued == fastcgiPieceRoom) {
        c->outputFailed = 1;
        return;
    }
    c->pieces[c->piecesQueued++] = FastcgiPiece{bytes, size};
    c->unsent += size;
}

// Queues one record whose content (none when contentLength is 0) is either
// copied into the framing (small answers) or, with byReference, queued
// where it lies.
void putRecordWith(FastcgiConnection* c, int type, int requestId, const uint8_t* content,
                   size_t contentLength, int byReference) {
    const int padding = paddingFor(contentLength);
    uint8_t* header = queueFraming(c, fastcgiHeaderLength + (byReference ? 0 : contentLength));
    if (!header) return;
    putHeader(header, type, requestId, contentLength, padding);
    if (byReference) {
        queueBytes(c, content, contentLength);
    } else if (contentLength > 0) {
        std::memcpy(header + fastcgiHeaderLength, content, contentLength);
    }
    if (padding == 0) return;
    uint8_t* pad = queueFraming(c, static_cast<size_t>(padding));
    if (pad) std::memset(pad, 0, static_cast<size_t>(padding));
}

void putRecord(FastcgiConnection* c, int type, int requestId, const uint8_t* content,
               size_t contentLength) {
    putRecordWith(c, type, requestId, content, contentLength, 0);
}

// A stream's bytes in records of at most 65535 bytes each, by reference,
// then the empty record that ends it.
void putStream(FastcgiConnection* c, int type, int requestId, const uint8_t* bytes, size_t size) {
    while (size > 0) {
        const size_t piece = size < fastcgiLargestContent ? size : fastcgiLargestContent;
        putRecordWith(c, type, requestId, bytes, piece, 1);
        bytes += piece;
        size -= piece;
    }
    putRecord(c, type, requestId, nullptr, 0);
}

void putEndRequest(FastcgiConnection* c, int requestId, uint32_t appStatus, int protocolStatus) {
    const uint8_t body[8] = {static_cast<uint8_t>(appStatus >> 24),
                             static_cast<uint8_t>(appStatus >> 16),
                             static_cast<uint8_t>(appStatus >> 8),
                             static_cast<uint8_t>(appStatus),
                             static_cast<uint8_t>(protocolStatus), 0, 0, 0};
    putRecord(c, fastcgiEndRequest, requestId, body, sizeof body);
}

// One length of a name-value pair: a byte below 128, or four bytes with the
// top bit set. 0 when the content ends inside it.
int readPairLength(const uint8_t* content, size_t size, size_t* at, uint32_t* length) {
    if (*at >= size) return 0;
    if (content[*at] < 0x80) {
        *length = content[(*at)++];
        return 1;
    }
    if (size - *at < 4) return 0;
    const uint8_t* b = content + *at;
    *length = (static_cast<uint32_t>(b[0] & 0x7F) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
              (static_cast<uint32_t>(b[2]) << 8) | b[3];
    *at += 4;
    return 1;
}

// FCGI_GET_VALUES_RESULT with the values of the names asked for that this
// application knows, each once; names it does not know are left out, as
// the FastCGI protocol has it. The pairs are read until the content
// ends or a pair does not fit in it.
void answerGetValues(FastcgiConnection* c, const uint8_t* content, size_t size) {
    int answered[knownValueCount] = {};
    uint8_t result[96];
    size_t resultSize = 0;
    size_t at = 0;
    uint32_t nameLength = 0;
    uint32_t valueLength = 0;
    while (readPairLength(content, size, &at, &nameLength) &&
           readPairLength(content, size, &at, &valueLength)) {
        if (nameLength > size - at || valueLength > size - at - nameLength) break;
        const uint8_t* name = content + at;
        at += nameLength + valueLength;
        for (int i = 0; i < knownValueCount; i++) {
            const size_t known = std::strlen(knownNames[i]);
            if (answered[i] || known != nameLength || std::memcmp(name, knownNames[i], known))
                continue;
            answered[i] = 1;
            char value[12];
            const size_t valueSize = knownValue(c, i, value);
            result[resultSize++] = static_cast<uint8_t>(known);
            result[resultSize++] = static_cast<uint8_t>(valueSize);
            std::memcpy(result + resultSize, knownNames[i], known);
            resultSize += known;
            std::memcpy(result + resultSize, value, valueSize);
            resultSize += valueSize;
        }
    }
    putRecord(c, fastcgiGetValuesResult, 0, result, resultSize);
}

void answerManagement(FastcgiConnection* c, const FastcgiHeader& header, const uint8_t* content) {
    if (header.type == fastcgiGetValues) {
        answerGetValues(c, content, static_cast<size_t>(header.contentLength));
        return;
    }
    const uint8_t body[8] = {static_cast<uint8_t>(header.type), 0, 0, 0, 0, 0, 0, 0};
    putRecord(c, fastcgiUnknownType, 0, body, sizeof body);
}

void endActiveRequest(FastcgiConnection* c) {
    c->requestId = 0;
    c->paramsEnded = 0;
    c->stdinEnded = 0;
    c->paramsBytes = 0;
    c->stdinBytes = 0;
    c->drainingId = 0;
}

// A stream record of the active request: the bytes are counted against the
// limit and dropped; an empty record ends the stream. 0 past the limit.
int takeStream(int* ended, uint32_t* taken, uint32_t limit, int contentLength) {
    if (*ended) return 1;  // records after the stream's end carry nothing for us
    if (contentLength == 0) {
        *ended = 1;
        return 1;
    }
    *taken += static_cast<uint32_t>(contentLength);
    return *taken <= limit;
}

// Moves recordsEnd over the records that have come in whole.
void noteWholeRecords(FastcgiConnection* c) {
    while (c->inputEnd - c->recordsEnd >= fastcgiHeaderLength) {
        const FastcgiHeader h = parseFastcgiHeader(c->input + c->recordsEnd);
        const size_t length = fastcgiHeaderLength + static_cast<size_t>(h.contentLength) +
                              static_cast<size_t>(h.paddingLength);
        if (c->inputEnd - c->recordsEnd < length) return;
        c->recordsEnd += length;
    }
}

// What receive found.
enum Received { connectionEnded, bytesIn, noBytesYet };

// Makes input[inputStart, inputStart + count) hold received bytes, reading
// as long as the transport gives them.
int receive(FastcgiConnection* c, size_t count) {
    if (c->inputEnd - c->inputStart >= count) return bytesIn;
    if (c->inputStart + count > sizeof c->input) {
        const size_t held = c->inputEnd - c->inputStart;
        std::memmove(c->input, c->input + c->inputStart, held);
        c->recordsEnd -= c->inputStart;
        c->inputStart = 0;
        c->inputEnd = held;
    }
    while (c->inputEnd - c->inputStart < count) {
        // One input buffer's worth per call: a peer that sends without
        // pause gets its turn like any other.
        if (c->readLeft == 0) return noBytesYet;
        size_t room = sizeof c->input - c->inputEnd;
        if (room > c->readLeft) room = c->readLeft;
        const size_t got = c->transport.read(c->transport.context, c->input + c->inputEnd, room);
        if (got == fastcgiNoInputYet) return noBytesYet;
        if (got == 0 || got > room) return connectionEnded;
        c->inputEnd += got;
        c->readLeft -= got;
        noteWholeRecords(c);
    }
    return bytesIn;
}

// The event for one record, or this to go on reading.
constexpr int keepReading = 99;
static_assert(keepReading != fastcgiWaitingForOutput && keepReading != fastcgiWaitingForInput &&
                  keepReading != fastcgiRequestReady,
              "going on is none of the events");

// A record of the answered request whose body is still coming: the body
// is dropped up to its limit; at its end a connection without
// FCGI_KEEP_CONN is done. Anything else of it was answered already.
int handleDrainedRecord(FastcgiConnection* c, const FastcgiHeader& header) {
    if (header.type != fastcgiStdin) return keepReading;
    if (!takeStream(&c->stdinEnded, &c->stdinBytes, fastcgiStdinLimit, header.contentLength))
        return fastcgiStreamTooLong;
    if (!c->stdinEnded) return keepReading;
    endActiveRequest(c);
    return c->keepConnection ? keepReading : fastcgiConnectionDone;
}

int handleRecord(FastcgiConnection* c, const FastcgiHeader& header, const uint8_t* content) {
    if (header.requestId == 0) {
        answerManagement(c, header, content);
        return keepReading;
    }
    if (header.type == fastcgiBeginRequest) {
        if (header.contentLength < 8) return fastcgiProtocolError;
        if (c->requestId != 0) {
            // One request at a time; a repeated begin of the active one is
            // ignored (it is the same request).
            if (header.requestId != c->requestId)
                putEndRequest(c, header.requestId, 0, fastcgiCantMultiplex);
            return keepReading;
        }
        const int role = (content[0] << 8) | content[1];
        const int keep = content[2] & fastcgiKeepConnectionFlag;
        if (role != fastcgiResponderRole) {
            putEndRequest(c, header.requestId, 0, fastcgiUnknownRole);
            return keep ? keepReading : fastcgiConnectionDone;
        }
        // A new request: what is left of the last one's body is dropped unread.
        endActiveRequest(c);
        c->requestId = header.requestId;
        c->keepConnection = keep;
        return keepReading;
    }
    if (c->requestId == 0 && header.requestId == c->drainingId) return handleDrainedRecord(c, header);
    if (header.requestId != c->requestId) return keepReading;
    switch (header.type) {
    case fastcgiAbortRequest:
        // The web server gave the request up: it ends with no output,
        // only the FCGI_END_REQUEST that the web server waits for.
        putEndRequest(c, c->requestId, 1, fastcgiRequestComplete);
        endActiveRequest(c);
        return c->keepConnection ? keepReading : fastcgiConnectionDone;
    case fastcgiParams:
        if (!takeStream(&c->paramsEnded, &c->paramsBytes, fastcgiParamsLimit,
                        header.contentLength))
            return fastcgiStreamTooLong;
        break;
    case fastcgiStdin:
        if (!takeStream(&c->stdinEnded, &c->stdinBytes, fastcgiStdinLimit, header.contentLength))
            return fastcgiStreamTooLong;
        break;
    default:
        return keepReading;  // FCGI_DATA and the like carry nothing a responder reads
    }
    // The badge reads nothing of the body: the answer need not wait for it.
    return c->paramsEnded ? fastcgiRequestReady : keepReading;
}

}  // namespace

FastcgiHeader parseFastcgiHeader(const uint8_t* bytes) {
    return {bytes[0], bytes[1], (bytes[2] << 8) | bytes[3], (bytes[4] << 8) | bytes[5], bytes[6]};
}

void startFastcgiConnection(FastcgiConnection* connection, const FastcgiTransport* transport,
                            int connectionLimit) {
    connection->transport = *transport;
    connection->connectionLimit = connectionLimit;
    connection->keepConnection = 0;
    connection->answered = 0;
    endActiveRequest(connection);
    connection->inputStart = 0;
    connection->inputEnd = 0;
    connection->recordsEnd = 0;
    connection->readLeft = 0;
    connection->piecesQueued = 0;
    connection->pieceAt = 0;
    connection->unsent = 0;
    connection->outputFailed = 0;
    connection->framingUsed = 0;
}

int sendFastcgiOutput(FastcgiConnection* c) {
    while (c->unsent > 0) {
        if (c->outputFailed) return 0;
        const size_t taken =
            c->transport.send(c->transport.context, c->pieces + c->pieceAt, c->piecesQueued - c->pieceAt);
        if (taken == fastcgiSendFailed || taken > c->unsent) {
            c->outputFailed = 1;
            return 0;
        }
        if (taken == 0) return 1;
        c->unsent -= taken;
        size_t left = taken;
        while (left > 0) {
            FastcgiPiece* first = &c->pieces[c->pieceAt];
            if (left < first->size) {
                first->bytes += left;
                first->size -= left;
                break;
            }
            left -= first->size;
            c->pieceAt++;
        }
    }
    // All gone: the framing and the pieces are free again.
    c->piecesQueued = 0;
    c->pieceAt = 0;
    c->framingUsed = 0;
    return !c->outputFailed;
}

int fastcgiInsideRecord(const FastcgiConnection* c) { return c->recordsEnd != c->inputEnd; }

int fastcgiHoldsRecord(const FastcgiConnection* c) { return c->recordsEnd > c->inputStart; }

// The event for output that is queued after a record: sent as far as the
// transport takes it; event itself when it has all gone.
int afterOutput(FastcgiConnection* c, int event) {
    if (!sendFastcgiOutput(c)) return fastcgiWriteFailed;
    if (c->unsent == 0) return event;
    // What ends the connection still lets the queued output go first.
    return event == keepReading ? fastcgiWaitingForOutput : event;
}

int nextFastcgiRequest(FastcgiConnection* c) {
    c->readLeft = sizeof c->input;
    if (c->unsent > 0 || c->outputFailed) {
        const int sent = afterOutput(c, keepReading);
        if (sent != keepReading) return sent;
    }
    for (;;) {
        const int header = receive(c, fastcgiHeaderLength);
        if (header != bytesIn) return header == noBytesYet ? fastcgiWaitingForInput : fastcgiConnectionDone;
        const FastcgiHeader h = parseFastcgiHeader(c->input + c->inputStart);
        if (h.version != fastcgiVersion) return fastcgiProtocolError;
        const size_t recordLength = fastcgiHeaderLength + static_cast<size_t>(h.contentLength) +
                                    static_cast<size_t>(h.paddingLength);
        const int whole = receive(c, recordLength);
        if (whole != bytesIn) return whole == noBytesYet ? fastcgiWaitingForInput : fastcgiConnectionDone;
        const uint8_t* content = c->input + c->inputStart + fastcgiHeaderLength;
        const int event = handleRecord(c, h, content);
        c->inputStart += recordLength;
        // The answers to management and refused records go out before the
        // next record is handled: a peer that reads nothing gets no more
        // of them queued.
        const int next = c->unsent > 0 || c->outputFailed ? afterOutput(c, event) : event;
        if (next != keepReading) return next;
    }
}

int sendFastcgiAnswer(FastcgiConnection* c, const uint8_t* output, size_t outputSize,
                      const uint8_t* error, size_t errorSize, uint32_t appStatus) {
    const int requestId = c->requestId;
    if (outputSize > fastcgiLargestAnswer || errorSize > fastcgiLargestAnswer) c->outputFailed = 1;
    if (!c->outputFailed) {
        if (errorSize > 0) putStream(c, fastcgiStderr, requestId, error, errorSize);
        putStream(c, fastcgiStdout, requestId, output, outputSize);
        putEndRequest(c, requestId, appStatus, fastcgiRequestComplete);
        sendFastcgiOutput(c);
    }
    const int bodyComing = !c->stdinEnded;
    const uint32_t bodyTaken = c->stdinBytes;
    endActiveRequest(c);
    c->answered++;
    if (bodyComing) {
        c->drainingId = requestId;
        c->stdinBytes = bodyTaken;
    }
    return !c->outputFailed && (c->keepConnection || bodyComing);
}

int fastcgiConnectionIdle(const FastcgiConnection* c) {
    return c->answered > 0 && c->requestId == 0 && c->drainingId == 0 &&
           c->inputStart == c->inputEnd;
}
