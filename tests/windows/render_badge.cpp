// render_badge ROW YEAR MONTH HHMMSS
// The native build's answer for given host answers: runs the real request
// driver on the fake platform so that it picks badge ROW (1 protected, 2 not
// installed, 3 update now, 4 not running, 5 not enabled), with definitions
// recorded in YEAR/MONTH and the UTC clock at HHMMSS, and writes the whole
// response (header and GIF) to standard output. The Windows tests compare
// the Windows programs' responses with it byte for byte.
#include <cstdio>
#include <cstdlib>

#include "badge/driver.h"
#include "platform/fake/fake_platform.h"
#include "platform/win32_status.h"

namespace {

int setUpHost(int row, uint16_t year, uint16_t month, long clock) {
    const SystemTime stored{.wYear = year, .wMonth = month, .wDay = 1, .wHour = 12};
    fakePlatform.localTime = stored;
    fakePlatform.utcTime = {.wYear = year,
                            .wMonth = month,
                            .wDay = 1,
                            .wHour = static_cast<uint16_t>(clock / 10000),
                            .wMinute = static_cast<uint16_t>(clock / 100 % 100),
                            .wSecond = static_cast<uint16_t>(clock % 100)};
    switch (row) {
    case 1: fakeRecordUpdate(stored); fakePlatform.reply = 1; break;
    case 2: break;
    case 3:
        fakeRecordUpdate(stored);
        fakePlatform.localTime.wYear = static_cast<uint16_t>(year + 1);
        break;
    case 4: fakeRecordUpdate(stored); fakePlatform.bindingStatus = rpcServerUnavailable; break;
    case 5: fakeRecordUpdate(stored); fakePlatform.reply = 0; break;
    default: return 0;
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: render_badge ROW YEAR MONTH HHMMSS\n");
        return 2;
    }
    resetFakePlatform();
    long clock = std::strtol(argv[4], nullptr, 10);
    if (!setUpHost(std::atoi(argv[1]), static_cast<uint16_t>(std::atoi(argv[2])),
                   static_cast<uint16_t>(std::atoi(argv[3])), clock)) {
        std::fprintf(stderr, "render_badge: ROW is 1 to 5\n");
        return 2;
    }
    char programName[] = "badge.exe";
    char* programArgv[] = {programName, nullptr};
    int status = badgeMain(1, programArgv);
    const std::string& out = fakePlatform.standardOutput;
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fputs(fakePlatform.standardError.c_str(), stderr);
    return status;
}
