// The badge CGI: probes the host, picks one of five badges, draws its status
// line into the template's base frame and writes header and animation.
#pragma once

#include <cstddef>
#include <cstdint>

struct BadgeChoice {
    const char* resourceName;  // "#102" (protected) or "#103" (warning)
    const char* text;          // the fixed warning text; none for the protected badge
    int x;                     // left edge of the text; the top is always at y 47
    const char* errorText;     // written to standard error when the template fails
};

// The first row of the decision table whose condition holds.
BadgeChoice chooseBadge(int present, int fresh, int running, int enabled);

// Writes the current UTC time of day as six digits and a NUL.
void formatClock(char* out);

// Completes the protected badge's text: appends " " and the UTC clock to the
// "Updated: MM/YY" in statusText (room for 8 more bytes needed).
void appendClock(char* statusText);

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

// Probes the host, decides, decodes the template found through moduleName
// (which stays unchanged: the template lookup gets a copy), draws and
// encodes: the whole response, into memory that stays valid until the next
// call. Nothing of the request outlives it but those bytes: the frames are
// released, and the next call decodes as a new process would.
void renderBadge(const char* moduleName, BadgeResponse* response);

// The whole request as a CGI program: renderBadge, then the response on
// standard output (switched to binary first) or the error line on standard
// error. Returns the process exit status: 0 after a badge written whole, 1
// after the error line or when standard output did not take the whole
// response.
int badgeMain(int argc, char** argv);
