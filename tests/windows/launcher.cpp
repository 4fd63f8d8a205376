// launcher PROGRAM COMMAND_LINE
// Starts PROGRAM with exactly COMMAND_LINE (so its argv[0] is whatever the
// command line begins with, as a web server may pass it), hands it this
// process's standard streams, waits for it and exits with its exit status.
// Under Wine "wine X.exe" always rewrites argv[0] to the full path, which
// would hide how the badge copes with other forms.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: launcher PROGRAM COMMAND_LINE\n");
        return 2;
    }
    std::string commandLine = argv[2];  // CreateProcessA may write into it
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    if (!CreateProcessA(argv[1], commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &started)) {
        std::fprintf(stderr, "launcher: cannot start %s: %lu\n", argv[1], GetLastError());
        return 2;
    }
    WaitForSingleObject(started.hProcess, INFINITE);
    DWORD status = 2;
    GetExitCodeProcess(started.hProcess, &status);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return static_cast<int>(status);
}
