// The FastCGI mode's last rendering of each badge template, kept with what
// it was drawn from, so that a request drawn from the same answers with the
// same bytes and no codec work. The host is probed for every request all
// the same: what is kept is a rendering, never the host's answers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "badge/driver.h"

// One template's last response: the header and the animation drawn with
// statusLine at x. resourceName is none while nothing is kept.
struct KeptResponse {
    const char* resourceName;
    int x;
    char statusLine[120];
    uint8_t* bytes;  // a heap block of room bytes, size of them the response
    size_t size;
    size_t room;
};

// One entry per template; the badges use two.
struct ResponseCache {
    KeptResponse kept[2];
};

// An empty cache from the heap (a FastCGI process takes one when it starts:
// in static storage it would add to the CGI program's own data); none when
// storage runs out.
ResponseCache* createResponseCache();

// Frees the cache and the responses it keeps (none is allowed).
void freeResponseCache(ResponseCache* cache);

// One request's response, as renderBadge makes it: decideBadge, then the
// kept bytes when this template's last rendering had the same status line
// at the same place, else drawBadge, whose complete response is then kept
// in place of the template's last one. An error line or a response cut
// short is never kept. The bytes stay valid until the next call.
// With no cache, renderBadge.
void answerBadge(ResponseCache* cache, const char* moduleName, BadgeResponse* response);
