// Starts programs many times as a web server would (no arguments beyond the
// name, standard output into a pipe that this process drains), the programs
// taking turns run after run so that they share every drift of the machine.
// The order of the turns is shuffled every round (with a fixed seed): a
// program's place in the round changes its time (the one after a large
// program runs slower), so no program keeps one place.
// Prints one line per program: the median wall time per run in
// microseconds, the median minor page faults and the largest peak resident
// size in KB. Then one line "start KB": what a child holds before it starts
// its program (see peakKilobytes).
// Usage: process_timer RUNS PROGRAM...
#include <fcntl.h>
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
    static char buffer[65536];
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
    return 1;
}

// The peak resident size of one run of program, in KB, from the child's own
// rusage (wait4); 0 when it could not be started or failed. The kernel counts
// into a child's peak the memory it held before it started its program too:
// posix_spawn's child shares this process's memory until then, so its peak
// would be this process's. A fork()ed child holds only copies of this
// process's written pages (a few dozen KB: this process is linked statically
// and keeps its data small), less than any program measured here, so the
// peak is the program's own. The timed runs keep posix_spawn, the cheaper
// start that a web server would use.
long peakKilobytes(char* program) {
    pid_t child = fork();
    if (child < 0) return 0;
    if (child == 0) {
        int devNull = open("/dev/null", O_WRONLY);
        if (devNull < 0 || dup2(devNull, 1) < 0) _exit(127);
        char* childArgv[] = {program, nullptr};
        execve(program, childArgv, environ);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) return 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
    return usage.ru_maxrss;
}

// What a fork()ed child holds before it starts a program: the least peak
// that peakKilobytes can report.
long startKilobytes() {
    pid_t child = fork();
    if (child < 0) return 0;
    if (child == 0) _exit(0);
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) return 0;
    return usage.ru_maxrss;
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
        }
    }
    // The peaks in runs of their own, a few per program.
    for (int i = 0; i < 5; i++) {
        for (int p = 0; p < programs; p++) {
            long kilobytes = peakKilobytes(argv[2 + p]);
            if (kilobytes == 0) {
                std::fprintf(stderr, "%s failed\n", argv[2 + p]);
                return 1;
            }
            peak[p] = std::max(peak[p], kilobytes);
        }
    }
    for (int p = 0; p < programs; p++) {
        std::printf("%.1f %ld %ld\n", median(micros[p]), median(faults[p]), peak[p]);
    }
    std::printf("start %ld\n", startKilobytes());
    return 0;
}
