// The FastCGI protocol (version 1) as a responder application speaks it on
// one connection: the records a web server sends are read with their
// bounds checked, management records are answered, and each request is
// handed to the caller as soon as its parameters have ended. The badge
// needs nothing of a request, so parameters and body are read and dropped;
// a body that is still coming when the answer has gone is read and dropped
// after it, so that a web server that streams a slow body holds nothing.
//
// Nothing here waits for the peer: what the transport does not take yet
// stays queued on the connection (the answer's bytes by reference, not
// copied), and no further record is handled until it has gone, so that a
// connection holds at most one answer and one input buffer of its peer's
// bytes.
//
// One request at a time on a connection: a second request id on it is
// refused with FCGI_CANT_MPX_CONN, and the GET_VALUES answer says so.
#pragma once

#include <cstddef>
#include <cstdint>

// Record types of the FastCGI protocol.
enum FastcgiRecordType : int {
    fastcgiBeginRequest = 1,
    fastcgiAbortRequest = 2,
    fastcgiEndRequest = 3,
    fastcgiParams = 4,
    fastcgiStdin = 5,
    fastcgiStdout = 6,
    fastcgiStderr = 7,
    fastcgiData = 8,
    fastcgiGetValues = 9,
    fastcgiGetValuesResult = 10,
    fastcgiUnknownType = 11,
};

// The protocolStatus of an FCGI_END_REQUEST record.
enum FastcgiProtocolStatus : int {
    fastcgiRequestComplete = 0,
    fastcgiCantMultiplex = 1,
    fastcgiOverloaded = 2,
    fastcgiUnknownRole = 3,
};

constexpr int fastcgiVersion = 1;
constexpr int fastcgiHeaderLength = 8;
constexpr int fastcgiResponderRole = 1;
constexpr int fastcgiKeepConnectionFlag = 1;
constexpr size_t fastcgiLargestContent = 65535;
constexpr size_t fastcgiLargestRecord = fastcgiHeaderLength + fastcgiLargestContent + 255;

// The parameters (FCGI_PARAMS) and the body (FCGI_STDIN) of one request are
// read and dropped up to these sizes; a stream that runs past its limit ends
// the connection. Web servers pass a few kilobytes of parameters, and an
// image request has no body.
constexpr uint32_t fastcgiParamsLimit = 128u << 10;
constexpr uint32_t fastcgiStdinLimit = 1u << 20;

// A record header as it arrived.
struct FastcgiHeader {
    int version;
    int type;
    int requestId;
    int contentLength;
    int paddingLength;
};

// The 8 header bytes at bytes, read field by field (big-endian words).
FastcgiHeader parseFastcgiHeader(const uint8_t* bytes);

// What a transport's read returns when no bytes have arrived yet and it
// does not wait for them (a connection among several, read when it has
// bytes).
constexpr size_t fastcgiNoInputYet = SIZE_MAX;

// Bytes to send: a run that lives elsewhere (the connection's own record
// framing, or the answer's bytes the caller keeps).
struct FastcgiPiece {
    const uint8_t* bytes;
    size_t size;
};

// What a transport's send returns when the connection failed.
constexpr size_t fastcgiSendFailed = SIZE_MAX;

// How the bytes of a connection move. read takes at most capacity bytes
// into buffer and returns how many it took, 0 when the peer closed the
// connection or it failed, or fastcgiNoInputYet. send takes what it can of
// the count pieces, in order, without waiting for the peer, and returns how
// many bytes it took (0: none for now), or fastcgiSendFailed.
struct FastcgiTransport {
    size_t (*read)(void* context, uint8_t* buffer, size_t capacity);
    size_t (*send)(void* context, const FastcgiPiece* pieces, int count);
    void* context;
};

// Room for the framing of one answer (record headers, padding and
// FCGI_END_REQUEST) or of one management answer, and for the pieces that
// carry it with the answer's bytes. An answer's output may take up to
// fastcgiLargestAnswer bytes (a badge takes about 4 KB).
constexpr size_t fastcgiFramingRoom = 1024;
constexpr int fastcgiPieceRoom = 40;
constexpr size_t fastcgiLargestAnswer = 16 * fastcgiLargestContent;

// What nextFastcgiRequest found.
enum FastcgiEvent : int {
    fastcgiWaitingForOutput = 3, // output is queued that the transport did not take:
                                 // sendFastcgiOutput when the peer reads again
    fastcgiWaitingForInput = 2, // a record is not all in yet: call again when bytes come
                                // (also after one input buffer's worth of reading,
                                // so that one call never reads without end)
    fastcgiRequestReady = 1,   // a request's parameters have ended: answer it
    fastcgiConnectionDone = 0, // the peer closed (between or inside records), or a
                               // request without FCGI_KEEP_CONN was ended (answered
                               // and its body read, refused, or aborted); what is
                               // queued still goes out before the connection ends
    fastcgiProtocolError = -1, // a record the protocol does not allow (unknown
                               // version, a short FCGI_BEGIN_REQUEST body)
    fastcgiStreamTooLong = -2, // parameters or body past their limits
    fastcgiWriteFailed = -3,   // an answer to a record could not be sent
};

