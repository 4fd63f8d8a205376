// The fake's ClamAV: files, folders and FIFOs from fakePlatform, clamd's
// answers by command, local time as UTC plus a set offset.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/calendar.h"
#include "platform/fake/fake_platform.h"

namespace {

// Only its address matters: it is the one folder handle given out, and the value is never read.
char folderToken;

const std::string* fileAt(const std::string& path) {
    for (const auto& file : fakePlatform.clamavFiles) {
        if (file.first == path) return &file.second;
    }
    return nullptr;
}

int listed(const std::vector<std::string>& paths, const std::string& path) {
    for (const auto& entry : paths) {
        if (entry == path) return 1;
    }
    return 0;
}

// "/etc/clamav/clamd.conf" gives "/etc/clamav"; a path directly below the root, or without a
// slash, gives "/".
std::string parentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Only direct children count, and only their last part is listed: "/var/lib/clamav/daily.cvd" adds
// "daily.cvd" to "/var/lib/clamav" and nothing to "/var/lib".
void addChildrenOf(const std::string& folder, const std::string& path) {
    if (parentOf(path) == folder) fakePlatform.folderNames.push_back(path.substr(path.rfind('/') + 1));
}

}  // namespace

PlatformProduct platformProduct() { return fakePlatform.product; }

const char* platformClamdConfigPath() { return fakePlatform.clamdConfigPath.c_str(); }

int platformReadFileStart(const char* path, uint8_t* buffer, size_t capacity,
                          PlatformFileRead* result) {
    *result = PlatformFileRead{};
    // Recorded before the lookup, so a test also sees the paths that were not found.
    fakePlatform.pathsRead.push_back(path);
    // Folders are looked up first, then FIFOs, then files; a path entered in more than one list
    // takes the first kind. Neither a folder nor a FIFO touches the buffer.
    if (listed(fakePlatform.clamavFolders, path)) {
        result->type = fileTypeDirectory;
        return 0;
    }
    if (listed(fakePlatform.clamavFifos, path)) {
        result->type = fileTypeFifo;
        return 0;
    }
    const std::string* bytes = fileAt(path);
    if (!bytes) {
        result->error = ENOENT;
        return 0;
    }
    result->type = fileTypeRegular;
    result->fileSize = bytes->size();
    // fileSize stays the full size while bytesRead stops at capacity: a file of 516 bytes read
    // into 512 reports 516 and 512.
    result->bytesRead = bytes->size() < capacity ? bytes->size() : capacity;
    std::memcpy(buffer, bytes->data(), result->bytesRead);
    return 1;
}

PlatformHandle platformOpenFolder(const char* path, int* error) {
    fakePlatform.foldersListed.push_back(path);
    if (!listed(fakePlatform.clamavFolders, path)) {
        *error = fileAt(path) || listed(fakePlatform.clamavFifos, path) ? ENOTDIR : ENOENT;
        return nullptr;
    }
    *error = 0;
    // The names are gathered once, here, so files added later do not appear in a listing under
    // way. There is one listing state for the whole fake: opening another folder replaces the
    // earlier listing, though both handles compare equal.
    fakePlatform.folderNames.clear();
    for (const auto& file : fakePlatform.clamavFiles) addChildrenOf(path, file.first);
    for (const auto& fifo : fakePlatform.clamavFifos) addChildrenOf(path, fifo);
    for (const auto& folder : fakePlatform.clamavFolders) addChildrenOf(path, folder);
    fakePlatform.folderNext = 0;
    fakePlatform.folderOpen = true;
    fakePlatform.folderPath = path;
    return &folderToken;
}

int platformNextFolderName(PlatformHandle folder, char* name, size_t capacity) {
    // A handle is good only while the folder is open; use after closing is counted for the test to
    // check and yields no name.
    if (folder != &folderToken || !fakePlatform.folderOpen) {
        fakePlatform.invalidHandleUses++;
        return 0;
    }
    while (fakePlatform.folderNext < fakePlatform.folderNames.size()) {
        const std::string& next = fakePlatform.folderNames[fakePlatform.folderNext++];
        // A name that does not fit with its NUL is passed over, not cut, and the listing goes on:
        // "daily.cvd" needs a capacity of 10.
        if (next.size() >= capacity) continue;
        std::memcpy(name, next.c_str(), next.size() + 1);
        return 1;
    }
    return 0;
}

int platformReadFolderFileStart(PlatformHandle folder, const char* name, uint8_t* buffer,
                                size_t capacity, PlatformFileRead* result) {
    if (folder != &folderToken || !fakePlatform.folderOpen) {
        fakePlatform.invalidHandleUses++;
        *result = PlatformFileRead{};
        return 0;
    }
    // The name is resolved against the folder opened last, and the read lands in pathsRead like
    // any other.
    return platformReadFileStart((fakePlatform.folderPath + "/" + name).c_str(), buffer, capacity,
                                 result);
}

void platformCloseFolder(PlatformHandle folder) {
    if (folder != &folderToken || !fakePlatform.folderOpen) {
        fakePlatform.invalidHandleUses++;
        return;
    }
    fakePlatform.folderOpen = false;
}

