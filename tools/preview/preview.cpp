// preview OUTPUT_DIR
// Renders the five badges the program can answer with, by running the real
// request driver against the fake platform with chosen answers and a fixed
// clock, and writes each GIF (the response minus its CGI header) as
// OUTPUT_DIR/badge-<name>.gif. Fixed answers make the files reproducible;
// the build target badge_previews renders them into docs/.
#include <cstdio>
#include <string>

#include "badge/driver.h"
#include "platform/fake/fake_platform.h"

namespace {

const size_t cgiHeaderLength = 27;

// The host's local clock and the UTC clock the protected badge shows.
const SystemTime localNow{.wYear = 2026, .wMonth = 12, .wDayOfWeek = 3, .wDay = 2,
                          .wHour = 14, .wMinute = 30, .wSecond = 5, .wMilliseconds = 0};
const SystemTime utcNow{.wYear = 2026, .wMonth = 12, .wDayOfWeek = 3, .wDay = 2,
                        .wHour = 13, .wMinute = 30, .wSecond = 5, .wMilliseconds = 0};
// Definitions updated 27 days before, or 90 days before (stale).
const SystemTime recentUpdate{.wYear = 2026, .wMonth = 11, .wDayOfWeek = 4, .wDay = 5,
                              .wHour = 19, .wMinute = 8, .wSecond = 15, .wMilliseconds = 0};
const SystemTime staleUpdate{.wYear = 2026, .wMonth = 9, .wDayOfWeek = 4, .wDay = 3,
                             .wHour = 8, .wMinute = 15, .wSecond = 0, .wMilliseconds = 0};

// Reply of the scanner service to "is scanning enabled": 1 means yes.
const int32_t scanningEnabled = 1;
const int32_t scanningDisabled = 0;
// The binding to the scanner service cannot be made: the service is down.
const long serviceUnavailable = 1722;

void protectedHost() {
    fakeRecordUpdate(recentUpdate);
    fakePlatform.reply = scanningEnabled;
}

void notInstalledHost() {}

void staleHost() { fakeRecordUpdate(staleUpdate); }

void stoppedScannerHost() {
    fakeRecordUpdate(recentUpdate);
    fakePlatform.bindingStatus = serviceUnavailable;
}

void disabledScannerHost() {
    fakeRecordUpdate(recentUpdate);
    fakePlatform.reply = scanningDisabled;
}

struct Preview {
    const char* fileName;
    void (*setUpHost)();
};

const Preview previews[] = {
    {"badge-protected.gif", protectedHost},
    {"badge-not-installed.gif", notInstalledHost},
    {"badge-update-now.gif", staleHost},
    {"badge-not-running.gif", stoppedScannerHost},
    {"badge-not-enabled.gif", disabledScannerHost},
};

int writeFile(const std::string& path, const char* bytes, size_t count) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    size_t written = std::fwrite(bytes, 1, count, file);
    int closed = std::fclose(file);
    return written == count && closed == 0;
}

int renderPreview(const std::string& directory, const Preview& preview) {
    resetFakePlatform();
    fakePlatform.localTime = localNow;
    fakePlatform.utcTime = utcNow;
    preview.setUpHost();
    char programName[] = "/usr/lib/cgi-bin/badge";
    char* argv[] = {programName, nullptr};
    // The driver releases its frames after each badge; a template that
    // failed to decode would leave its frames behind, which is why the tool
    // links tests/support/frames_live_on.cpp.
    int status = badgeMain(1, argv);
    if (status != 0 || fakePlatform.standardOutput.size() <= cgiHeaderLength) {
        std::fprintf(stderr, "preview: %s: no badge (%s)\n", preview.fileName,
                     fakePlatform.standardError.c_str());
        return 0;
    }
    const std::string& response = fakePlatform.standardOutput;
    std::string path = directory + "/" + preview.fileName;
    if (!writeFile(path, response.data() + cgiHeaderLength, response.size() - cgiHeaderLength)) {
        std::fprintf(stderr, "preview: cannot write %s\n", path.c_str());
        return 0;
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: preview OUTPUT_DIR\n");
        return 2;
    }
    for (const Preview& preview : previews) {
        if (!renderPreview(argv[1], preview)) return 1;
    }
    return 0;
}
