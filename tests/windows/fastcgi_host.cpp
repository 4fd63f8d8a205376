// fastcgi_host PROGRAM COMMAND_LINE [--null-streams] [--synchronous-pipe] [--message-pipe]
// Starts PROGRAM as IIS's FastCGI module starts a FastCGI application, then
// acts as the web server. The application gets the server end of a named
// pipe as standard input (inherited; made for overlapped I/O unless
// --synchronous-pipe; a message pipe with --message-pipe), invalid handles as
// standard output and error (none with --null-streams), _FCGI_X_PIPE_ naming
// the pipe and _FCGI_SHUTDOWN_EVENT_ the decimal value of an inherited event
// handle.
//
// Commands, one per line on standard input; each prints one line:
//   request KEEP FILE  sends a responder request (with FCGI_KEEP_CONN when
//                      KEEP is 1) on the open connection, or on a new one;
//                      writes the FCGI_STDOUT bytes to FILE and the
//                      FCGI_STDERR bytes to FILE.err; prints
//                      "answer APP PROTOCOL STDOUT_BYTES STDERR_BYTES MS",
//                      and without KEEP reads on until the application ends
//                      the connection ("answer ... closed")
//   stop-during FILE   sends a request, signals the shutdown event 1 s later,
//                      then reads the answer as "request 0 FILE" does
//   request-messages FILE
//                      on a message pipe: sends a message of no bytes, then
//                      a request with a body of 200,000 bytes as one
//                      message, longer than any read of the application;
//                      reads the answer as "request 0 FILE" does
//   handles            "handles N": the application's open handle count
//                      (-1 when it cannot be had)
//   shutdown           signals the shutdown event and waits up to 30 s:
//                      "exited STATUS" or "running"
//   quit               ends the application if it still runs, and this host
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

HANDLE process = nullptr;
HANDLE shutdownEvent = nullptr;
HANDLE client = INVALID_HANDLE_VALUE;
char pipeName[128];

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::printf("\n");
    std::fflush(stdout);
}

int startApplication(const char* program, const char* commandLine, bool nullStreams,
                     bool synchronousPipe, bool messagePipe) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    std::snprintf(pipeName, sizeof pipeName, "\\\\.\\pipe\\badge-fastcgi-%lu-%lu",
                  GetCurrentProcessId(), GetTickCount());
    const DWORD openMode = PIPE_ACCESS_DUPLEX | (synchronousPipe ? 0 : FILE_FLAG_OVERLAPPED);
    const DWORD pipeMode = messagePipe ? PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE
                                       : PIPE_TYPE_BYTE | PIPE_READMODE_BYTE;
    HANDLE pipe = CreateNamedPipeA(pipeName, openMode, pipeMode | PIPE_WAIT, 1, 65536, 65536, 0,
                                   &inheritable);
    if (pipe == INVALID_HANDLE_VALUE) return 0;
    shutdownEvent = CreateEventA(&inheritable, TRUE, FALSE, nullptr);
    if (!shutdownEvent) return 0;
    char eventText[32];
    std::snprintf(eventText, sizeof eventText, "%llu",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(shutdownEvent)));
    SetEnvironmentVariableA("_FCGI_X_PIPE_", pipeName);
    SetEnvironmentVariableA("_FCGI_SHUTDOWN_EVENT_", eventText);

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = pipe;
    startup.hStdOutput = nullStreams ? nullptr : INVALID_HANDLE_VALUE;
    startup.hStdError = nullStreams ? nullptr : INVALID_HANDLE_VALUE;
    std::string line = commandLine;
    PROCESS_INFORMATION started{};
    if (!CreateProcessA(program, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &started))
        return 0;
    CloseHandle(started.hThread);
    process = started.hProcess;
    // The web server keeps no handle of the server end.
    CloseHandle(pipe);
    return 1;
}

int connectClient() {
    if (client != INVALID_HANDLE_VALUE) return 1;
    const DWORD deadline = GetTickCount() + 20000;
    for (;;) {
        client = CreateFileA(pipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                             nullptr);
        if (client != INVALID_HANDLE_VALUE) return 1;
        if (GetTickCount() > deadline) return 0;
        // Between two connections the application has not listened again yet.
        if (GetLastError() == ERROR_PIPE_BUSY) WaitNamedPipeA(pipeName, 1000);
        else Sleep(10);
    }
}

