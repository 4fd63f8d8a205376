// The FastCGI mode's last rendering of each badge template, kept with what
// it was drawn from, so that a request drawn from the same answers with the
// same bytes and no codec work. The host is probed for every request all
// the same: what is kept is a rendering, never the host's answers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "badge/driver.h"

// A response's bytes in a heap block that the cache and the answers still
// queued on connections share: each holds one reference, and the last one
// let go frees it. The cache draws a new rendering into the block only
// while nobody else holds it, so that queued bytes never change under a
// connection that is still sending them.
struct SharedResponse {
    int references;
    size_t size;
    size_t room;
    uint8_t* bytes;  // room bytes, size of them the response (just behind this record)
};

// One more holder of shared (which may be none); returns it.
SharedResponse* holdResponse(SharedResponse* shared);
// One holder fewer; the last one frees the block (none is allowed).
void releaseResponse(SharedResponse* shared);

// One template's last response: the header and the animation drawn with
// statusLine at x. resourceName is none while nothing is kept.
struct KeptResponse {
    const char* resourceName;
    int x;
    char statusLine[120];
    SharedResponse* block;  // none until the first rendering is kept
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
// short is never kept. The bytes stay valid until the next call, or for as
// long as the holder that shareResponse gives for them.
// With no cache, renderBadge.
void answerBadge(ResponseCache* cache, const char* moduleName, BadgeResponse* response);

// A holder for the bytes of the response answerBadge gave last: the kept
// block they lie in, with one more reference, or else a new block with a
// copy of them; none when storage runs out. The response's bytes (or the
// copy's, in copy) stay valid until the holder is released.
SharedResponse* shareResponse(ResponseCache* cache, const BadgeResponse& response,
                              const uint8_t** bytes);