void platformClamdExchange(const ClamdEndpoint* endpoint, const uint8_t* request,
                           size_t requestSize, uint8_t* reply, size_t capacity,
                           ClamdExchange* result) {
    *result = ClamdExchange{};
    std::string asked(reinterpret_cast<const char*>(request), requestSize);
    fakePlatform.clamdRequests.push_back(asked);
    fakePlatform.lastEndpoint = *endpoint;
    // A request that matches neither command below keeps this answer, a connection reset while
    // receiving.
    FakePlatform::ClamdAnswer answer{clamdReceiveFailed, ECONNRESET, ""};
    // The explicit lengths take in the literal's closing NUL, so a command sent without its
    // terminator does not match.
    if (asked == std::string("zPING", 6)) answer = fakePlatform.pingAnswer;
    if (asked == std::string("zVERSION", 9)) answer = fakePlatform.versionAnswer;
    result->status = answer.status;
    result->error = answer.error;
    // Without an answer the reply buffer is left untouched and replySize stays 0.
    if (answer.status != clamdAnswered) return;
    // As the socket: up to and with the first NUL, as much as fits.
    size_t end = answer.reply.find('\0');
    // The NUL is counted in: "PONG" with its NUL gives 5. A reply without one is taken whole.
    size_t length = end == std::string::npos ? answer.reply.size() : end + 1;
    // The part that fits is still copied, and replySize is then the capacity; only the status
    // tells that the reply was cut.
    if (length > capacity) {
        length = capacity;
        result->status = clamdReplyTooLong;
    }
    std::memcpy(reply, answer.reply.data(), length);
    result->replySize = length;
}

// Asked together: each answers as alone, in the order given.
void platformClamdExchangeAll(const ClamdEndpoint* endpoint, PlatformClamdAsk* asks, int count) {
    for (int i = 0; i < count; i++) {
        platformClamdExchange(endpoint, asks[i].request, asks[i].requestSize, asks[i].reply,
                              asks[i].capacity, asks[i].result);
    }
}

int platformUnixTimeToLocalTime(int64_t seconds, SystemTime* local) {
    const int64_t secondsFrom1601To1970 = 11644473600;
    int64_t since1601 = seconds + secondsFrom1601To1970 + fakePlatform.localOffsetMinutes * 60;
    // The upper bound keeps the tick count within 63 bits, which the multiplication needs and
    // fileTimeToCalendar demands. With an offset of 60, second 0 becomes 11644477200 and reads as
    // 01:00 on 1970-01-01.
    if (since1601 < 0 || since1601 > INT64_MAX / 10000000) return 0;
    uint64_t ticks = static_cast<uint64_t>(since1601) * 10000000u;
    FileTime fileTime{static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
    return fileTimeToCalendar(&fileTime, local);
}

std::string fakeDatabaseHeader(int64_t buildTime, int version) {
    // The second field as sigtool writes it, "10 Nov 2026 12-00 +0000" (UTC).
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const int64_t from1601 = 11644473600;
    SystemTime built{};
    // Below this limit the ticks stay under 2^63, about 9.12e18 at most. Outside the range built
    // stays all zero, while the last field still carries buildTime as given.
    if (buildTime >= 0 && buildTime < 900000000000LL) {
        uint64_t ticks = static_cast<uint64_t>(buildTime + from1601) * 10000000u;
        FileTime fileTime{static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
        fileTimeToCalendar(&fileTime, &built);
    }
    // A zeroed record has month 0, which would index before the table; it is written as "00 Jan
    // 0000 00-00" instead.
    const int month = built.wMonth >= 1 && built.wMonth <= 12 ? built.wMonth - 1 : 0;
    // 512 characters and the NUL: snprintf can never write more than the header holds.
    char text[513];
    std::snprintf(text, sizeof text,
                  "ClamAV-VDB:%02u %s %04u %02u-%02u +0000:%d:1:216:8b03647724758fdb0715239dd23a7bbd:X:"
                  "builder:%lld",
                  static_cast<unsigned>(built.wDay), months[month],
                  static_cast<unsigned>(built.wYear % 10000), static_cast<unsigned>(built.wHour),
                  static_cast<unsigned>(built.wMinute), version,
                  static_cast<long long>(buildTime));
    std::string header(text);
    // Spaces fill the header up to exactly 512 bytes, so what a caller appends begins at offset
    // 512.
    header.resize(512, ' ');
    return header;
}

void fakeAddClamavFile(const std::string& path, const std::string& bytes) {
    // Only the immediate parent is added; folders further up stay unknown unless a test lists
    // them. A replaced file keeps its place in the list, and so in folder listings.
    std::string folder = parentOf(path);
    if (!listed(fakePlatform.clamavFolders, folder)) fakePlatform.clamavFolders.push_back(folder);
    for (auto& file : fakePlatform.clamavFiles) {
        if (file.first == path) {
            file.second = bytes;
            return;
        }
    }
    fakePlatform.clamavFiles.emplace_back(path, bytes);
}

void fakeInstallClamav(int64_t buildTime) {
    fakePlatform.product = productClamav;
    fakeAddClamavFile("/etc/clamav/clamd.conf",
                      "LocalSocket /run/clamav/clamd.ctl\nDatabaseDirectory /var/lib/clamav\n");
    // 512 header bytes and 4 more, 516 in all. The version 27400 must agree with the one in
    // versionAnswer below.
    fakeAddClamavFile("/var/lib/clamav/daily.cvd", fakeDatabaseHeader(buildTime, 27400) + "body");
    // The lengths 5 and 44 include the closing NUL, at which the exchange ends a reply. The date
    // in the version text is fixed and does not follow buildTime.
    fakePlatform.pingAnswer = {clamdAnswered, 0, std::string("PONG", 5)};
    fakePlatform.versionAnswer = {clamdAnswered, 0,
                                  std::string("ClamAV 1.4.6/27400/Tue Nov 10 12:00:00 2026", 44)};
}
