/*
 * Keeps a small grant file beside the program that admits requests carrying its key until a set
 * time. openDoor draws a random key, works out the expiry and replaces the file; closeDoor removes
 * it; doorRefusal reads it afresh for each check and returns an empty string to admit. The file is
 * the only state they share, so a new opening ends the previous key, and all of them find it
 * through doorGrantPath, next to the running program.
 */
#include "badge_status/door_grant.h"

#include <cstdio>
#include <cstring>

#include "badge_status/monitoring.h"
#include "platform/platform.h"

namespace {

// formatDoorGrant writes these words and parseDoorGrant compares them byte for byte, so changing
// one makes grants already on disk unreadable.
const char firstLine[] = "badge-status door grant\n";
const char expiresWord[] = "expires ";
const char keyWord[] = "key ";
const char hexDigits[] = "0123456789abcdef";

// Longer than any path the system takes, in UTF-8.
const size_t longestPath = 3 * 32768;

const uint64_t ticksPerSecond = 10000000ull;
const uint64_t unixEpochTicks = 116444736000000000ull;  // 1970-01-01 as a FILETIME

const char doorPrefix[] = "badge-status answers only while its door is open: ";
const char howToOpen[] =
    "; run \"badge-status --open 10\" on this host and open the URL it prints.";

// The reason is a bare clause without a full stop, because the text after it starts with a
// semicolon.
std::string closed(const std::string& why) { return doorPrefix + why + howToOpen; }

int startsWith(const char* bytes, size_t size, size_t at, const char* word) {
    size_t length = std::strlen(word);
    // The length is tested first, since the bytes end at size and need not have a terminating NUL.
    return at + length <= size && std::memcmp(bytes + at, word, length) == 0;
}

// A path in a line shown to a web client or the console: no control
// character can break the line.
std::string shown(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        // Bytes from 0x80 up are kept, so paths in UTF-8 stay readable.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return out;
}

}  // namespace

// Gives three lines, each with its line feed, such as "expires 1700000000" for the second.
// parseDoorGrant expects exactly this form.
std::string formatDoorGrant(const DoorGrant* grant) {
    return std::string(firstLine) + expiresWord + std::to_string(grant->expires) + "\n" + keyWord +
           grant->key + "\n";
}

// The grant may be used only after a return of 1: a key refused halfway has already been partly
// copied.
int parseDoorGrant(const char* bytes, size_t size, DoorGrant* grant) {
    *grant = DoorGrant{};
    size_t at = 0;
    if (!startsWith(bytes, size, at, firstLine)) return 0;
    // sizeof counts the terminating NUL of the word, which the file does not hold.
    at += sizeof firstLine - 1;
    if (!startsWith(bytes, size, at, expiresWord)) return 0;
    at += sizeof expiresWord - 1;
    // One to eighteen digits: no overflow, and no year a clock could read
    // is left out.
    int64_t expires = 0;
    size_t digits = 0;
    while (at < size && bytes[at] >= '0' && bytes[at] <= '9' && digits < 19) {
        expires = expires * 10 + (bytes[at] - '0');
        at++;
        digits++;
    }
    if (digits == 0 || digits > 18 || at >= size || bytes[at] != '\n') return 0;
    at++;
    if (!startsWith(bytes, size, at, keyWord)) return 0;
    at += sizeof keyWord - 1;
    // The key and one line feed must end the file exactly. This refuses truncated and overlong
    // files and also keeps the loop below inside the bytes.
    if (size != at + doorKeyDigits + 1 || bytes[size - 1] != '\n') return 0;
    for (size_t i = 0; i < doorKeyDigits; i++) {
        char c = bytes[at + i];
        // Capitals are refused, as openDoor writes lowercase and sameDoorKey compares bytes
        // without folding case.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return 0;
        grant->key[i] = c;
    }
    grant->key[doorKeyDigits] = '\0';
    grant->expires = expires;
    return 1;
}