// One connection's state. Large (its input buffer holds the longest record
// twice): keep it off the stack.
struct FastcgiConnection {
    FastcgiTransport transport;
    int connectionLimit;  // FCGI_MAX_CONNS and FCGI_MAX_REQS as GET_VALUES answers them
    int requestId;        // the active request, not yet answered; 0 for none
    int keepConnection;   // FCGI_KEEP_CONN of the active or the last request
    int paramsEnded;
    int stdinEnded;
    uint32_t paramsBytes;
    uint32_t stdinBytes;
    // The answered request whose body is still coming (0 for none): its
    // FCGI_STDIN records are counted against the limit and dropped.
    int drainingId;
    int answered;         // requests answered on the connection
    // Received bytes not yet handled are input[inputStart, inputEnd).
    size_t inputStart;
    size_t inputEnd;
    // input[inputStart, recordsEnd) holds whole records, the rest (if
    // any) the beginning of one.
    size_t recordsEnd;
    size_t readLeft;  // what this call of nextFastcgiRequest may still read
    uint8_t input[2 * fastcgiLargestRecord];
    // Output not yet sent: pieces[pieceAt, piecesQueued), the first of
    // them sent up to pieceSent; unsent bytes in all. Record framing lives
    // in framing[0, framingUsed).
    FastcgiPiece pieces[fastcgiPieceRoom];
    int piecesQueued;
    int pieceAt;
    size_t pieceSent;
    size_t unsent;
    int outputFailed;
    size_t framingUsed;
    uint8_t framing[fastcgiFramingRoom];
};

// connectionLimit is how many connections the process holds at once, as
// GET_VALUES reports it.
void startFastcgiConnection(FastcgiConnection* connection, const FastcgiTransport* transport,
                            int connectionLimit);

// Reads and handles records until a request is ready (fastcgiRequestReady),
// the transport has no bytes yet (fastcgiWaitingForInput), queued output
// waits for the peer (fastcgiWaitingForOutput) or the connection is to end
// (any other event). Management records (request id 0) are
// answered on the way: FCGI_GET_VALUES with FCGI_GET_VALUES_RESULT, any
// other type with FCGI_UNKNOWN_TYPE. A request in another role than
// FCGI_RESPONDER ends at once with FCGI_UNKNOWN_ROLE (and the connection
// with it unless FCGI_KEEP_CONN is set); a second request id while one is
// active gets FCGI_CANT_MPX_CONN, a repeated FCGI_BEGIN_REQUEST of the
// active one is ignored; an FCGI_ABORT_REQUEST ends the active request with
// FCGI_END_REQUEST (app status 1) and no output. Records for request ids
// that are not active are ignored, but for the body of the request last
// answered, which is read and dropped up to its limit.
int nextFastcgiRequest(FastcgiConnection* connection);

// 1 when the connection has answered a request and holds nothing of
// another: a web server keeps it for later, and it may be closed when its
// place is needed.
int fastcgiConnectionIdle(const FastcgiConnection* connection);

// 1 when the connection's unread bytes end inside a record: the peer has
// sent part of one and not the rest.
int fastcgiInsideRecord(const FastcgiConnection* connection);

// 1 when the connection holds a whole record it has not handled yet.
int fastcgiHoldsRecord(const FastcgiConnection* connection);

// The ready request's answer: output as FCGI_STDOUT records of at most
// 65535 bytes and the empty record that ends the stream, error (when
// errorSize > 0) as FCGI_STDERR records before it with their empty record,
// then FCGI_END_REQUEST with appStatus and FCGI_REQUEST_COMPLETE. The
// records are queued and sent as far as the transport takes them; output
// and error are not copied and must stay as they are until
// connection->unsent is 0. Returns 1 when the connection is read on (the
// request had FCGI_KEEP_CONN, or its body is still to be read and
// dropped), 0 when it is to end once its queued output has gone, or (with
// outputFailed set) at once: the answer could not be sent, or output is
// longer than fastcgiLargestAnswer.
int sendFastcgiAnswer(FastcgiConnection* connection, const uint8_t* output, size_t outputSize,
                      const uint8_t* error, size_t errorSize, uint32_t appStatus);

// Sends what the transport takes of the queued output; 0 when it failed
// (outputFailed is then set and nothing more is sent), 1 otherwise.
int sendFastcgiOutput(FastcgiConnection* connection);
