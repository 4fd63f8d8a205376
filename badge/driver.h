// The badge CGI: has the host probed and the badge chosen (badge/decision.h),
// draws the chosen status line into the template's base frame and writes
// header and animation.
#pragma once

#include <cstddef>
#include <cstdint>

// One request's whole response, in memory. After a badge: bytes and size
// hold the CGI header and the animation, and errorText is none; complete is
// 0 when storage ran out and the bytes are cut short. When the template
// could not be decoded: errorText is the error line for standard error, and
// there are no bytes.
struct BadgeResponse {
    const uint8_t* bytes;
    size_t size;
    int complete;
    const char* errorText;
};

// Puts back as a new process has it everything a request may leave behind
// in the process: the reader's state and loop count, the decompressor's and
// the compressor's state, the response. drawBadge calls it first, so that
// each rendering, however many came before it, answers as a fresh process.
void beginRequest();

// 1 when all of that is as a new process has it (for tests).
int requestStateIsFresh();

struct BadgeDecision;

// Decodes the template of decision's badge found through moduleName (which
// stays unchanged: the template lookup gets a copy), draws the status line
// and encodes: the whole response, into memory that stays valid until the
// next call. Nothing of the request outlives it but those bytes: the frames
// are released, and the next call decodes as a new process would.
void drawBadge(const char* moduleName, const BadgeDecision& decision, BadgeResponse* response);

// One request's response: decideBadge (badge/decision.h), then drawBadge.
// The clock is read right after the probes, before the template is decoded.
void renderBadge(const char* moduleName, BadgeResponse* response);

// The whole request as a CGI program: renderBadge, then the response on
// standard output (switched to binary first) or the error line on standard
// error. Returns the process exit status: 0 after a badge written whole, 1
// after the error line or when standard output did not take the whole
// response.
int badgeMain(int argc, char** argv);