int doorGrantPath(std::string* path) {
    std::string program(longestPath, '\0');
    if (!platformProgramPath(program.data(), program.size())) return 0;
    // Cuts the zero-filled buffer down to the path written into it.
    program.resize(std::strlen(program.c_str()));
    // The folder ends at the last separator of either kind: Windows takes
    // both, and a POSIX program's own name holds neither.
    size_t end = program.find_last_of("/\\");
    // Fails instead of falling back to the current folder. With a separator, "/srv/www/badge" has
    // end 8, and the first nine characters, "/srv/www/", are kept.
    if (end == std::string::npos) return 0;
    *path = program.substr(0, end + 1) + doorGrantName;
    return 1;
}

// Goes through all the digits and collects the differences instead of stopping at the first, so
// the time taken does not tell how many leading digits were right. A wrong length sets the
// difference from the start, and digits not given are compared as 0.
int sameDoorKey(const char* given, size_t givenLength, const char* key) {
    unsigned difference = givenLength != doorKeyDigits;
    for (size_t i = 0; i < doorKeyDigits; i++) {
        unsigned char g = i < givenLength ? static_cast<unsigned char>(given[i]) : 0;
        difference |= g ^ static_cast<unsigned char>(key[i]);
    }
    return difference == 0;
}

// Returns 1 only once the file is in place. Every failure sets the reason and leaves the grant
// reset.
int openDoor(int minutes, DoorGrant* grant, std::string* reason) {
    *grant = DoorGrant{};
    if (minutes < doorShortestMinutes || minutes > doorLongestMinutes) {
        *reason = "--open takes the minutes the door stays open, " +
                  std::to_string(doorShortestMinutes) + " to " +
                  std::to_string(doorLongestMinutes);
        return 0;
    }
    const int64_t now = unixSecondsNow();
    if (now <= 0) {
        *reason = "the door was not opened: the system's clock reads no valid date";
        return 0;
    }
    std::string path;
    if (!doorGrantPath(&path)) {
        *reason = "the door was not opened: the system does not say where this program is";
        return 0;
    }
    unsigned char random[doorKeyBytes];
    if (!platformRandomBytes(random, sizeof random)) {
        *reason = "the door was not opened: the system's random source gave no key";
        return 0;
    }
    for (size_t i = 0; i < doorKeyBytes; i++) {
        // Two digits for each byte, the high half first: 0x3f becomes "3f".
        grant->key[2 * i] = hexDigits[random[i] >> 4];
        grant->key[2 * i + 1] = hexDigits[random[i] & 0xF];
    }
    grant->key[doorKeyDigits] = '\0';
    std::memset(random, 0, sizeof random);
    // Ten minutes add 600 seconds; the 64-bit 60 makes the whole product 64-bit.
    grant->expires = now + int64_t{60} * minutes;
    const std::string bytes = formatDoorGrant(grant);
    char why[512];
    // If the file could not be written, the grant is reset, so the caller holds no key that the
    // file does not know.
    if (!platformReplaceFile(path.c_str(), bytes.data(), bytes.size(), why, sizeof why)) {
        *reason = "the door was not opened: " + shown(why);
        *grant = DoorGrant{};
        return 0;
    }
    return 1;
}

// Ends an opening before its time: doorRefusal keeps no copy, so its next check no longer finds
// the grant.
int closeDoor(std::string* reason) {
    std::string path;
    if (!doorGrantPath(&path)) {
        *reason = "the door was not closed: the system does not say where this program is";
        return 0;
    }
    char why[512];
    if (!platformRemoveFile(path.c_str(), why, sizeof why)) {
        *reason = "the door was not closed: " + shown(why);
        return 0;
    }
    return 1;
}

