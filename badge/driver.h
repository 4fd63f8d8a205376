// The badge CGI: probes the host, picks one of five badges, draws its status
// line into the template's base frame and writes header and animation.
#pragma once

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

// The whole request. Returns the process exit status: 0 after a badge
// written whole, 1 after the error line or when standard output did not take
// the whole response.
int badgeMain(int argc, char** argv);
