// badge-status's door: as a CGI program it shows its report only while the
// administrator has opened the door on the host (badge-status --open
// MINUTES), and only to a request that carries the opening's key. The
// opening is a grant file beside the program: its expiry and a random key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr int doorShortestMinutes = 1;
inline constexpr int doorLongestMinutes = 60;
inline constexpr size_t doorKeyBytes = 32;          // random bytes in a key
inline constexpr size_t doorKeyDigits = 2 * doorKeyBytes;  // as lowercase hex
// A file larger than this is no grant and is not read.
inline constexpr size_t doorGrantLargest = 512;
// The grant's name, in the program's folder.
inline constexpr char doorGrantName[] = "badge-status.grant";

struct DoorGrant {
    int64_t expires;                  // Unix seconds, UTC
    char key[doorKeyDigits + 1];      // lowercase hex, NUL-terminated
};

// The grant file's bytes, and back: 1 when bytes are exactly a grant as
// formatDoorGrant writes it (three lines, a decimal expiry, a key of
// doorKeyDigits lowercase hex digits), else 0.
std::string formatDoorGrant(const DoorGrant* grant);
int parseDoorGrant(const char* bytes, size_t size, DoorGrant* grant);

// The grant file's path: doorGrantName in the running program's folder.
// 1, or 0 when the system does not say where the program is.
int doorGrantPath(std::string* path);

// 1 when given is the key, compared in time that does not depend on where
// the two differ (nor on given's length below the key's).
int sameDoorKey(const char* given, size_t givenLength, const char* key);

// badge-status --open MINUTES: a new key from the system's random source and
// an expiry MINUTES from now, written over any earlier grant in one step.
// 1 and the grant, or 0 and one line why.
int openDoor(int minutes, DoorGrant* grant, std::string* reason);

// badge-status --close: the grant removed (none is fine). 1, or 0 and why.
int closeDoor(std::string* reason);

// Whether a request carrying key (none: no key in the query) may see the
// report now: "" when the grant is valid, unexpired and its key is the
// one given; else one line why, without its line end, that tells how to
// open the door and never shows a key. A grant found expired is removed
// when it can be.
std::string doorRefusal(const char* key, size_t keyLength);

// The URL --open prints: base (none: http://localhost/badge-status/ and
// the program's file name, as the install guide maps it) with the key in
// its query.
std::string doorUrl(const char* base, const DoorGrant* grant);

// 1 when text may stand as --url's base: an http or https URL of printable
// ASCII without spaces, query or fragment.
int doorUrlBaseValid(const char* text);

// An expiry as "YYYY-MM-DD HH:MM UTC", for the administrator.
std::string doorExpiryText(int64_t expires);
