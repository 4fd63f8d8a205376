#include "badge/driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "badge/decision.h"
#include "badge/template_loader.h"
#include "gif/gif_reader.h"
#include "gif/gif_writer.h"
#include "gif/output_stream.h"
#include "image/bitmap_font.h"
#include "image/palette_image.h"
#include "platform/platform.h"

namespace {

const char cgiHeader[] = "Content-type: Image/gif\r\n\r\n";
const int textTop = 47;

const char protectedError[] = "ERROR! - cannot read LUMBRAE.GIF!";
const char warningError[] = "ERROR! - cannot read LUMBRAX.GIF!";

// The response, header and animation, gathers in memory and goes out in one
// piece: through a pipe every write wakes the reader (the web server), and
// the encoder flushes its stream after every frame. The stream writes
// straight into the response: a flush leaves its piece where it is and moves
// the stream's window past it. When the window runs short, or a run too long
// for it comes, the response moves to a heap block twice the size, so that a
// response of any size is gathered whole; the block is kept for the next
// response of a process that serves many.
//
// Page-aligned, with the stream's fields just before bytes: the stream's own
// buffer (unused here) is the first two pages, which are never touched, and
// the fields and a badge-sized response share two pages.
struct alignas(4096) Response {
    OutputStream stream;
    uint8_t* start;   // bytes, or the heap block the response outgrew them into
    size_t room;      // the size of the storage at start
    int incomplete;   // 1 when storage ran out and bytes were dropped
    uint8_t bytes[65536];
};

Response response;

// The window is at least this long when a piece may follow.
constexpr size_t shortestWindow = 4096;

// Makes room for more bytes behind the gathered ones; 0 when there is none.
int makeRoom(Response* r, size_t gathered, size_t more) {
    if (r->room - gathered >= more) return 1;
    size_t room = r->room * 2;
    if (room - gathered < more + shortestWindow) room = gathered + more + shortestWindow;
    uint8_t* block = static_cast<uint8_t*>(std::malloc(room));
    if (!block) return 0;
    std::memcpy(block, r->start, gathered);
    if (r->start != r->bytes) std::free(r->start);
    r->start = block;
    r->room = room;
    return 1;
}

// The sink of the response stream.
int keepResponse(void* context, const uint8_t* bytes, size_t count) {
    Response* r = static_cast<Response*>(context);
    OutputStream* s = &r->stream;
    size_t gathered = static_cast<size_t>(s->buffer - r->start);
    if (bytes != s->buffer) {
        // A run longer than the window, handed over as it is.
        if (makeRoom(r, gathered, count)) {
            std::memcpy(r->start + gathered, bytes, count);
            gathered += count;
        } else {
            r->incomplete = 1;
        }
    } else {
        gathered += count;
    }
    if (r->room - gathered < shortestWindow && !makeRoom(r, gathered, shortestWindow)) {
        // No room to go on: the stream goes on writing over the storage's
        // last bytes, and the response counts as cut short.
        r->incomplete = 1;
        gathered = r->room - shortestWindow;
    }
    s->buffer = r->start + gathered;
    s->capacity = r->room - gathered;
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

}  // namespace

BadgeChoice chooseBadge(int present, int fresh, int running, int enabled) {
    if (fresh != 0 && enabled != 0) return {"#102", nullptr, 3, protectedError};
    if (present == 0) return {"#103", "(Not installed here)", 6, warningError};
    if (fresh == 0) return {"#103", "Update now", 30, warningError};
    if (running == 0) return {"#103", "(Not running here)", 8, warningError};
    return {"#103", "(Not enabled here)", 10, warningError};
}

void formatClock(char* out) {
    SystemTime now{};
    platformUtcTime(&now);
    std::snprintf(out, 7, "%02d%02d%02d", now.wHour % 100, now.wMinute % 100, now.wSecond % 100);
}

void appendClock(char* statusText) {
    std::strcat(statusText, " ");
    formatClock(statusText + std::strlen(statusText));
}

void renderBadge(const char* moduleName, BadgeResponse* out) {
    *out = BadgeResponse{};
    BadgeDecision decision;
    probeAndDecide(&decision, nullptr, nullptr);
    const BadgeChoice& choice = decision.choice;

    // Each decode starts from the reader's state as a new process has it.
    resetReaderState();
    char noName[1] = "";
    char* name = copyName(moduleName);
    PaletteImage* base = loadTemplate(name ? name : noName, choice.resourceName);
    std::free(name);
    if (!base) {
        out->errorText = choice.errorText;
        return;
    }

    int color = nearestColor(base, 0, 0, 0);
    const char* text = choice.text;
    if (!text) {
        appendClock(decision.statusText);
        text = decision.statusText;
    }
    drawString(base, &builtinFont, choice.x, textTop, text, color);

    OutputStream* stream = &response.stream;
    if (!response.start) {
        response.start = response.bytes;
        response.room = sizeof response.bytes;
    }
    response.incomplete = 0;
    initOutputStreamIn(stream, keepResponse, &response, response.start, response.room);
    writeRun(stream, cgiHeader, sizeof cgiHeader - 1);
    writeAnimation(base, stream);
    flushStream(stream);
    // The response holds copies of every pixel: the frames can go.
    releaseChain(base);
    out->bytes = response.start;
    out->size = static_cast<size_t>(stream->buffer - response.start);
    out->complete = !response.incomplete;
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
