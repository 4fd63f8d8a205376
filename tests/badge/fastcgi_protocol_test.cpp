/*
 * Drives the FastCGI connection code through its byte interface, without sockets. A test writes
 * the web server's bytes as records into a MemoryPeer, and start binds the one shared connection
 * to that peer. From there nextFastcgiRequest pulls bytes through peerRead and reports an event, a
 * ready request is answered with sendFastcgiAnswer, and the output reaches the peer through
 * peerSend, to be parsed back into records and compared. The connection still holds the last
 * exchange's state, so each new peer needs its own start before any other call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "badge/fastcgi_protocol.h"
#include "fastcgi_records.h"

using namespace fastcgi_records;

namespace {

// A connection in memory: the web server's bytes come in pieces of at most
// chunk bytes; what the application writes is kept.
struct MemoryPeer {
    std::string in;
    size_t at = 0;
    size_t chunk = 1 << 20;
    std::string out;
    // Counts calls of peerSend, failed ones too, not pieces or bytes.
    int writes = 0;
    bool writesFail = false;
    bool waits = false;  // at the end of in: no bytes yet, rather than closed
    size_t room = SIZE_MAX;  // what sends may still take: a peer that reads nothing yet
    size_t reads = 0;        // bytes the connection read
};

// Hands out the smallest of what is left, capacity and chunk: with 100 bytes left, a capacity of
// 64 and a chunk of 7 it returns 7 and moves at on by 7. A return of 0 means that the server
// closed the connection, so a peer that is merely out of bytes for now must set waits.
size_t peerRead(void* context, uint8_t* buffer, size_t capacity) {
    auto* peer = static_cast<MemoryPeer*>(context);
    size_t n = peer->in.size() - peer->at;
    if (n == 0 && peer->waits) return fastcgiNoInputYet;
    if (n > capacity) n = capacity;
    if (n > peer->chunk) n = peer->chunk;
    peer->in.copy(reinterpret_cast<char*>(buffer), n, peer->at);
    peer->at += n;
    peer->reads += n;
    return n;
}

// Takes the pieces in order until room runs out, cutting the last one if need be, and returns the
// bytes taken. With a room of 10 and pieces of 8 and 37 bytes it takes 8, then 2, and returns 10.
// A return of 0 means nothing was taken for now; failure has a value of its own.
size_t peerSend(void* context, const FastcgiPiece* pieces, int count) {
    auto* peer = static_cast<MemoryPeer*>(context);
    peer->writes++;
    if (peer->writesFail) return fastcgiSendFailed;
    size_t taken = 0;
    for (int k = 0; k < count && peer->room > 0; k++) {
        const size_t n = pieces[k].size < peer->room ? pieces[k].size : peer->room;
        peer->out.append(reinterpret_cast<const char*>(pieces[k].bytes), n);
        taken += n;
        // SIZE_MAX means no limit and has to stay as it is: counted down, it would become an
        // ordinary finite room.
        if (peer->room != SIZE_MAX) peer->room -= n;
    }
    return taken;
}

// Reused by all the tests, whatever state the last exchange left it in, so they rely on start to
// clear it. Once a test has returned its peer is gone, and the connection must not be used before
// the next start.
FastcgiConnection connection;

// The peer travels as the transport's context, the pointer peerRead and peerSend get back, so it
// must outlive the use of the connection. connectionLimit is the number reported for
// FCGI_MAX_CONNS and FCGI_MAX_REQS.
void start(MemoryPeer* peer, int connectionLimit = 1) {
    const FastcgiTransport transport{peerRead, peerSend, peer};
    startFastcgiConnection(&connection, &transport, connectionLimit);
}

// 37 bytes, not a multiple of 8, so that its record needs padding (3 bytes make 40), which the
// exchanges check.
const std::string badgeBytes = "Content-type: Image/gif\r\n\r\nGIF87a...;";

// Serves the peer's records as the program does: each ready request gets
// badgeBytes; returns the events seen, ending with the last one.
std::vector<int> serve(MemoryPeer* peer, int connectionLimit = 1) {
    start(peer, connectionLimit);
    std::vector<int> events;
    // Bounds the calls, so that a connection that never ends cannot hang the test.
    for (int guard = 0; guard < 1000; guard++) {
        int event = nextFastcgiRequest(&connection);
        // One input buffer's worth per call: the rest comes in the next.
        if (event == fastcgiWaitingForInput && peer->at < peer->in.size()) continue;
        events.push_back(event);
        if (event != fastcgiRequestReady) break;
        const auto* bytes = reinterpret_cast<const uint8_t*>(badgeBytes.data());
        // A return of 0 means that the connection is over with this answer, so no done event
        // follows. A request without keep-conn whose body ended before its parameters thus gives
        // {ready} alone; with the body's end still unread the return is 1, and a later call gives
        // done.
        if (!sendFastcgiAnswer(&connection, bytes, badgeBytes.size(), nullptr, 0, 0)) break;
    }
    return events;
}

// The records of one answered request, as a responder must send them.
void expectAnswer(const std::vector<Record>& records, size_t first, int requestId) {
    // Guards the indexing below. An ASSERT in a helper leaves only the helper, so the calling test
    // goes on.
    ASSERT_GE(records.size(), first + 3);
    EXPECT_EQ(records[first].type, fastcgiStdout);
    EXPECT_EQ(records[first].requestId, requestId);
    EXPECT_EQ(records[first].content, badgeBytes);
    EXPECT_EQ(records[first + 1].type, fastcgiStdout);
    EXPECT_EQ(records[first + 1].content, "");
    EXPECT_EQ(records[first + 2].type, fastcgiEndRequest);
    EXPECT_EQ(records[first + 2].requestId, requestId);
    EXPECT_EQ(endRequestBody(records[first + 2].content), std::make_pair(0u, 0));
}

// One scripted conversation: all the bytes the server sends, the events serve must return for
// them, and the records that must come back, in this order and with no others.
struct Exchange {
    const char* name;
    std::string in;
    std::vector<int> events;
    // Expected records: type, request id, and for END_REQUEST the protocol
    // status (-1: do not look), for the others the content (nullptr: any).
    struct Out {
        // The table writes the protocol's type numbers: 3 is END_REQUEST, 6 STDOUT and 11
        // UNKNOWN_TYPE. The inputs use 1 for begin, 2 for abort, 4 for parameters, 5 for the body
        // and 8 for data.
        int type;
        int requestId;
        int protocolStatus;
        const char* content;
    };
    std::vector<Out> out;
};

const int ready = fastcgiRequestReady;
const int done = fastcgiConnectionDone;

// An answered request takes three rows: type 6 with nullptr for the badge, type 6 with an empty
// content for the end of stdout, and type 3 for END_REQUEST. The arguments of beginRequest are the
// request id, the role (1 is the responder, the only one served here) and keep-conn.
std::vector<Exchange> exchanges() {
    const std::string keep = getRequest(1, 1);
    return {
        {"a request without keep-conn is answered, then the connection ends",
         getRequest(1, 0), {ready, done}, {{6, 1, -1, nullptr}, {6, 1, -1, ""}, {3, 1, 0, nullptr}}},
        {"kept connections serve one request after another",
         getRequest(1, 1) + getRequest(2, 1) + getRequest(1, 0), {ready, ready, ready, done},
         {{6, 1, -1, nullptr}, {6, 1, -1, ""}, {3, 1, 0, nullptr},
          {6, 2, -1, nullptr}, {6, 2, -1, ""}, {3, 2, 0, nullptr},
          {6, 1, -1, nullptr}, {6, 1, -1, ""}, {3, 1, 0, nullptr}}},
        {"a kept connection closed by the server between requests",
         keep, {ready, done}, {{6, 1, -1, nullptr}, {6, 1, -1, ""}, {3, 1, 0, nullptr}}},
        {"the authorizer role is refused, and without keep-conn the connection ends",
         beginRequest(1, 2, 0) + getRequest(2, 0), {done}, {{3, 1, fastcgiUnknownRole, nullptr}}},
        {"the filter role and role 0 are refused; kept, the connection goes on",
         beginRequest(1, 3, 1) + beginRequest(2, 0, 1) + getRequest(3, 0), {ready, done},
         {{3, 1, fastcgiUnknownRole, nullptr}, {3, 2, fastcgiUnknownRole, nullptr},
          {6, 3, -1, nullptr}, {6, 3, -1, ""}, {3, 3, 0, nullptr}}},
        {"a second request id while one is active is refused",
         beginRequest(1, 1, 0) + beginRequest(2, 1, 0) + record(4, 1, "") + record(5, 1, ""),
         {ready, done},
         {{3, 2, fastcgiCantMultiplex, nullptr}, {6, 1, -1, nullptr}, {6, 1, -1, ""},
          {3, 1, 0, nullptr}}},
        {"a repeated begin of the active request is ignored, not refused",
         beginRequest(1, 1, 0) + record(4, 1, pairs({{"A", "1"}})) + beginRequest(1, 1, 0) +
             record(4, 1, "") + record(5, 1, ""),
         {ready, done}, {{6, 1, -1, nullptr}, {6, 1, -1, ""}, {3, 1, 0, nullptr}}},
        {"an aborted request ends with END_REQUEST alone; kept, the next one is served",
         beginRequest(1, 1, 1) + record(4, 1, "x") + record(2, 1, "") + getRequest(2, 0),
         {ready, done},
         {{3, 1, fastcgiRequestComplete, nullptr}, {6, 2, -1, nullptr}, {6, 2, -1, ""},
          {3, 2, 0, nullptr}}},
        {"an aborted request without keep-conn ends the connection",
         beginRequest(1, 1, 0) + record(2, 1, "") + getRequest(2, 0), {done},
         {{3, 1, fastcgiRequestComplete, nullptr}}},
        {"an unknown management record gets UNKNOWN_TYPE",
         record(200, 0, "x") + record(1, 0, std::string(8, '\0')) + getRequest(1, 0), {ready, done},
         {{11, 0, -1, "\xc8\0\0\0\0\0\0\0"}, {11, 0, -1, "\x01\0\0\0\0\0\0\0"},
          {6, 1, -1, nullptr}, {6, 1, -1, ""}, {3, 1, 0, nullptr}}},
        {"records of request ids that are not active are ignored",
         record(5, 7, "body") + record(4, 7, "") + record(2, 7, "") + record(8, 7, "data") +
             getRequest(1, 0),
         {ready, done}, {{6, 1, -1, nullptr}, {6, 1, -1, ""}, {3, 1, 0, nullptr}}},
        {"padding, a body and data records of the active request are read over",
         beginRequest(1, 1, 0) + record(4, 1, pairs({{"A", "1"}}), 7) + record(4, 1, "", 255) +
             record(8, 1, "data", 3) + record(5, 1, std::string(5000, 'b'), 200) +
             record(5, 1, "", 1),
         {ready, done}, {{6, 1, -1, nullptr}, {6, 1, -1, ""}, {3, 1, 0, nullptr}}},
        {"the answer goes at the end of the parameters, before any body",
         beginRequest(1, 1, 0) + record(4, 1, "x") + record(4, 1, ""), {ready, done},
         {{6, 1, -1, nullptr}, {6, 1, -1, ""}, {3, 1, 0, nullptr}}},
        {"a body after the answer is read and dropped; without keep-conn its end ends the "
         "connection, and nothing after it is read",
         beginRequest(1, 1, 0) + record(4, 1, "") + record(5, 1, "abc") + record(2, 1, "") +
             record(4, 1, "late") + record(5, 1, std::string(3000, 'b')) + record(5, 1, "") +
             getRequest(2, 0),
         {ready, done}, {{6, 1, -1, nullptr}, {6, 1, -1, ""}, {3, 1, 0, nullptr}}},
        {"kept, a body after the answer is dropped, and a new begin of the same id is a new request",
         beginRequest(1, 1, 1) + record(4, 1, "") + record(5, 1, "abc") + getRequest(1, 0),
         {ready, ready, done},
         {{6, 1, -1, nullptr}, {6, 1, -1, ""}, {3, 1, 0, nullptr},
          {6, 1, -1, nullptr}, {6, 1, -1, ""}, {3, 1, 0, nullptr}}},
        {"the body may end before the parameters",
         beginRequest(1, 1, 0) + record(5, 1, "") + record(4, 1, "x") + record(4, 1, ""),
         {ready}, {{6, 1, -1, nullptr}, {6, 1, -1, ""}, {3, 1, 0, nullptr}}},
        {"a record of another protocol version ends the connection",
         record(1, 1, std::string(8, '\0'), 0, 2), {fastcgiProtocolError}, {}},
        {"a begin-request body shorter than 8 bytes ends the connection",
         record(1, 1, std::string("\0\1\0", 3)), {fastcgiProtocolError}, {}},
        {"the connection closed inside a record",
         getRequest(1, 0).substr(0, 30), {done}, {}},
        {"parameters past their limit end the connection",
         beginRequest(1, 1, 0) + [] {
             std::string s;
             // n is the number of bytes already in s, so the loop stops at the first total above
             // the limit: a limit of 100000 would give two records, 131070 bytes. 65535 is the
             // most a record's 16-bit length can express. No empty record ends the parameters, so
             // the request never becomes ready.
             for (uint32_t n = 0; n <= fastcgiParamsLimit; n += 65535) s += record(4, 1, std::string(65535, 'p'));
             return s;
         }() + getRequest(2, 0),
         {fastcgiStreamTooLong}, {}},
        {"a body past its limit before the parameters end ends the connection",
         beginRequest(1, 1, 1) + [] {
             std::string s;
             for (uint32_t n = 0; n <= fastcgiStdinLimit; n += 65535) s += record(5, 1, std::string(65535, 's'));
             return s;
         }(),
         {fastcgiStreamTooLong}, {}},
        {"a body past its limit after the answer ends the connection",
         beginRequest(1, 1, 1) + record(4, 1, "") + [] {
             std::string s;
             // The empty parameters record before this makes the request ready, so its answer is
             // out before the body passes the limit. Dropped bytes count too, and request 2 is not
             // served despite keep-conn.
             for (uint32_t n = 0; n <= fastcgiStdinLimit; n += 65535) s += record(5, 1, std::string(65535, 's'));
             return s;
         }() + getRequest(2, 0),
         {ready, fastcgiStreamTooLong}, {{6, 1, -1, nullptr}, {6, 1, -1, ""}, {3, 1, 0, nullptr}}},
    };
}

TEST(FastcgiProtocol, ExchangesAsTheFastcgiSpecHasThem) {
    // The same events and records must come out however the input is split. Pieces of 1 break up
    // each header; pieces of 7 shift against the 8-byte headers, so that the cuts fall at many
    // different offsets.
    for (size_t chunk : {size_t{1} << 20, size_t{1}, size_t{7}, size_t{4096}}) {
        for (const Exchange& e : exchanges()) {
            SCOPED_TRACE(std::string(e.name) + ", read in pieces of " + std::to_string(chunk));
            MemoryPeer peer;
            peer.in = e.in;
            peer.chunk = chunk;
            EXPECT_EQ(serve(&peer), e.events);
            // Starts as true so that parse has to clear it: the output must end on a record
            // boundary.
            bool cut = true;
            std::vector<Record> records = parse(peer.out, &cut);
            EXPECT_FALSE(cut);
            ASSERT_EQ(records.size(), e.out.size());
            for (size_t i = 0; i < records.size(); i++) {
                const Record& r = records[i];
                const Exchange::Out& want = e.out[i];
                SCOPED_TRACE("record " + std::to_string(i));
                EXPECT_EQ(r.version, 1);
                EXPECT_EQ(r.type, want.type);
                EXPECT_EQ(r.requestId, want.requestId);
                EXPECT_EQ((r.content.size() + r.padding) % 8, 0u) << "records are padded to 8";
                if (r.type == fastcgiEndRequest && want.protocolStatus >= 0) {
                    EXPECT_EQ(endRequestBody(r.content).second, want.protocolStatus);
                }
                // An UNKNOWN_TYPE body holds the refused type in its first byte (0xC8 is 200),
                // then seven NULs. Measured as a C string it would be 1 byte long, and the seven
                // would go unchecked.
                if (want.content) {
                    // The UNKNOWN_TYPE bodies hold NUL bytes: all 8 compared.
                    size_t length = r.type == fastcgiUnknownType ? 8 : std::string(want.content).size();
                    EXPECT_EQ(r.content, std::string(want.content, length));
                }
                if (r.type == fastcgiStdout && !r.content.empty()) {
                    EXPECT_EQ(r.content, badgeBytes);
                }
            }
        }
    }
}

// A connection among several is read when it has bytes: a record cut
// anywhere waits for the rest, and the connection is idle only between
// requests once it has answered one.
TEST(FastcgiProtocol, AConnectionReadAsItsBytesComeWaitsInsideRecords) {
    const int waiting = fastcgiWaitingForInput;
    const std::string first = getRequest(1, 1);
    // The cuts fall before the first byte, inside the first 8-byte header, between that header and
    // its body, inside the second record's header (the begin record takes 16 bytes), and nine
    // bytes before the end. The request is not ready at any of them.
    for (size_t cut : {size_t{0}, size_t{3}, size_t{8}, size_t{20}, first.size() - 9}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        MemoryPeer peer;
        // Without this, running out of bytes would read as a closed connection, and the first call
        // would not report waiting.
        peer.waits = true;
        peer.in = first.substr(0, cut);
        start(&peer);
        EXPECT_EQ(nextFastcgiRequest(&connection), waiting);
        EXPECT_EQ(fastcgiConnectionIdle(&connection), 0) << "a new connection is not idle";
        peer.in += first.substr(cut);
        ASSERT_EQ(nextFastcgiRequest(&connection), ready);
        const auto* bytes = reinterpret_cast<const uint8_t*>(badgeBytes.data());
        EXPECT_EQ(sendFastcgiAnswer(&connection, bytes, badgeBytes.size(), nullptr, 0, 0), 1);
        EXPECT_EQ(nextFastcgiRequest(&connection), waiting);
        EXPECT_EQ(fastcgiConnectionIdle(&connection), 1) << "kept and answered";
        // The second request comes in three parts: 5 bytes stop inside its first header, 16 more
        // stop at 21, which is 5 bytes into its second record, and the rest completes it.
        peer.in += getRequest(2, 0).substr(0, 5);
        EXPECT_EQ(nextFastcgiRequest(&connection), waiting);
        EXPECT_EQ(fastcgiConnectionIdle(&connection), 0) << "inside a record";
        peer.in += getRequest(2, 0).substr(5, 16);
        EXPECT_EQ(nextFastcgiRequest(&connection), waiting);
        EXPECT_EQ(fastcgiConnectionIdle(&connection), 0) << "inside a request";
        peer.in += getRequest(2, 0).substr(21);
        ASSERT_EQ(nextFastcgiRequest(&connection), ready);
        // 1 although the request has no keep-conn: it means that the connection must still be
        // read, not that another request will be served.
        EXPECT_EQ(sendFastcgiAnswer(&connection, bytes, badgeBytes.size(), nullptr, 0, 0), 1)
            << "its body's end is still to come";
        EXPECT_EQ(fastcgiConnectionIdle(&connection), 0) << "the body is still to be read";
        EXPECT_EQ(nextFastcgiRequest(&connection), done);
        std::vector<Record> records = parse(peer.out);
        ASSERT_EQ(records.size(), 6u);
        expectAnswer(records, 0, 1);
        expectAnswer(records, 3, 2);
    }
}

TEST(FastcgiProtocol, StreamsJustWithinTheirLimitsAreServed) {
    std::string in = beginRequest(1, 1, 0);
    uint32_t params = 0;
    while (params < fastcgiParamsLimit) {
        // The last record takes just the remainder, so the parameters add up to the limit exactly.
        uint32_t n = fastcgiParamsLimit - params < 65535 ? fastcgiParamsLimit - params : 65535;
        in += record(4, 1, std::string(n, 'p'));
        params += n;
    }
    in += record(4, 1, "");
    // 65536 does not fit a record's 16-bit length, half of it does. This body follows the end of
    // the parameters, so it is counted while being dropped after the answer. Its total equals the
    // limit if that is a multiple of 32768.
    for (uint32_t body = 0; body < fastcgiStdinLimit; body += 65536 / 2)
        in += record(5, 1, std::string(65536 / 2, 's'));
    in += record(5, 1, "");
    MemoryPeer peer;
    peer.in = in;
    EXPECT_EQ(serve(&peer), (std::vector<int>{ready, done}));
    expectAnswer(parse(peer.out), 0, 1);
}

// Each case puts one GET_VALUES record ahead of an ordinary request, which shows that the
// connection goes on afterwards, even when the pairs are malformed.
TEST(FastcgiProtocol, GetValuesAnswersOnlyTheNamesAskedFor) {
    struct Case {
        const char* name;
        std::string asked;
        std::vector<std::pair<std::string, std::string>> answered;
    };
    // A length below 128 normally takes one byte, a longer one four bytes with the top bit set;
    // true asks pairLength for the long form even for 15, the length of FCGI_MPXS_CONNS. Pairs
    // read before a malformed one are still answered. Two lengths of 2^31 - 1 add up to
    // 4294967294, so adding a position of 2 or more to them would wrap in 32 bits.
    const std::vector<Case> cases = {
        {"all three and an unknown name",
         pairs({{"FCGI_MAX_CONNS", ""}, {"FCGI_UNKNOWN", ""}, {"FCGI_MAX_REQS", ""},
                {"FCGI_MPXS_CONNS", ""}}),
         {{"FCGI_MAX_CONNS", "16"}, {"FCGI_MAX_REQS", "16"}, {"FCGI_MPXS_CONNS", "0"}}},
        {"one name", pairs({{"FCGI_MPXS_CONNS", ""}}), {{"FCGI_MPXS_CONNS", "0"}}},
        {"a name asked twice is answered once",
         pairs({{"FCGI_MAX_REQS", ""}, {"FCGI_MAX_REQS", ""}}), {{"FCGI_MAX_REQS", "16"}}},
        {"nothing asked", "", {}},
        {"names differing in case or length are unknown",
         pairs({{"fcgi_max_conns", ""}, {"FCGI_MAX_CONN", ""}, {"FCGI_MAX_CONNSX", ""}}), {}},
        {"a value given with a name is read over",
         pairs({{"FCGI_MAX_CONNS", "99"}, {"FCGI_MAX_REQS", ""}}),
         {{"FCGI_MAX_CONNS", "16"}, {"FCGI_MAX_REQS", "16"}}},
        {"four-byte lengths", pairLength(15, true) + pairLength(0, true) + "FCGI_MPXS_CONNS",
         {{"FCGI_MPXS_CONNS", "0"}}},
        {"a pair running past the content ends the reading",
         pairs({{"FCGI_MAX_REQS", ""}}) + pairLength(200) + pairLength(0) + "FCGI_MAX_CONNS",
         {{"FCGI_MAX_REQS", "16"}}},
        {"a length of 2^31 - 1 ends the reading",
         pairs({{"FCGI_MAX_REQS", ""}}) + pairLength(0x7FFFFFFF) + pairLength(0x7FFFFFFF),
         {{"FCGI_MAX_REQS", "16"}}},
        {"a four-byte length cut short ends the reading",
         pairs({{"FCGI_MAX_CONNS", ""}}) + "\x80\x00", {{"FCGI_MAX_CONNS", "16"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPeer peer;
        peer.in = record(9, 0, c.asked) + getRequest(1, 0);
        // The limit of 16 is the "16" in the answers. FCGI_MPXS_CONNS is 0 because a second
        // request id is refused while one is active.
        EXPECT_EQ(serve(&peer, 16), (std::vector<int>{ready, done}));
        std::vector<Record> records = parse(peer.out);
        // One result record and the three of the badge's answer. The result comes even when no
        // known name was asked for, with empty content.
        ASSERT_EQ(records.size(), 4u);
        EXPECT_EQ(records[0].type, fastcgiGetValuesResult);
        EXPECT_EQ(records[0].requestId, 0);
        EXPECT_EQ(parsePairs(records[0].content), c.answered);
        expectAnswer(records, 1, 1);
    }
}

TEST(FastcgiProtocol, LongAnswersGoInRecordsOfAtMost65535Bytes) {
    // The borders of a record: 65535 bytes can fill one, 65536 need a second, and 200000 need at
    // least four. With 0 bytes no data record comes, only the empty one that ends the stream.
    for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{200000}}) {
        SCOPED_TRACE(size);
        std::string output(size, '\0');
        // i * 7 alone repeats every 256 bytes; i / 251 shifts the pattern slowly, so that swapped
        // or repeated stretches show. Byte 0 is 0, but byte 256 is 1 (1792 + 1, cut to 8 bits).
        for (size_t i = 0; i < size; i++) output[i] = static_cast<char>(i * 7 + i / 251);
        MemoryPeer peer;
        peer.in = getRequest(3, 1);
        start(&peer);
        ASSERT_EQ(nextFastcgiRequest(&connection), ready);
        EXPECT_EQ(sendFastcgiAnswer(&connection, reinterpret_cast<const uint8_t*>(output.data()),
                                    output.size(), nullptr, 0, 0),
                  1);
        std::vector<Record> records = parse(peer.out);
        std::string joined;
        size_t i = 0;
        // Stops at the empty record that ends stdout, which leaves i as the number of data
        // records.
        for (; i < records.size() && records[i].type == fastcgiStdout && !records[i].content.empty(); i++) {
            EXPECT_LE(records[i].content.size(), 65535u);
            EXPECT_EQ(records[i].requestId, 3);
            joined += records[i].content;
        }
        EXPECT_EQ(joined, output);
        ASSERT_EQ(records.size(), i + 2);
        EXPECT_EQ(records[i].type, fastcgiStdout);
        EXPECT_EQ(records[i].content, "");
        EXPECT_EQ(records[i + 1].type, fastcgiEndRequest);
        // A badge-sized answer is one write.
        if (size <= 8192) {
            // Holds only if the headers, content, padding and closing records all go out as pieces
            // of a single peerSend call.
            EXPECT_EQ(peer.writes, 1);
        }
    }
}

TEST(FastcgiProtocol, TheErrorLineGoesAsStderrWithTheAppStatus) {
    const std::string error = "ERROR! - cannot read LUMBRAX.GIF!";
    MemoryPeer peer;
    // Without keep-conn and with the body already ended: the connection ends.
    peer.in = beginRequest(1, 1, 0) + record(5, 1, "") + record(4, 1, "");
    start(&peer);
    ASSERT_EQ(nextFastcgiRequest(&connection), ready);
    EXPECT_EQ(sendFastcgiAnswer(&connection, nullptr, 0,
                                reinterpret_cast<const uint8_t*>(error.data()), error.size(), 1),
              0);
    std::vector<Record> records = parse(peer.out);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].type, fastcgiStderr);
    EXPECT_EQ(records[0].content, error);
    EXPECT_EQ(records[1].type, fastcgiStderr);
    EXPECT_EQ(records[1].content, "");
    // Stdout is closed although nothing was written to it. In the answers without error text, by
    // contrast, no stderr record appears at all.
    EXPECT_EQ(records[2].type, fastcgiStdout);
    EXPECT_EQ(records[2].content, "");
    EXPECT_EQ(records[3].type, fastcgiEndRequest);
    EXPECT_EQ(endRequestBody(records[3].content), std::make_pair(1u, 0));
}

// Output the peer does not take stays queued, and no further record is
// handled until it has gone: a peer that reads nothing gets one answer
// queued at most, whatever it sends.
TEST(FastcgiProtocol, QueuedOutputHoldsBackTheNextRecordUntilItHasGone) {
    // The GET_VALUES result has 8 header bytes and 19 of content (two length bytes, a 14-byte name
    // and "256"), so all three rooms are too small: 0 takes nothing, 5 stops inside the header and
    // 20 inside the content.
    for (size_t room : {size_t{0}, size_t{5}, size_t{20}}) {
        SCOPED_TRACE("room for " + std::to_string(room) + " bytes");
        MemoryPeer peer;
        peer.in = record(9, 0, pairs({{"FCGI_MAX_CONNS", ""}})) + getRequest(1, 1) + getRequest(2, 1);
        peer.room = room;
        start(&peer, 256);
        ASSERT_EQ(nextFastcgiRequest(&connection), fastcgiWaitingForOutput);
        EXPECT_EQ(nextFastcgiRequest(&connection), fastcgiWaitingForOutput) << "still not taken";
        EXPECT_EQ(connection.requestId, 0) << "the request behind it is not begun";
        peer.room = SIZE_MAX;
        // With room again, this one call sends what was queued and goes on to the request behind
        // it.
        ASSERT_EQ(nextFastcgiRequest(&connection), ready);
        const auto* bytes = reinterpret_cast<const uint8_t*>(badgeBytes.data());
        // Enough for the first record's 8-byte header and 2 bytes of the badge; the rest stays
        // queued. The answer still returns 1, since output that has to wait is not a failure.
        peer.room = 10;
        EXPECT_EQ(sendFastcgiAnswer(&connection, bytes, badgeBytes.size(), nullptr, 0, 0), 1);
        EXPECT_GT(connection.unsent, 0u);
        EXPECT_EQ(nextFastcgiRequest(&connection), fastcgiWaitingForOutput)
            << "the second request waits behind the first's answer";
        EXPECT_EQ(connection.requestId, 0);
        peer.room = SIZE_MAX;
        ASSERT_EQ(sendFastcgiOutput(&connection), 1);
        EXPECT_EQ(connection.unsent, 0u);
        ASSERT_EQ(nextFastcgiRequest(&connection), ready);
        EXPECT_EQ(sendFastcgiAnswer(&connection, bytes, badgeBytes.size(), nullptr, 0, 0), 1);
        std::vector<Record> records = parse(peer.out);
        // One result and two answers of three records each, whole and in order: the partial sends
        // neither lost nor repeated a byte.
        ASSERT_EQ(records.size(), 7u);
        EXPECT_EQ(records[0].type, fastcgiGetValuesResult);
        EXPECT_EQ(parsePairs(records[0].content), (std::vector<std::pair<std::string, std::string>>{{"FCGI_MAX_CONNS", "256"}}));
        expectAnswer(records, 1, 1);
        expectAnswer(records, 4, 2);
    }
}

// A peer that sends without pause is read one input buffer's worth per
// call, so that its connection takes its turn like any other.
TEST(FastcgiProtocol, OneCallReadsAtMostOneBufferOfInput) {
    MemoryPeer peer;
    const std::string ignored = record(8, 5, std::string(1000, 'd'));  // FCGI_DATA of no request
    for (int i = 0; i < 1000; i++) peer.in += ignored;
    peer.in += getRequest(1, 1);
    peer.chunk = 4096;
    start(&peer);
    int calls = 0;
    int event = fastcgiWaitingForInput;
    // Ready has to come within 100 calls and over 1000000 bytes lie before it, so the input buffer
    // must hold more than 10000 bytes. A smaller buffer needs a higher cap here.
    while (event == fastcgiWaitingForInput && calls < 100) {
        const size_t before = peer.reads;
        event = nextFastcgiRequest(&connection);
        calls++;
        // peer.reads sums up the reads of a call, so several pieces of 4096 bytes must together
        // stay within the buffer.
        EXPECT_LE(peer.reads - before, sizeof connection.input);
    }
    EXPECT_EQ(event, ready);
    EXPECT_GE(calls, static_cast<int>(peer.in.size() / sizeof connection.input));
}

TEST(FastcgiProtocol, AFailedWriteEndsTheConnection) {
    MemoryPeer peer;
    peer.in = record(9, 0, pairs({{"FCGI_MAX_CONNS", ""}})) + getRequest(1, 1);
    // The first output is the GET_VALUES result, so the failure comes out of nextFastcgiRequest
    // itself, and the request behind it is never reported ready.
    peer.writesFail = true;
    start(&peer);
    EXPECT_EQ(nextFastcgiRequest(&connection), fastcgiWriteFailed);

    // Here writing breaks only after the request is ready, so the failure falls on the answer, and
    // the return value of sendFastcgiAnswer has to report it.
    MemoryPeer answered;
    answered.in = getRequest(1, 1) + getRequest(2, 1);
    start(&answered);
    ASSERT_EQ(nextFastcgiRequest(&connection), ready);
    answered.writesFail = true;
    EXPECT_EQ(sendFastcgiAnswer(&connection, reinterpret_cast<const uint8_t*>("x"), 1, nullptr, 0, 0), 0)
        << "a kept connection whose answer did not get out is not kept";
}

}  // namespace
