// Starts programs many times as a web server would (no arguments beyond the
// name, standard output into a pipe that this process drains), the programs
// taking turns run after run so that they share every drift of the machine.
// The order of the turns is shuffled every round (with a fixed seed): a
// program's place in the round changes its time (the one after a large
// program runs slower), so no program keeps one place.
// Prints one line per program: the median wall time per run in
// microseconds, the median minor page faults and the largest peak resident
// size in KB.
// Usage: process_timer RUNS PROGRAM...
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace {

struct Sample {
    double micros;
    long minorFaults;
    long peakKilobytes;
};

// One run of program; 0 when it could not be started or failed.
int runOnce(char* program, Sample* sample) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t child;
    char* childArgv[] = {program, nullptr};
    int spawned = posix_spawn(&child, program, &actions, nullptr, childArgv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        return 0;
    }
    char buffer[65536];
    while (read(pipeEnds[0], buffer, sizeof buffer) > 0) {
    }
    close(pipeEnds[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
    sample->micros = (end.tv_sec - start.tv_sec) * 1e6 + (end.tv_nsec - start.tv_nsec) / 1e3;
    sample->minorFaults = usage.ru_minflt;
    sample->peakKilobytes = usage.ru_maxrss;
    return 1;
}

template <typename T>
T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: process_timer RUNS PROGRAM...\n");
        return 2;
    }
    int runs = std::atoi(argv[1]);
    int programs = argc - 2;
    if (runs < 1) return 2;
    std::vector<std::vector<double>> micros(programs);
    std::vector<std::vector<long>> faults(programs);
    std::vector<long> peak(programs, 0);
    std::vector<int> order(programs);
    for (int p = 0; p < programs; p++) order[p] = p;
    unsigned seed = 12345;
    for (int i = 0; i < runs; i++) {
        for (int k = programs - 1; k > 0; k--) {
            seed = seed * 1103515245u + 12345u;
            std::swap(order[k], order[(seed >> 16) % static_cast<unsigned>(k + 1)]);
        }
        for (int p : order) {
            Sample sample{};
            if (!runOnce(argv[2 + p], &sample)) {
                std::fprintf(stderr, "%s failed\n", argv[2 + p]);
                return 1;
            }
            micros[p].push_back(sample.micros);
            faults[p].push_back(sample.minorFaults);
            peak[p] = std::max(peak[p], sample.peakKilobytes);
        }
    }
    for (int p = 0; p < programs; p++) {
        std::printf("%.1f %ld %ld\n", median(micros[p]), median(faults[p]), peak[p]);
    }
    return 0;
}