void closeClient() {
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
    client = INVALID_HANDLE_VALUE;
}

std::string record(int type, int requestId, const std::string& content) {
    std::string r(8, '\0');
    r[0] = 1;
    r[1] = static_cast<char>(type);
    r[2] = static_cast<char>(requestId >> 8);
    r[3] = static_cast<char>(requestId);
    r[4] = static_cast<char>(content.size() >> 8);
    r[5] = static_cast<char>(content.size());
    return r + content;
}

std::string pair(const std::string& name, const std::string& value) {
    std::string p;
    p += static_cast<char>(name.size());
    p += static_cast<char>(value.size());
    p.append(name);
    p.append(value);
    return p;
}

// As IIS sends it: begin, the CGI variables, their end, the body in
// records of at most 65535 bytes, its end.
std::string request(int requestId, bool keep, size_t bodySize = 0) {
    const char begin[8] = {0, 1, static_cast<char>(keep ? 1 : 0), 0, 0, 0, 0, 0};
    const std::string params = pair("GATEWAY_INTERFACE", "CGI/1.1") + pair("REQUEST_METHOD", "GET") +
                               pair("SCRIPT_NAME", "/cgi-bin/badge.exe") +
                               pair("SERVER_SOFTWARE", "Microsoft-IIS/10.0") +
                               pair("REMOTE_ADDR", "127.0.0.1");
    std::string r = record(1, requestId, std::string(begin, 8)) + record(4, requestId, params) +
                    record(4, requestId, "");
    for (size_t sent = 0; sent < bodySize; sent += 65535) {
        const size_t piece = bodySize - sent < 65535 ? bodySize - sent : 65535;
        r += record(5, requestId, std::string(piece, 'b'));
    }
    return r + record(5, requestId, "");
}

int writeAll(const std::string& bytes) {
    DWORD written = 0;
    return WriteFile(client, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

// Exactly count bytes, or 0 at the end of the connection.
int readExactly(char* out, DWORD count) {
    while (count > 0) {
        DWORD got = 0;
        if (!ReadFile(client, out, count, &got, nullptr) || got == 0) return 0;
        out += got;
        count -= got;
    }
    return 1;
}

struct Answer {
    std::string out;
    std::string err;
    uint32_t appStatus = 0;
    int protocolStatus = -1;
};

int readAnswer(Answer* answer) {
    for (;;) {
        unsigned char header[8];
        if (!readExactly(reinterpret_cast<char*>(header), 8)) return 0;
        const DWORD length = (header[4] << 8) | header[5];
        std::string content(length + header[6], '\0');
        if (!content.empty() && !readExactly(content.data(), static_cast<DWORD>(content.size())))
            return 0;
        content.resize(length);
        if (header[1] == 6) answer->out += content;
        if (header[1] == 7) answer->err += content;
        if (header[1] == 3 && length == 8) {
            const auto* b = reinterpret_cast<const unsigned char*>(content.data());
            answer->appStatus = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) |
                                (uint32_t{b[2]} << 8) | b[3];
            answer->protocolStatus = b[4];
            return 1;
        }
    }
}

int writeFile(const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
    return std::fclose(file) == 0 && written == bytes.size();
}

// How a request is sent: as one write, with the shutdown event a second
// after it, or as messages (one of no bytes, then one with a long body).
enum Sending { plainRequest, stopDuringRequest, requestAsMessages };

void serveRequest(bool keep, const std::string& path, Sending sending) {
    static int nextId = 1;
    const int requestId = nextId++ % 60000 + 1;
    LARGE_INTEGER frequency, started, ended;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&started);
    DWORD none = 0;
    const bool sent = connectClient() &&
                      (sending != requestAsMessages || WriteFile(client, "", 0, &none, nullptr)) &&
                      writeAll(request(requestId, keep, sending == requestAsMessages ? 200000 : 0));
    if (!sent) {
        say("failed to send the request (%lu)", GetLastError());
        closeClient();
        return;
    }
    if (sending == stopDuringRequest) {
        Sleep(1000);
        SetEvent(shutdownEvent);
    }
    Answer answer;
    if (!readAnswer(&answer)) {
        say("failed: the connection ended before END_REQUEST");
        closeClient();
        return;
    }
    QueryPerformanceCounter(&ended);
    const double ms = 1000.0 * static_cast<double>(ended.QuadPart - started.QuadPart) /
                      static_cast<double>(frequency.QuadPart);
    if (!writeFile(path, answer.out) || !writeFile(path + ".err", answer.err)) {
        say("failed to write %s", path.c_str());
        return;
    }
    const char* closed = "";
    if (!keep) {
        char extra;
        closed = readExactly(&extra, 1) ? " left open" : " closed";
        closeClient();
    }
    say("answer %lu %d %lu %lu %.3f%s", static_cast<unsigned long>(answer.appStatus),
        answer.protocolStatus, static_cast<unsigned long>(answer.out.size()),
        static_cast<unsigned long>(answer.err.size()), ms, closed);
}

