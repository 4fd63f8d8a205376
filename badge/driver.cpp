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
// server), and the encoder flushes its stream after every frame. When a
// piece does not fit, what has gathered goes out first, and a piece longer
// than bytes goes out as it is, so a response of any size gets out. Failed
// writes are counted, so that a response that did not get out whole ends
// with a failure status.
//
// Page-aligned: the stream and a badge-sized response (about 4 KB) then
// take two pages, and the process-wide tables after the response keep
// their places within pages (unaligned it measured 1% slower per request).
struct alignas(4096) Response {
    OutputStream stream;
    size_t used;
    int failures;
    uint8_t bytes[65536];
};

Response response;

void sendBytes(Response* r, const uint8_t* bytes, size_t count) {
    if (count > 0 && !platformWriteStdout(bytes, count)) ++r->failures;
}

// Writes what has gathered and starts over.
void sendGathered(Response* r) {
    sendBytes(r, r->bytes, r->used);
    r->used = 0;
}

// The sink of the response stream.
int gatherResponse(void* context, const uint8_t* bytes, size_t count) {
    Response* r = static_cast<Response*>(context);
    if (count > sizeof r->bytes - r->used) {
        sendGathered(r);
        if (count > sizeof r->bytes) {
            sendBytes(r, bytes, count);
            return 1;
        }
    }
    std::memcpy(r->bytes + r->used, bytes, count);
    r->used += count;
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
    response.used = 0;
    response.failures = 0;
    initOutputStream(out, gatherResponse, &response);
    writeRun(out, cgiHeader, sizeof cgiHeader - 1);
    writeAnimation(base, out);
    flushStream(out);
    sendGathered(&response);
    return response.failures == 0 ? 0 : 1;
}
