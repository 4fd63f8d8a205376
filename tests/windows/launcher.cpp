// launcher PROGRAM COMMAND_LINE [--iis-cgi BODY_FILE]
// Starts PROGRAM with exactly COMMAND_LINE (so its argv[0] is whatever the
// command line begins with, as a web server may pass it), hands it this
// process's standard streams, waits for it and exits with its exit status.
// Under Wine "wine X.exe" always rewrites argv[0] to the full path, which
// would hide how the badge copes with other forms.
//
// With --iis-cgi the program is started as IIS starts a CGI program:
// standard input, output and error are anonymous pipes, and the bytes of
// BODY_FILE (the request body; an empty file for none) are written to its
// input, which is then closed. What it writes to its output and error is
// passed on to this process's. A program that has not ended after 20 s is
// ended, with exit status 3.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

int runWithOwnStreams(const char* program, std::string commandLine) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    if (!CreateProcessA(program, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &started)) {
        std::fprintf(stderr, "launcher: cannot start %s: %lu\n", program, GetLastError());
        return 2;
    }
    WaitForSingleObject(started.hProcess, INFINITE);
    DWORD status = 2;
    GetExitCodeProcess(started.hProcess, &status);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return static_cast<int>(status);
}

// An anonymous pipe whose end for the child is inheritable and whose end
// for this process is not.
int makePipe(HANDLE* childEnd, HANDLE* ownEnd, bool childReads) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, &inheritable, 1 << 16)) return 0;
    *childEnd = childReads ? read : write;
    *ownEnd = childReads ? write : read;
    SetHandleInformation(*ownEnd, HANDLE_FLAG_INHERIT, 0);
    return 1;
}

// Everything the pipe holds until its writer is gone, passed on to to.
void passOn(HANDLE pipe, HANDLE to) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        DWORD put = 0;
        WriteFile(to, buffer, got, &put, nullptr);
    }
}

int runAsIisCgi(const char* program, std::string commandLine, const char* bodyFile) {
    std::string body;
    if (FILE* file = std::fopen(bodyFile, "rb")) {
        char buffer[4096];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) body.append(buffer, got);
        std::fclose(file);
    } else {
        std::fprintf(stderr, "launcher: cannot read %s\n", bodyFile);
        return 2;
    }
    HANDLE childIn, ownIn, childOut, ownOut, childErr, ownErr;
    if (!makePipe(&childIn, &ownIn, true) || !makePipe(&childOut, &ownOut, false) ||
        !makePipe(&childErr, &ownErr, false)) {
        std::fprintf(stderr, "launcher: no pipes: %lu\n", GetLastError());
        return 2;
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = childErr;
    PROCESS_INFORMATION started{};
    if (!CreateProcessA(program, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &started)) {
        std::fprintf(stderr, "launcher: cannot start %s: %lu\n", program, GetLastError());
        return 2;
    }
    CloseHandle(started.hThread);
    CloseHandle(childIn);
    CloseHandle(childOut);
    CloseHandle(childErr);
    // The body fits in the pipe; then its end, as a web server sends it.
    DWORD written = 0;
    if (!body.empty()) WriteFile(ownIn, body.data(), static_cast<DWORD>(body.size()), &written, nullptr);
    CloseHandle(ownIn);
    // The badge's answer fits in its pipes, so it ends without being read.
    if (WaitForSingleObject(started.hProcess, 20000) != WAIT_OBJECT_0) {
        TerminateProcess(started.hProcess, 3);
        std::fprintf(stderr, "launcher: %s did not end within 20 s\n", program);
        return 3;
    }
    passOn(ownOut, GetStdHandle(STD_OUTPUT_HANDLE));
    passOn(ownErr, GetStdHandle(STD_ERROR_HANDLE));
    DWORD status = 2;
    GetExitCodeProcess(started.hProcess, &status);
    CloseHandle(started.hProcess);
    return static_cast<int>(status);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[3]) == "--iis-cgi") return runAsIisCgi(argv[1], argv[2], argv[4]);
    if (argc != 3) {
        std::fprintf(stderr, "usage: launcher PROGRAM COMMAND_LINE [--iis-cgi BODY_FILE]\n");
        return 2;
    }
    return runWithOwnStreams(argv[1], argv[2]);
}
