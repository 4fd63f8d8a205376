#include "badge/driver.h"

#include <cstdlib>
#include <cstring>

#include "badge/decision.h"
#include "badge/template_loader.h"
#include "gif/gif_reader.h"
#include "gif/gif_writer.h"
#include "gif/lzw_compressor.h"
#include "gif/lzw_decompressor.h"
#include "gif/output_stream.h"
#include "image/bitmap_font.h"
#include "image/palette_image.h"
#include "platform/platform.h"

namespace {

// Kept on purpose: "Image" with a capital I, as the badge has always
// answered (docs/compatibility.md).
const char cgiHeader[] = "Content-type: Image/gif\r\n\r\n";
const int textTop = 47;

// The response, header and animation, gathers in memory: the CGI program
// writes it to standard output in one write (through a pipe every write
// wakes the reader, the web server, and the encoder flushes its stream after
// every frame), the FastCGI loop sends it as records. A response longer than
// bytes moves to a heap block twice the size, so that one of any size is
// gathered whole; the block is kept for the next response of a process that
// serves many.
//
// Page-aligned: the stream and a badge-sized response (about 4 KB) then
// take two pages, and the process-wide tables after the response keep
// their places within pages (unaligned it measured 1% slower per request).
struct alignas(4096) Response {
    OutputStream stream;
    uint8_t* start;   // bytes, or the heap block the response outgrew them into
    size_t room;      // the size of the storage at start
    size_t used;
    int incomplete;   // 1 when storage ran out and bytes were dropped
    uint8_t bytes[65536];
};

Response response;

// Makes room for count more bytes behind the gathered ones; 0 when there
// is none.
int makeRoom(Response* r, size_t count) {
    if (r->room - r->used >= count) return 1;
    size_t room = r->room * 2;
    if (room - r->used < count) room = r->used + count;
    uint8_t* block = static_cast<uint8_t*>(std::malloc(room));
    if (!block) return 0;
    std::memcpy(block, r->start, r->used);
    if (r->start != r->bytes) std::free(r->start);
    r->start = block;
    r->room = room;
    return 1;
}

// The sink of the response stream.
int gatherResponse(void* context, const uint8_t* bytes, size_t count) {
    Response* r = static_cast<Response*>(context);
    if (!makeRoom(r, count)) {
        r->incomplete = 1;
        return 1;
    }
    std::memcpy(r->start + r->used, bytes, count);
    r->used += count;
    return 1;
}

// A copy of the module name to hand loadTemplate, which turns its slashes
// into backslashes in place: the caller's name (argv[0]) stays as it was.
char* copyName(const char* name) {
    const size_t length = std::strlen(name);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy) std::memcpy(copy, name, length + 1);
    return copy;
}

// The response as a new process has it, except for a heap block it grew
// into, which is kept for the next response.
void resetResponse(Response* r) {
    if (!r->start) {
        r->start = r->bytes;
        r->room = sizeof r->bytes;
    }
    r->used = 0;
    r->incomplete = 0;
    initOutputStream(&r->stream, gatherResponse, r);
}

}  // namespace

void beginRequest() {
    resetReaderState();
    resetDecoder();
    resetEncoder();
    resetResponse(&response);
}

int requestStateIsFresh() {
    return readerStateIsFresh() && decoderStateIsFresh() && encoderStateIsFresh() &&
           response.used == 0 && response.incomplete == 0 && response.stream.used == 0;
}

void drawBadge(const char* moduleName, const BadgeDecision& decision, BadgeResponse* out) {
    *out = BadgeResponse{};
    beginRequest();
    const BadgeChoice& choice = decision.choice;

    char noName[1] = "";
    char* name = copyName(moduleName);
    PaletteImage* base = loadTemplate(name ? name : noName, choice.resourceName);
    std::free(name);
    if (!base) {
        out->errorText = choice.errorText;
        return;
    }

    int color = nearestColor(base, 0, 0, 0);
    drawString(base, &builtinFont, choice.x, textTop, statusLine(decision), color);

    OutputStream* stream = &response.stream;
    writeRun(stream, cgiHeader, sizeof cgiHeader - 1);
    writeAnimation(base, stream);
    flushStream(stream);
    // The response holds copies of every pixel: the frames can go.
    releaseChain(base);
    out->bytes = response.start;
    out->size = response.used;
    out->complete = !response.incomplete;
}

void renderBadge(const char* moduleName, BadgeResponse* out) {
    BadgeDecision decision;
    decideBadge(&decision);
    drawBadge(moduleName, decision, out);
}

int badgeMain(int argc, char** argv) {
    // A web server always passes the program's name; when it does not (or
    // the name finds no module), loadTemplate uses the running program.
    const char* moduleName = argc > 0 && argv[0] ? argv[0] : "";
    BadgeResponse answer;
    renderBadge(moduleName, &answer);
    if (answer.errorText) {
        platformWriteStderr(answer.errorText, std::strlen(answer.errorText));
        return 1;
    }
    platformSetBinaryStdout();
    const int written = platformWriteStdout(answer.bytes, answer.size);
    return written && answer.complete ? 0 : 1;
}