// The application's open handles. GetProcessHandleCount answers 0 under
// Wine, so the system's handle table is counted instead when it does:
// NtQuerySystemInformation's SystemHandleInformation (class 16), one entry
// per handle with its owner's process id.
struct HandleEntry {
    ULONG ownerProcessId;
    UCHAR objectType;
    UCHAR flags;
    USHORT value;
    PVOID object;
    ULONG access;
};
struct HandleTable {
    ULONG count;
    HandleEntry entries[1];
};
using QuerySystemInformation = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);

long handleCount() {
    DWORD count = 0;
    if (GetProcessHandleCount(process, &count) && count > 0) return static_cast<long>(count);
    auto query = reinterpret_cast<QuerySystemInformation>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
    if (!query) return -1;
    const DWORD pid = GetProcessId(process);
    std::string table(1 << 20, '\0');
    for (int attempt = 0; attempt < 6; attempt++) {
        ULONG needed = 0;
        const LONG status = query(16, table.data(), static_cast<ULONG>(table.size()), &needed);
        if (status == 0) {
            const auto* handles = reinterpret_cast<const HandleTable*>(table.data());
            long owned = 0;
            for (ULONG i = 0; i < handles->count; i++)
                if (handles->entries[i].ownerProcessId == pid) owned++;
            return owned;
        }
        table.resize(table.size() * 4);
    }
    return -1;
}

void waitForExit() {
    if (WaitForSingleObject(process, 30000) != WAIT_OBJECT_0) {
        say("running");
        return;
    }
    DWORD status = 0;
    GetExitCodeProcess(process, &status);
    say("exited %lu", status);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: fastcgi_host PROGRAM COMMAND_LINE [--null-streams] "
                             "[--synchronous-pipe] [--message-pipe]\n");
        return 2;
    }
    bool nullStreams = false;
    bool synchronousPipe = false;
    bool messagePipe = false;
    for (int i = 3; i < argc; i++) {
        if (std::strcmp(argv[i], "--null-streams") == 0) nullStreams = true;
        if (std::strcmp(argv[i], "--synchronous-pipe") == 0) synchronousPipe = true;
        if (std::strcmp(argv[i], "--message-pipe") == 0) messagePipe = true;
    }
    if (!startApplication(argv[1], argv[2], nullStreams, synchronousPipe, messagePipe)) {
        say("failed to start %s (%lu)", argv[1], GetLastError());
        return 2;
    }
    say("started");
    char line[1024];
    while (std::fgets(line, sizeof line, stdin)) {
        line[std::strcspn(line, "\r\n")] = '\0';
        char path[900] = "";
        int keep = 0;
        if (std::sscanf(line, "request %d %899s", &keep, path) == 2) {
            serveRequest(keep != 0, path, plainRequest);
        } else if (std::sscanf(line, "request-messages %899s", path) == 1) {
            serveRequest(false, path, requestAsMessages);
        } else if (std::sscanf(line, "stop-during %899s", path) == 1) {
            serveRequest(false, path, stopDuringRequest);
            waitForExit();
        } else if (std::strcmp(line, "handles") == 0) {
            say("handles %ld", handleCount());
        } else if (std::strcmp(line, "close") == 0) {
            closeClient();
            say("closed");
        } else if (std::strcmp(line, "shutdown") == 0) {
            closeClient();
            SetEvent(shutdownEvent);
            waitForExit();
        } else if (std::strcmp(line, "quit") == 0) {
            break;
        } else {
            say("unknown command: %s", line);
        }
    }
    closeClient();
    if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) TerminateProcess(process, 3);
    return 0;
}
