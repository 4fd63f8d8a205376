// The ClamAV probe's cost per request against its floor: two bare PING
// round trips on the same clamd socket (connect, zPING, PONG, close, twice:
// what any client asking clamd "running?" and "enabled?" pays). The probe
// is the badge's own probeAndDecide on the POSIX platform: clamd.conf
// read and parsed, the database folder listed and each header read, the
// age judged, then zPING and zVERSION. The two are interleaved in rounds,
// and the medians of the rounds are compared.
//
// Usage: clamav_probe_bench CLAMD_CONF SOCKET [ROUNDS] [PER_ROUND]
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "badge/decision.h"

namespace {

using Clock = std::chrono::steady_clock;

// One bare round trip of command (its NUL sent too): 1 when a reply
// ending in a NUL came back that begins with expected.
int bareRoundTrip(const char* path, const char* command, const char* expected) {
    int descriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    int pong = 0;
    if (connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(descriptor, command, std::strlen(command) + 1, MSG_NOSIGNAL) ==
            static_cast<ssize_t>(std::strlen(command) + 1)) {
        char reply[128];
        size_t got = 0;
        while (got < sizeof reply) {
            ssize_t n = recv(descriptor, reply + got, sizeof reply - got, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
            if (std::memchr(reply, 0, got)) break;
        }
        pong = got > 0 && reply[got - 1] == 0 && std::strncmp(reply, expected, std::strlen(expected)) == 0;
    }
    close(descriptor);
    return pong;
}

int barePing(const char* path) { return bareRoundTrip(path, "zPING", "PONG"); }

// What the probe asks of clamd, without its files: one PING, one VERSION.
int barePingAndVersion(const char* path) {
    return barePing(path) && bareRoundTrip(path, "zVERSION", "ClamAV ");
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s CLAMD_CONF SOCKET [ROUNDS] [PER_ROUND]\n", argv[0]);
        return 2;
    }
    setenv("BADGE_CLAMD_CONF", argv[1], 1);
    const char* socketPath = argv[2];
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 30;
    const int perRound = argc > 4 ? std::atoi(argv[4]) : 200;

    BadgeDecision decision;
    probeAndDecide(&decision, nullptr, nullptr, nullptr);
    if (decision.choice.text || !barePing(socketPath) || !barePing(socketPath)) {
        std::fprintf(stderr, "clamd does not answer as a protected host: %s\n",
                     decision.choice.text ? decision.choice.text : "no PONG");
        return 1;
    }
    std::vector<double> times[3];
    for (int round = 0; round < rounds; round++) {
        // The three take turns, starting with another each round, so that
        // none always meets a warm clamd.
        for (int turn = 0; turn < 3; turn++) {
            const int which = (round + turn) % 3;
            auto started = Clock::now();
            for (int i = 0; i < perRound; i++) {
                if (which == 0) {
                    probeAndDecide(&decision, nullptr, nullptr, nullptr);
                    if (decision.choice.text) return 1;
                } else if (which == 1) {
                    if (!barePing(socketPath) || !barePing(socketPath)) return 1;
                } else if (!barePingAndVersion(socketPath)) {
                    return 1;
                }
            }
            double micros = std::chrono::duration<double, std::micro>(Clock::now() - started).count() / perRound;
            times[which].push_back(micros);
        }
    }
    const double probe = median(times[0]), pings = median(times[1]), asked = median(times[2]);
    std::printf("probe (conf, folder, headers, zPING, zVERSION): %.1f us per request\n", probe);
    std::printf("two bare PING round trips:                      %.1f us\n", pings);
    std::printf("bare zPING and zVERSION (no files):             %.1f us\n", asked);
    std::printf("ratio to two PINGs: %.3f (goal: at most 1.2); to PING and VERSION: %.3f\n",
                probe / pings, probe / asked);
    return 0;
}
