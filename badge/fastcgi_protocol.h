// The FastCGI protocol (version 1) as a responder application speaks it on
// one connection: the records a web server sends are read with their
// bounds checked, management records are answered, and each request is
// handed to the caller once its parameters and body have arrived. The badge
// needs nothing of a request, so both are read and dropped.
//
// One request at a time: a second request id on the connection is refused
// with FCGI_CANT_MPX_CONN, and the GET_VALUES answer says so.
#pragma once

#include <cstddef>
#include <cstdint>

// Record types of the FastCGI specification.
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

// How the bytes of a connection move. read takes at most capacity bytes
// into buffer and returns how many it took, 0 when the peer closed the
// connection or it failed. write sends all count bytes; nonzero on success.
struct FastcgiTransport {
    size_t (*read)(void* context, uint8_t* buffer, size_t capacity);
    int (*write)(void* context, const uint8_t* bytes, size_t count);
    void* context;
};

// What nextFastcgiRequest found.
enum FastcgiEvent : int {
    fastcgiRequestReady = 1,   // a request's parameters and body are in: answer it
    fastcgiConnectionDone = 0, // the peer closed (between or inside records), or a
                               // request without FCGI_KEEP_CONN was ended
    fastcgiProtocolError = -1, // a record the protocol does not allow (unknown
                               // version, a short FCGI_BEGIN_REQUEST body)
    fastcgiStreamTooLong = -2, // parameters or body past their limits
    fastcgiWriteFailed = -3,   // an answer to a record could not be sent
};

// One connection's state. Large (its buffers hold the longest record twice
// and the longest answer record): keep it in static storage.
struct FastcgiConnection {
    FastcgiTransport transport;
    int requestId;        // the active request; 0 for none
    int keepConnection;   // FCGI_KEEP_CONN of the active request
    int paramsEnded;
    int stdinEnded;
    uint32_t paramsBytes;
    uint32_t stdinBytes;
    // Received bytes not yet handled are input[inputStart, inputEnd).
    size_t inputStart;
    size_t inputEnd;
    uint8_t input[2 * fastcgiLargestRecord];
    // Records gathered for one write.
    size_t outputUsed;
    int outputFailed;
    uint8_t output[fastcgiLargestRecord + 64];
};

void startFastcgiConnection(FastcgiConnection* connection, const FastcgiTransport* transport);

// Reads and handles records until a request is ready (fastcgiRequestReady)
// or the connection is to end (any other event). Management records
// (request id 0) are answered on the way: FCGI_GET_VALUES with
// FCGI_GET_VALUES_RESULT, any other type with FCGI_UNKNOWN_TYPE. A request
// in another role than FCGI_RESPONDER ends at once with FCGI_UNKNOWN_ROLE;
// a second request id while one is active gets FCGI_CANT_MPX_CONN; an
// FCGI_ABORT_REQUEST ends the active request with FCGI_END_REQUEST (app
// status 1) and no output. Records for request ids that are not active are
// ignored.
int nextFastcgiRequest(FastcgiConnection* connection);

// The ready request's answer: output as FCGI_STDOUT records of at most
// 65535 bytes and the empty record that ends the stream, error (when
// errorSize > 0) as FCGI_STDERR records before it with their empty record,
// then FCGI_END_REQUEST with appStatus and FCGI_REQUEST_COMPLETE. Returns 1
// when the connection stays open for the next request (the request had
// FCGI_KEEP_CONN), 0 when it is to be closed or could not be written.
int sendFastcgiAnswer(FastcgiConnection* connection, const uint8_t* output, size_t outputSize,
                      const uint8_t* error, size_t errorSize, uint32_t appStatus);
