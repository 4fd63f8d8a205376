// badge-status as a CGI program: who may ask, and the answer's header.
#pragma once

#include <string>

// 1 when text is a loopback address as a web server writes REMOTE_ADDR: an
// IPv4 address in 127.0.0.0/8 (four decimal parts), or the IPv6 loopback
// ::1 or an IPv4-mapped ::ffff:127.x.y.z in any spelling (zeros written out
// or left away, upper or lower case, the IPv4 part dotted or in hex), also
// in brackets. A zone index, a port or anything else: 0.
int isLoopbackAddress(const char* text);

// Why this request may not see the report, from the CGI variables: "" when
// it came straight from this host (REMOTE_ADDR a loopback address and no
// proxy header), else one line saying why, without its line end.
std::string refusalReason();
