// Starts a program many times as a web server would (no arguments beyond its
// name, standard output into a pipe that is drained), and prints the median
// wall time per run in microseconds and the largest peak resident size.
// Usage: process_timer RUNS PROGRAM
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

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: process_timer RUNS PROGRAM\n");
        return 2;
    }
    int runs = std::atoi(argv[1]);
    std::vector<double> micros;
    long peakKilobytes = 0;
    for (int i = 0; i < runs; i++) {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) return 1;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        timespec start, end;
        clock_gettime(CLOCK_MONOTONIC, &start);
        pid_t child;
        char* childArgv[] = {argv[2], nullptr};
        if (posix_spawn(&child, argv[2], &actions, nullptr, childArgv, environ) != 0) return 1;
        close(pipeEnds[1]);
        char buffer[65536];
        while (read(pipeEnds[0], buffer, sizeof buffer) > 0) {
        }
        close(pipeEnds[0]);
        int status = 0;
        rusage usage{};
        wait4(child, &status, 0, &usage);
        clock_gettime(CLOCK_MONOTONIC, &end);
        posix_spawn_file_actions_destroy(&actions);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "%s failed\n", argv[2]);
            return 1;
        }
        micros.push_back((end.tv_sec - start.tv_sec) * 1e6 + (end.tv_nsec - start.tv_nsec) / 1e3);
        peakKilobytes = std::max(peakKilobytes, usage.ru_maxrss);
    }
    std::sort(micros.begin(), micros.end());
    std::printf("%.1f %ld\n", micros[micros.size() / 2], peakKilobytes);
    return 0;
}
