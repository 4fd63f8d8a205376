#include "badge/driver.h"

#include <cstdio>
#include <cstring>

#include "badge/decision.h"
#include "badge/template_loader.h"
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

// The response, header and animation, gathers in bytes and goes to standard
// output in one write: through a pipe every write wakes the reader (the web
// server), and the encoder flushes its stream after every frame. The stream
// writes straight into bytes: a flush leaves its piece where it is and moves
// the stream's window past it. When the window runs short, or a run too
// long for it comes, what has gathered goes out and the window starts over,
// so a response of any size gets out. Failed writes are counted, so that a
// response that did not get out whole ends with a failure status.
//
// Page-aligned, with the stream's fields just before bytes: the stream's own
// buffer (unused here) is the first two pages, which are never touched, and
// the fields and a badge-sized response share two pages.
struct alignas(4096) Response {
    OutputStream stream;
    int failures;
    uint8_t bytes[65536];
};

Response response;

// The window is at least this long when a piece may follow.
constexpr size_t shortestWindow = 4096;

// Writes bytes [0, end) of the response and starts the window over.
void sendGathered(Response* r, size_t end) {
    if (end > 0 && !platformWriteStdout(r->bytes, end)) ++r->failures;
    r->stream.buffer = r->bytes;
    r->stream.capacity = sizeof r->bytes;
}

// The sink of the response stream.
int keepResponse(void* context, const uint8_t* bytes, size_t count) {
    Response* r = static_cast<Response*>(context);
    OutputStream* s = &r->stream;
    const size_t gathered = static_cast<size_t>(s->buffer - r->bytes);
    if (bytes != s->buffer) {
        // A run longer than the window, handed over as it is: after what
        // has gathered.
        sendGathered(r, gathered);
        if (!platformWriteStdout(bytes, count)) ++r->failures;
        return 1;
    }
    s->buffer += count;
    s->capacity -= count;
    if (s->capacity < shortestWindow) sendGathered(r, gathered + count);
    return 1;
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

int badgeMain(int argc, char** argv) {
    BadgeDecision decision;
    probeAndDecide(&decision, nullptr, nullptr);
    const BadgeChoice& choice = decision.choice;

    // A web server always passes the program's name; when it does not (or
    // the name finds no module), loadTemplate uses the running program.
    char noName[1] = "";
    char* moduleName = argc > 0 && argv[0] ? argv[0] : noName;
    PaletteImage* base = loadTemplate(moduleName, choice.resourceName);
    if (!base) {
        platformWriteStderr(choice.errorText, std::strlen(choice.errorText));
        return 1;
    }

    int color = nearestColor(base, 0, 0, 0);
    const char* text = choice.text;
    if (!text) {
        appendClock(decision.statusText);
        text = decision.statusText;
    }
    drawString(base, &builtinFont, choice.x, textTop, text, color);

    platformSetBinaryStdout();
    OutputStream* out = &response.stream;
    response.failures = 0;
    initOutputStreamIn(out, keepResponse, &response, response.bytes, sizeof response.bytes);
    writeRun(out, cgiHeader, sizeof cgiHeader - 1);
    writeAnimation(base, out);
    flushStream(out);
    sendGathered(&response, static_cast<size_t>(out->buffer - response.bytes));
    return response.failures == 0 ? 0 : 1;
}
