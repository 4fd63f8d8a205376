// The FastCGI listener on Windows, as IIS's FastCGI module starts an
// application: standard input is the server end of a named pipe (the pipe's
// name is in _FCGI_X_PIPE_, but the handle is all that is needed), standard
// output and error are not given. The web server connects to the pipe for
// each connection; the application waits for it with ConnectNamedPipe and
// ends it with FlushFileBuffers and DisconnectNamedPipe. The web server's
// stop request is an inherited event whose handle _FCGI_SHUTDOWN_EVENT_
// gives as a decimal number.
//
// Every pipe call goes through an OVERLAPPED structure and waits for its
// end: a pipe made for overlapped I/O requires one, and one made without
// completes the call at once.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/windows/fastcgi_stop.h"

namespace {

HANDLE listener = INVALID_HANDLE_VALUE;
// The one connection, on the listener's pipe, is open.
int connected = 0;
// Signalled by each pipe call's end.
HANDLE callDone = nullptr;

// The stop request: when it comes while no answer is under way, the watching
// thread ends the process; during an answer it is noted, and the answer's
// end stops the process.
CRITICAL_SECTION stopLock;
int answering = 0;
int stopRequested = 0;
// Set with stopRequested, for a scanner call under way (see fastcgi_stop.h):
// the web server's event may reset itself when waited on, this one stays set.
HANDLE stopNoted = nullptr;

int notGiven(HANDLE handle) { return handle == nullptr || handle == INVALID_HANDLE_VALUE; }

// The event handle of _FCGI_SHUTDOWN_EVENT_: decimal digits only, at most
// what a handle holds; none otherwise.
HANDLE shutdownEvent() {
    char text[32];
    const DWORD length = GetEnvironmentVariableA("_FCGI_SHUTDOWN_EVENT_", text, sizeof text);
    if (length == 0 || length >= sizeof text) return nullptr;
    uintptr_t value = 0;
    for (DWORD i = 0; i < length; i++) {
        if (text[i] < '0' || text[i] > '9') return nullptr;
        const uintptr_t digit = static_cast<uintptr_t>(text[i] - '0');
        // Checked before the step, so that no number wraps into a handle.
        if (value > (UINTPTR_MAX - digit) / 10) return nullptr;
        value = value * 10 + digit;
    }
    if (value == 0) return nullptr;
    return reinterpret_cast<HANDLE>(value);
}

DWORD WINAPI watchForStop(void* event) {
    if (WaitForSingleObject(static_cast<HANDLE>(event), INFINITE) != WAIT_OBJECT_0) return 0;
    EnterCriticalSection(&stopLock);
    stopRequested = 1;
    if (!answering) ExitProcess(0);
    if (stopNoted) SetEvent(stopNoted);
    LeaveCriticalSection(&stopLock);
    return 0;
}

// Waits for the end of a call on pipe that returned ok; its byte count, or
// -1 when it failed (with GetLastError set).
int64_t finishCall(HANDLE pipe, BOOL ok, OVERLAPPED* overlapped, DWORD immediate) {
    if (ok) return immediate;
    // A read of part of a longer message fails with ERROR_MORE_DATA at once
    // or at its end; its byte count is then in the OVERLAPPED structure
    // either way, not necessarily in immediate.
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING && error != ERROR_MORE_DATA) return -1;
    DWORD transferred = 0;
    if (GetOverlappedResult(pipe, overlapped, &transferred, TRUE)) return transferred;
    // A message longer than the buffer: the rest comes with the next read.
    if (GetLastError() == ERROR_MORE_DATA) return transferred;
    return -1;
}

OVERLAPPED freshOverlapped() {
    OVERLAPPED overlapped{};
    overlapped.hEvent = callDone;
    return overlapped;
}

}  // namespace

HANDLE fastcgiStopNoted() { return stopNoted; }

int platformFastcgiListenerGiven() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (notGiven(in) || !notGiven(GetStdHandle(STD_OUTPUT_HANDLE)) ||
        !notGiven(GetStdHandle(STD_ERROR_HANDLE)))
        return 0;
    if (GetFileType(in) != FILE_TYPE_PIPE) return 0;
    DWORD flags = 0;
    if (!GetNamedPipeInfo(in, &flags, nullptr, nullptr, nullptr)) return 0;
    return (flags & PIPE_SERVER_END) != 0;
}