// The checks go from the file itself to its owner and permissions, its content, the clock and
// finally the key, and the first failure is the reason given.
std::string doorRefusal(const char* key, size_t keyLength) {
    std::string path;
    if (!doorGrantPath(&path)) return closed("the system does not say where this program is");
    char bytes[doorGrantLargest];
    size_t size = 0;
    PlatformFileFacts facts{};
    char why[512];
    // The result is kept and tested later, because the facts about the file can explain a failure
    // more precisely.
    const int read = platformReadSmallFile(path.c_str(), bytes, sizeof bytes, &size, &facts, why,
                                           sizeof why);
    if (!facts.found) return closed("it is closed");
    if (!facts.regular) return closed("its grant is not a plain file (a folder, a link or a device)");
    // A file this account may not read says so first: its owner may then be
    // unknown too, and the fix is the permission.
    if (!read && why[0]) return closed("its grant file could not be read (" + shown(why) + ")");
    // Who wrote it comes before what it says: another account's bytes are
    // not read as a grant.
    if (!facts.ownerTrusted) {
        return closed("its grant file is not owned by an administrator or by the program's owner");
    }
    if (facts.othersMayWrite) return closed("its grant file may be written by other accounts");
    if (facts.size > doorGrantLargest) {
        return closed("its grant file is larger than a grant (" + std::to_string(facts.size) +
                      " bytes)");
    }
    // Catches a failed read that came without a message, after the checks of the facts had their
    // turn.
    if (!read) return closed("its grant file could not be read");
    DoorGrant grant{};
    const int parsed = parseDoorGrant(bytes, size, &grant);
    std::memset(bytes, 0, sizeof bytes);
    if (!parsed) return closed("its grant file is not a grant (truncated or damaged)");
    const int64_t now = unixSecondsNow();
    if (now <= 0) return closed("the system's clock reads no valid date");
    // The second of expiry itself already counts as expired.
    if (grant.expires <= now) {
        // Removed when this account may; the next request then finds none.
        platformRemoveFile(path.c_str(), why, sizeof why);
        return closed("its last opening has expired");
    }
    // A grant written now expires at most doorLongestMinutes from now, so a later time cannot come
    // from an opening under the present clock.
    if (grant.expires > now + int64_t{60} * doorLongestMinutes) {
        return closed("its grant expires later than an opening can (was the clock set back?)");
    }
    // A request without a key has a null pointer, which must not reach sameDoorKey. It gets the
    // same answer as a wrong key.
    const int same = key && sameDoorKey(key, keyLength, grant.key);
    std::memset(&grant, 0, sizeof grant);
    if (!same) return closed("this request does not carry the opening's key");
    return "";
}

// Appends "?key=" without looking for an existing query, which is why doorUrlBaseValid refuses a
// base containing "?" or "#".
std::string doorUrl(const char* base, const DoorGrant* grant) {
    std::string url;
    if (base) {
        url = base;
    } else {
        std::string program(longestPath, '\0');
        std::string name = "badge-status.exe";
        if (platformProgramPath(program.data(), program.size())) {
            program.resize(std::strlen(program.c_str()));
            // Without a separator find_last_of gives npos, and adding 1 wraps to 0, so the whole
            // text is taken as the name.
            name = program.substr(program.find_last_of("/\\") + 1);
        }
        url = "http://localhost/badge-status/" + name;
    }
    return url + "?key=" + grant->key;
}

int doorUrlBaseValid(const char* text) {
    size_t length = std::strlen(text);
    size_t start = std::strncmp(text, "http://", 7) == 0    ? 7
                   : std::strncmp(text, "https://", 8) == 0 ? 8
                                                            : 0;
    if (start == 0 || length == start || length > 2048) return 0;
    for (size_t i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Leaves only printable ASCII without spaces, so the URL stays on one line and in one
        // piece.
        if (c <= 0x20 || c >= 0x7F || c == '?' || c == '#') return 0;
    }
    return 1;
}

std::string doorExpiryText(int64_t expires) {
    SystemTime time{};
    FileTime ticks{};
    // Computed before the sign is tested, which does no harm: unsigned arithmetic wraps, and a
    // negative time is refused below.
    const uint64_t value = unixEpochTicks + static_cast<uint64_t>(expires) * ticksPerSecond;
    ticks.dwLowDateTime = static_cast<uint32_t>(value);
    ticks.dwHighDateTime = static_cast<uint32_t>(value >> 32);
    if (expires < 0 || !platformFileTimeToSystemTime(&ticks, &time)) return "(no valid date)";
    char text[64];
    // Shows minutes and drops the seconds: an expiry of 0 would read "1970-01-01 00:00 UTC".
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u UTC", time.wYear, time.wMonth,
                  time.wDay, time.wHour, time.wMinute);
    return text;
}
