/*
 * Turns the ClamAV part of one finished StatusReport into words, working from the recorded trace
 * alone: it opens no file and asks no socket. Small helpers each phrase one recorded step, and
 * clamavLines and clamavJson walk the steps in the order config, database folder, definitions,
 * socket, replies. The two verdict functions repeat that order as a chain of tests in which the
 * first step that failed gives the answer. Fields of a later step mean something only when the
 * flags of the earlier ones are set, so the order of the tests matters throughout.
 */
#include "badge_status/clamav_report.h"

#include <cerrno>
#include <cstring>

#include "badge_status/describe.h"
#include "platform/calendar.h"
#include "platform/hung_call_rule.h"

namespace {

// The line end is added here, so values are passed without one.
void line(std::string* out, const std::string& label, const std::string& value) {
    *out += label + ": " + value + "\n";
}

// Only a count of exactly 1 stays singular: "0 bytes", "1 byte", "2 bytes". The unit must
// therefore be one that forms its plural with a plain s.
std::string plural(uint64_t count, const char* unit) {
    return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

// The errors a file or socket step meets, in the same words on every C
// library (the JSON form carries the number as well).
struct KnownError {
    int number;
    const char* text;
};
// Keyed by the errno macros, not by literal numbers, because the numbers differ between systems.
const KnownError knownErrors[] = {
    {ENOENT, "No such file or directory"},   {EACCES, "Permission denied"},
    {ENOTDIR, "Not a directory"},            {EISDIR, "Is a directory"},
    {ELOOP, "Too many levels of symbolic links"}, {ENAMETOOLONG, "File name too long"},
    {ECONNREFUSED, "Connection refused"},    {ECONNRESET, "Connection reset by peer"},
    {ETIMEDOUT, "Connection timed out"},     {EPIPE, "Broken pipe"},
    {EAGAIN, "Resource temporarily unavailable"}, {ENOTSOCK, "Socket operation on non-socket"},
    {ENETUNREACH, "Network is unreachable"}, {EHOSTUNREACH, "No route to host"},
    {EADDRNOTAVAIL, "Cannot assign requested address"}, {EIO, "Input/output error"},
};

std::string errorText(int error) {
    for (const KnownError& known : knownErrors) {
        if (known.number == error) return known.text;
    }
    // The words of strerror vary with the C library, so the number goes with them to keep the
    // error identifiable.
    return std::string(std::strerror(error)) + " (errno " + std::to_string(error) + ")";
}

const char* typeText(PlatformFileType type) {
    switch (type) {
    case fileTypeNone: return "nothing";
    case fileTypeRegular: return "a file";
    case fileTypeDirectory: return "a folder";
    case fileTypeFifo: return "a FIFO";
    case fileTypeOther: return "a socket or device";
    }
    // Reached only by a value outside the cases above; without a default label a compiler can
    // still warn about a new enumerator.
    return "unknown";
}

// Why a file was not read: its error, or what it is instead of a file.
std::string unreadText(const PlatformFileRead& read) {
    // The error is tested first: the type explains a failure only when the system reported no
    // error, for example when the path names a folder.
    if (read.error) return "could not be read, " + errorText(read.error);
    return std::string("is ") + typeText(read.type) + ", not a file: not read";
}

// Seconds since 1970 as UTC fields; "" when beyond the calendar.
std::string utcText(int64_t seconds) {
    const int64_t from1601 = 11644473600;
    // The lower bound keeps the sum below from going negative before it is cast to unsigned. The
    // upper bound keeps the tick count within 64 bits: 911644473600 s times 10000000 is about
    // 9.1e18, and the limit is about 1.8e19.
    if (seconds < -from1601 || seconds > 900000000000LL) return "";
    uint64_t ticks = static_cast<uint64_t>(seconds + from1601) * 10000000u;
    FileTime time{static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
    SystemTime fields{};
    if (!fileTimeToCalendar(&time, &fields)) return "";
    // Cuts the ".mmm" that formatFields appends; the input is whole seconds, so nothing is lost.
    return formatFields(&fields).substr(0, 19) + " UTC";
}

// Follows the steps of taking the file: a path, opened, small enough, parsed. The first one that
// failed is named, since the later flags say nothing after that.
std::string configText(const ClamavTrace& c) {
    if (!c.configPath) return "none to read in this build";
    if (!c.configOpened) return unreadText(c.configRead) + ": counts as ClamAV not installed";
    if (c.configTooLarge) {
        return "larger than " + plural(clamdConfigLimit, "byte") +
               ": not taken, counts as ClamAV not installed";
    }
    if (!c.configTaken) {
        std::string where = c.config.problemLine ? "line " + std::to_string(c.config.problemLine) + ": " : "";
        return "not taken, " + where + clamdConfigProblemText(c.config.problem) +
               ": counts as ClamAV not installed";
    }
    return "read, " + plural(c.configRead.bytesRead, "byte") + " in " +
           plural(static_cast<uint64_t>(c.config.lines), "line");
}

std::string endpointText(const ClamavTrace& c) {
    const ClamdConfig& f = c.config;
    switch (c.endpointProblem) {
    case endpointNone: return "none: clamd.conf sets neither LocalSocket nor TCPSocket";
    case endpointPathTooLong: return "LocalSocket is longer than the badge takes";
    case endpointHostName:
        return std::string("TCPAddr ") + f.tcpAddr +
               " is a host name: the badge takes numeric addresses only (and localhost)";
    case endpointTaken: break;
    }
    if (!c.endpoint.tcp) return std::string("LocalSocket ") + c.endpoint.path;
    return "TCPSocket " + std::to_string(c.endpoint.port) + " at " + c.endpoint.address +
           (f.tcpAddr[0] ? "" : " (no TCPAddr)");
}

// The header's fields are read only after the file was opened and its header found valid.
std::string databaseText(const DatabaseFileSeen& d) {
    if (!d.opened) return unreadText(d.read);
    if (d.problem != headerValid) {
        return std::string("its header ") + databaseHeaderProblemText(d.problem) + ": not taken";
    }
    // The raw number is shown in any case; a time utcText cannot convert merely loses the UTC form
    // in parentheses.
    std::string when = utcText(d.header.buildTime);
    return "version " + std::to_string(d.header.version) + ", built " +
           std::to_string(d.header.buildTime) + (when.empty() ? "" : " (" + when + ")");
}

// The validity flag decides, not the fields. When it is 0 although dateProblem finds nothing wrong
// with the fields, the conversion itself must have failed, and the text says so.
std::string dateText(const SystemTime* time, int valid) {
    if (valid) return formatFields(time);
    std::string problem = dateProblem(time);
    if (problem.empty()) problem = "the system would not convert it";
    return "no valid date, " + problem;
}

// The difference carries no sign, so d.inFuture is passed along to tell which of the two times is
// the later one.
std::string ageText(const DefinitionsTrace& d) {
    if (!d.differenceTaken) return "not computed, as one of the two times is no valid date";
    Age age = ageOf(&d.difference, d.inFuture);
    std::string text = plural(age.days, "day") + " " + plural(static_cast<uint64_t>(age.hours), "hour");
    return age.ahead ? text + ", the build time lying ahead of the local clock" : text;
}

// Makes a reply printable on one line: a NUL becomes \0, and other control bytes, bytes above
// 0x7e, quotes and backslashes become \x and two hex digits. The five bytes of PONG and its NUL
// give "PONG\0" (5 bytes), and a line feed gives \x0a.
std::string shownReply(const ClamdCommandSeen& command) {
    std::string text;
    size_t size = command.exchange.replySize;
    // The limit counts reply bytes, not output characters: 80 bytes that all need hex give 320
    // characters.
    for (size_t i = 0; i < size && i < 80; i++) {
        unsigned char c = command.reply[i];
        if (c == 0) {
            text += "\\0";
        } else if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
            const char hex[] = "0123456789abcdef";
            text += std::string("\\x") + hex[c >> 4] + hex[c & 15];
        } else {
            text += static_cast<char>(c);
        }
    }
    // The count is the whole reply's size, also when the dots show that only its first 80 bytes
    // are printed.
    return "\"" + text + (size > 80 ? "...\"" : "\"") + " (" + plural(size, "byte") + ")";
}

// How one exchange went, in words; "" when clamd answered.
std::string exchangeFailure(const ClamdExchange& e) {
    // Only clamdAnswered gives an empty text; commandText relies on that to tell an answer from a
    // failure, so each failure needs words of its own.
    switch (e.status) {
    case clamdAnswered: return "";
    case clamdNoSocket: return "no socket there, " + errorText(e.error);
    case clamdRefused: return "connection refused, no clamd listens there";
    case clamdPathTooLong: return "the path is too long for a Unix socket address";
    case clamdBadAddress: return "not a numeric IPv4 or IPv6 address and port";
    case clamdConnectFailed: return "could not connect, " + errorText(e.error);
    case clamdSendFailed: return "the command could not be sent, " + errorText(e.error);
    case clamdReceiveFailed: return "the reply could not be received, " + errorText(e.error);
    case clamdTimedOut:
        return "no whole reply within " + std::to_string(rpcCallTimeoutSeconds) + " s, given up on";
    case clamdReplyTooLong:
        return "more than " + plural(clamdReplyLimit, "byte") + " without a NUL: given up on";
    case clamdHeldBack: return "not asked, held back after an earlier exchange was given up on";
    case clamdUnsupported: return "not asked, this build has no sockets for ClamAV";
    }
    return "unknown";
}

std::string commandText(const ClamdCommandSeen& command) {
    std::string failure = exchangeFailure(command.exchange);
    if (!failure.empty()) return failure;
    return shownReply(command) + " in " + std::to_string(command.exchange.milliseconds) + " ms";
}

// These words go into the JSON report and are also the scanner verdict's keyword, so changing one
// changes what programs reading the report see. Note that a timeout is "noAnswer".
const char* exchangeKeyword(const ClamdExchange& e) {
    switch (e.status) {
    case clamdAnswered: return "answered";
    case clamdNoSocket: return "noSocket";
    case clamdRefused: return "refused";
    case clamdPathTooLong: return "pathTooLong";
    case clamdBadAddress: return "badAddress";
    case clamdConnectFailed: return "connectFailed";
    case clamdSendFailed: return "sendFailed";
    case clamdReceiveFailed: return "receiveFailed";
    case clamdTimedOut: return "noAnswer";
    case clamdReplyTooLong: return "replyTooLong";
    case clamdHeldBack: return "heldBack";
    case clamdUnsupported: return "unsupported";
    }
    return "unknown";
}

const char* onAccessText =
    "clamonacc is not checked: the badge reports clamd, which clamonacc needs to scan";

void commandJson(JsonWriter* json, const char* key, const ClamdCommandSeen& command) {
    // A command that was not asked is null instead of an object, which keeps it apart from one
    // that was asked and failed.
    if (!command.asked) {
        jsonNull(json, key);
        return;
    }
    jsonBeginObject(json, key);
    jsonString(json, "outcome", exchangeKeyword(command.exchange));
    jsonIntegerIf(json, "errno", command.exchange.error != 0, command.exchange.error);
    // Held in a variable because jsonString takes a pointer, which must stay valid during the
    // call. Any bytes received are reported, whatever the outcome, in the escaped form with the
    // byte count.
    const std::string reply = shownReply(command);
    jsonString(json, "reply", command.exchange.replySize ? reply.c_str() : nullptr);
    jsonInteger(json, "milliseconds", command.exchange.milliseconds);
    jsonEnd(json);
}

// Adds its members to the object the caller has open, so the configuration and each database file
// describe their reading under the same names.
void fileReadJson(JsonWriter* json, const PlatformFileRead& read, int opened) {
    jsonBoolean(json, "read", opened);
    jsonString(json, "type", typeText(read.type));
    jsonIntegerIf(json, "errno", read.error != 0, read.error);
    const std::string error = read.error ? errorText(read.error) : "";
    jsonString(json, "error", read.error ? error.c_str() : nullptr);
}

}  // namespace

// The tests run from the configuration to the age, and each return presumes that all tests before
// it passed.
const char* clamavDefinitionsVerdict(const StatusReport* r) {
    const ClamavTrace& c = r->clamav;
    if (!c.configTaken) return "no update time recorded, no usable clamd.conf";
    if (!c.databases.listed) return "no update time recorded, the database folder cannot be listed";
    if (!c.present) return "no update time recorded, no database file with a valid header";
    const DefinitionsTrace& d = c.age;
    if (!d.storedValid) return "stale, the build time has no valid local date";
    if (!d.localValid) return "stale, the local clock is no valid date";
    // Has to come before the test of ageValid: a build time ahead of the clock counts as fresh
    // whatever its age is.
    if (d.inFuture) return "fresh, the build time lies ahead of the local clock";
    if (!d.ageValid) return "stale, the age is beyond what the calendar converts";
    // The decision was taken elsewhere and is only put into words here, so the 46 days in the text
    // must be kept equal to the limit used there.
    return r->decision.fresh ? "fresh, less than 46 days old" : "stale, 46 days old or older";
}

// Sets *keyword on every path, so the pointer must not be null. The order is that of the
// questions: were the definitions fresh enough to ask, is there a socket, did PING get PONG, did
// VERSION name a database.
std::string clamavScannerVerdict(const StatusReport* r, const char** keyword) {
    const ClamavTrace& c = r->clamav;
    if (!r->decision.scannerAsked) {
        *keyword = "notAsked";
        return "not asked, as the definitions are not fresh";
    }
    // Shares its keyword with an exchange that found no socket; only the sentence tells the two
    // apart.
    if (c.endpointProblem != endpointTaken) {
        *keyword = "noSocket";
        return "not running, clamd.conf leads to no socket the badge can ask";
    }
    if (!c.pong) {
        // An exchange can succeed and still not be a PONG. That case needs its own keyword, as
        // exchangeKeyword would call it "answered".
        const ClamdExchange& e = c.ping.exchange;
        *keyword = e.status == clamdAnswered ? "notPong" : exchangeKeyword(e);
        if (e.status == clamdAnswered) return "not running, the reply to PING is not PONG";
        return "not running, PING: " + exchangeFailure(e);
    }
    if (c.enabled) {
        *keyword = "enabled";
        return "running, a database is loaded";
    }
    // Here clamd is alive but not enabled, so either VERSION failed or its reply named no
    // database.
    const ClamdExchange& e = c.version.exchange;
    if (e.status != clamdAnswered) {
        *keyword = exchangeKeyword(e);
        return "running, but VERSION: " + exchangeFailure(e) + "; counts as not enabled";
    }
    *keyword = "noDatabase";
    return "running, but the reply to VERSION names no loaded database: not enabled";
}

void clamavLines(std::string* out, const StatusReport* r) {
    const ClamavTrace& c = r->clamav;
    line(out, "product", "ClamAV");
    line(out, std::string("clamd.conf ") + (c.configPath ? c.configPath : "(none)"), configText(c));
    // Without a usable clamd.conf there is no folder to speak of, and the lines about it are left
    // out.
    if (c.configTaken) {
        line(out, "database folder", std::string(c.config.databaseDirectory) +
                                         (c.config.databaseDirectorySet ? "" : " (the default)"));
        const DatabaseScan& s = c.databases;
        if (!s.listed) {
            line(out, "database folder listing", "could not be listed, " + errorText(s.listError));
        } else {
            // Counts every database file found, though seen holds only the first s.kept of them:
            // 40 files with 32 kept read "40 database files (the first 32 shown)".
            line(out, "database folder listing",
                 plural(static_cast<uint64_t>(s.entries), "name") + ", " +
                     plural(static_cast<uint64_t>(s.files), "database file") +
                     (s.files > s.kept ? " (the first " + std::to_string(s.kept) + " shown)" : ""));
        }
        for (int i = 0; i < s.kept; i++) {
            line(out, std::string("database ") + s.seen[i].name, databaseText(s.seen[i]));
        }
        if (c.config.onAccessIncludePaths) {
            line(out, "on-access scanning",
                 plural(static_cast<uint64_t>(c.config.onAccessIncludePaths), "OnAccessIncludePath line") +
                     "; " + onAccessText);
        }
    }
    // The newest index points at an entry of seen only when present is set, and the dates and the
    // age derive from that entry.
    if (c.present) {
        const DatabaseFileSeen& newest = c.databases.seen[c.databases.newest];
        line(out, "newest build time", std::string(newest.name) + ", as local time " +
                                           dateText(&c.buildTimeLocal, c.age.storedValid));
        line(out, "local clock", dateText(&c.age.localNow, c.age.localValid));
        line(out, "age", ageText(c.age));
    }
    line(out, "definitions", clamavDefinitionsVerdict(r));
    if (r->decision.scannerAsked) {
        line(out, "clamd socket", endpointText(c));
        if (c.ping.asked) line(out, "zPING", commandText(c.ping));
        if (c.version.asked) line(out, "zVERSION", commandText(c.version));
    }
    // clamavScannerVerdict needs a place for its keyword; the line form prints the sentence alone.
    const char* keyword = "";
    line(out, "scanner", clamavScannerVerdict(r, &keyword));
    // Only a timeout leads to this line; an exchange that failed at once does not.
    if (c.ping.exchange.status == clamdTimedOut || c.version.exchange.status == clamdTimedOut) {
        line(out, "as a FastCGI application",
             "the badge's process would now answer \"(Not running here)\" at once, without asking "
             "clamd, for " + std::to_string(hungCallQuietMilliseconds / 1000) + " s");
    }
}

// Unlike clamavLines, which drops the steps that were not reached, this names the same members in
// every report and lets null or a flag say that a step has no value. Every begin call needs its
// jsonEnd, in reverse order.
void clamavJson(JsonWriter* json, const StatusReport* r) {
    const ClamavTrace& c = r->clamav;
    jsonBeginObject(json, "clamav");
    jsonBeginObject(json, "config");
    jsonString(json, "path", c.configPath);
    fileReadJson(json, c.configRead, c.configOpened);
    jsonBoolean(json, "tooLarge", c.configTooLarge);
    jsonBoolean(json, "taken", c.configTaken);
    // The parser's problem counts only when the file was opened, was small enough and was still
    // refused, which is the last failure configText describes.
    jsonString(json, "problem", c.configOpened && !c.configTooLarge && !c.configTaken
                                    ? clamdConfigProblemText(c.config.problem) : nullptr);
    jsonIntegerIf(json, "problemLine", c.config.problemLine != 0, c.config.problemLine);
    // An empty buffer means the setting is absent and is passed as a null pointer, not as an empty
    // string; port 0 marks an absent TCPSocket in the same way.
    jsonString(json, "localSocket", c.config.localSocket[0] ? c.config.localSocket : nullptr);
    jsonIntegerIf(json, "tcpSocket", c.config.tcpPort != 0, c.config.tcpPort);
    jsonString(json, "tcpAddr", c.config.tcpAddr[0] ? c.config.tcpAddr : nullptr);
    jsonString(json, "databaseDirectory", c.configTaken ? c.config.databaseDirectory : nullptr);
    jsonInteger(json, "onAccessIncludePaths", c.config.onAccessIncludePaths);
    jsonEnd(json);
    const DatabaseScan& s = c.databases;
    jsonBoolean(json, "folderListed", s.listed);
    jsonIntegerIf(json, "folderErrno", s.listError != 0, s.listError);
    jsonBeginArray(json, "databases");
    for (int i = 0; i < s.kept; i++) {
        const DatabaseFileSeen& d = s.seen[i];
        // Elements of an array have no key, hence the null name.
        jsonBeginObject(json, nullptr);
        jsonString(json, "name", d.name);
        fileReadJson(json, d.read, d.opened);
        jsonString(json, "header", d.opened ? databaseHeaderProblemText(d.problem) : nullptr);
        // The version and build time may be taken from the header only under this condition, the
        // same one databaseText uses.
        const int valid = d.opened && d.problem == headerValid;
        jsonIntegerIf(json, "version", valid, d.header.version);
        jsonIntegerIf(json, "buildTime", valid, d.header.buildTime);
        jsonEnd(json);
    }
    jsonEnd(json);
    jsonInteger(json, "databaseFiles", s.files);
    jsonIntegerIf(json, "newestBuildTime", c.present, s.newestBuildTime);
    // Built even when the scanner was not asked, so that the string outlives the pointer passed on
    // the next line.
    std::string endpoint = endpointText(c);
    jsonString(json, "socket", r->decision.scannerAsked ? endpoint.c_str() : nullptr);
    commandJson(json, "ping", c.ping);
    commandJson(json, "version", c.version);
    jsonIntegerIf(json, "databaseVersion", c.versionReply.namesDatabase,
                  c.versionReply.databaseVersion);
    jsonEnd(json);
}
