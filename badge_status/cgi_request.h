// badge-status as a CGI program: whether a web server started it, who may
// ask, and how.
#pragma once

#include <cstddef>
#include <string>

// 1 when a web server started the program: any of the CGI/1.1 request
// variables (GATEWAY_INTERFACE, REQUEST_METHOD, REMOTE_ADDR, SERVER_SOFTWARE,
// SERVER_PROTOCOL) is set, even empty. A server that leaves one of them out
// still sets the others; the console report needs none of them.
int startedByWebServer();

// 1 when text is a loopback address as a web server writes REMOTE_ADDR: an
// IPv4 address in 127.0.0.0/8 (four decimal parts), or the IPv6 loopback
// ::1 or an IPv4-mapped ::ffff:127.x.y.z in any spelling (zeros written out
// or left away, upper or lower case, the IPv4 part dotted or in hex), also
// in brackets. A zone index, a port or anything else: 0.
int isLoopbackAddress(const char* text);

// 1 when text, a Host header's value, names this host by a loopback name:
// localhost (in any case), an IPv4 address in 127.0.0.0/8 or a bracketed
// IPv6 loopback address as above, each optionally followed by a port of
// one to five digits up to 65535. Anything else, also another name that
// resolves to the loopback, is 0: a page's own name is what a DNS-rebinding
// attack sends.
int isLoopbackHost(const char* text);

// 1 when text, an Origin or Referer header's value, is an http or https URL
// whose host is a loopback name as isLoopbackHost takes it, with no user
// part. "null" and every other scheme are 0.
int isLoopbackUrl(const char* text);

// Why this request may not see the report, from the CGI variables: "" when
// it came straight from this host (REMOTE_ADDR a loopback address, no proxy
// or client-address header, Host a loopback name and any Origin or Referer
// too), else one line saying why, without its line end.
std::string refusalReason();

// Why the request's method is not served: "" for GET and HEAD, else one
// line, without its line end.
std::string methodRefusal();

// 1 for a HEAD request: the answer is the header alone.
int headRequest();

// The query badge-status understands: "json", "key=KEY", or both joined by
// "&" in either order, each at most once; empty or none for neither.
struct StatusQuery {
    int json;
    const char* key;    // into the query; none when not given
    size_t keyLength;
};
// 1 and the parts, or 0 for any other query (the parts understood are
// still given: a key next to a part not understood is found).
int parseStatusQuery(const char* query, StatusQuery* parsed);