void platformFastcgiStart() {
    listener = GetStdHandle(STD_INPUT_HANDLE);
    callDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    InitializeCriticalSection(&stopLock);
    HANDLE event = shutdownEvent();
    if (event) {
        stopNoted = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        HANDLE watcher = CreateThread(nullptr, 0, watchForStop, event, 0, nullptr);
        if (watcher) CloseHandle(watcher);
    }
}

int platformFastcgiConnectionLimit() { return 1; }

// The one connection: while it is open, its bytes are read (the reads wait
// for them); otherwise the web server's next connection is waited for.
int platformFastcgiWait(int* place, PlatformHandle* connection) {
    if (!callDone) return platformFastcgiGone;
    *place = 0;
    *connection = listener;
    if (connected) return platformFastcgiInput;
    for (;;) {
        OVERLAPPED overlapped = freshOverlapped();
        const BOOL ok = ConnectNamedPipe(listener, &overlapped);
        if (finishCall(listener, ok, &overlapped, 0) >= 0 || GetLastError() == ERROR_PIPE_CONNECTED)
            break;
        // The web server connected and went away before the pipe was
        // waited on: that connection is over, the next one is waited for.
        if (GetLastError() != ERROR_NO_DATA) return platformFastcgiGone;
        DisconnectNamedPipe(listener);
    }
    connected = 1;
    return platformFastcgiConnected;
}

// One pipe, no other connection to make room for: no time limit either.
void platformFastcgiConnectionWaits(int, int, int) {}

size_t platformFastcgiRead(PlatformHandle connection, uint8_t* buffer, size_t capacity) {
    const DWORD asked = capacity < (DWORD{1} << 30) ? static_cast<DWORD>(capacity) : DWORD{1} << 30;
    for (;;) {
        OVERLAPPED overlapped = freshOverlapped();
        DWORD got = 0;
        const BOOL ok = ReadFile(connection, buffer, asked, &got, &overlapped);
        const int64_t read = finishCall(connection, ok, &overlapped, got);
        if (read < 0) return 0;
        // A message of no bytes is no end of the connection: read on.
        if (read > 0 || asked == 0) return static_cast<size_t>(read);
    }
}

namespace {

// One WriteFile per answer, as the records are gathered here: the runs of
// one send are copied into this block, which grows to the longest answer.
uint8_t* gathered = nullptr;
size_t gatheredRoom = 0;

int writeAll(HANDLE connection, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        const DWORD piece = count < (DWORD{1} << 30) ? static_cast<DWORD>(count) : DWORD{1} << 30;
        OVERLAPPED overlapped = freshOverlapped();
        DWORD put = 0;
        const BOOL ok = WriteFile(connection, bytes, piece, &put, &overlapped);
        const int64_t written = finishCall(connection, ok, &overlapped, put);
        if (written <= 0) return 0;
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return 1;
}

}  // namespace

// The whole of it, waiting as WriteFile waits: one pipe, nobody else to serve.
size_t platformFastcgiSend(PlatformHandle connection, const PlatformBytes* runs, int count) {
    size_t total = 0;
    for (int k = 0; k < count; k++) total += runs[k].size;
    if (total > gatheredRoom) {
        uint8_t* block = static_cast<uint8_t*>(std::malloc(total));
        if (!block) return platformSendFailed;
        std::free(gathered);
        gathered = block;
        gatheredRoom = total;
    }
    size_t at = 0;
    for (int k = 0; k < count; k++) {
        if (runs[k].size > 0) std::memcpy(gathered + at, runs[k].bytes, runs[k].size);
        at += runs[k].size;
    }
    return writeAll(connection, gathered, total) ? total : platformSendFailed;
}

void platformFastcgiClose(PlatformHandle connection) {
    // The web server reads what was written before the pipe is disconnected.
    FlushFileBuffers(connection);
    DisconnectNamedPipe(connection);
    connected = 0;
}

void platformFastcgiAnswerBegins() {
    EnterCriticalSection(&stopLock);
    answering = 1;
    LeaveCriticalSection(&stopLock);
}

int platformFastcgiAnswerEnds() {
    EnterCriticalSection(&stopLock);
    answering = 0;
    const int stop = stopRequested;
    LeaveCriticalSection(&stopLock);
    return !stop;
}

int platformFastcgiStopping() { return 0; }
