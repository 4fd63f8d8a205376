// A stand-in for the anti-virus product's scanner service, for the Windows
// tests: it serves the scanner interface over local RPC at endpoint
// "Kestosvc" and answers operation 0 as its command line says.
//
//   scanner_service MODE LOG
//     reply=N      answer every packet with N
//     fault=CODE   raise an RPC fault with CODE instead of answering
//     die          end the process in the middle of the call
//     hang         never answer
//
// It writes "listening" on standard output once it takes calls, and appends
// to LOG one line per request: "body <hex>" with the request body as it
// arrived (before the stub unmarshals it), then "packet <count> <hex>" with
// what the interface's operation 0 was given.
#include <windows.h>
#include <rpc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "scanner_service.h"

namespace {

enum Mode { modeReply, modeFault, modeDie, modeHang };

Mode mode = modeReply;
long modeValue = 0;
FILE* logFile = nullptr;

void logBytes(const char* label, long count, const unsigned char* bytes, unsigned length) {
    std::fprintf(logFile, "%s ", label);
    if (count >= 0) std::fprintf(logFile, "%ld ", count);
    for (unsigned i = 0; i < length; i++) std::fprintf(logFile, "%02x", bytes[i]);
    std::fprintf(logFile, "\n");
    std::fflush(logFile);
}

// Logs the raw request, then lets the generated stub unmarshal and call.
void __RPC_STUB logThenDispatch(PRPC_MESSAGE message) {
    logBytes("body", -1, static_cast<const unsigned char*>(message->Buffer), message->BufferLength);
    NdrServerCall2(message);
}

RPC_DISPATCH_FUNCTION loggingFunctions[] = {logThenDispatch, logThenDispatch, logThenDispatch};
RPC_DISPATCH_TABLE loggingTable = {3, loggingFunctions, 0};

int parseMode(const char* text) {
    if (std::strncmp(text, "reply=", 6) == 0) {
        mode = modeReply;
        modeValue = std::strtol(text + 6, nullptr, 0);
    } else if (std::strncmp(text, "fault=", 6) == 0) {
        mode = modeFault;
        modeValue = std::strtol(text + 6, nullptr, 0);
    } else if (std::strcmp(text, "die") == 0) {
        mode = modeDie;
    } else if (std::strcmp(text, "hang") == 0) {
        mode = modeHang;
    } else {
        return 0;
    }
    return 1;
}

}  // namespace

// The interface's operations and the stub's allocator, called from C.
extern "C" {

LONG __cdecl SubmitPacket(LONG count, byte* packet) {
    logBytes("packet", count, packet, count > 0 ? static_cast<unsigned>(count) : 0);
    switch (mode) {
    case modeFault: RpcRaiseException(modeValue); break;
    case modeDie: ExitProcess(3);
    case modeHang: Sleep(INFINITE); break;
    case modeReply: break;
    }
    return modeValue;
}

LONG __cdecl SubmitText(char*) { return 0; }

LONG __cdecl SubmitWideText(wchar_t*) { return 0; }

void* __RPC_USER MIDL_user_allocate(size_t size) { return std::malloc(size); }

void __RPC_USER MIDL_user_free(void* pointer) { std::free(pointer); }

}  // extern "C"

int main(int argc, char** argv) {
    if (argc != 3 || !parseMode(argv[1])) {
        std::fprintf(stderr, "usage: scanner_service reply=N|fault=CODE|die|hang LOG\n");
        return 2;
    }
    logFile = std::fopen(argv[2], "a");
    if (!logFile) {
        std::fprintf(stderr, "scanner_service: cannot open %s\n", argv[2]);
        return 2;
    }
    RPC_STATUS status = RpcServerUseProtseqEpA(
        reinterpret_cast<RPC_CSTR>(const_cast<char*>("ncalrpc")), RPC_C_PROTSEQ_MAX_REQS_DEFAULT,
        reinterpret_cast<RPC_CSTR>(const_cast<char*>("Kestosvc")), nullptr);
    if (status != RPC_S_OK) {
        std::fprintf(stderr, "scanner_service: endpoint: %ld\n", static_cast<long>(status));
        return 1;
    }
    static RPC_SERVER_INTERFACE logged = *static_cast<RPC_SERVER_INTERFACE*>(ScannerService_v1_0_s_ifspec);
    logged.DispatchTable = &loggingTable;
    status = RpcServerRegisterIf(&logged, nullptr, nullptr);
    if (status != RPC_S_OK) {
        std::fprintf(stderr, "scanner_service: register: %ld\n", static_cast<long>(status));
        return 1;
    }
    std::printf("listening\n");
    std::fflush(stdout);
    status = RpcServerListen(1, RPC_C_LISTEN_MAX_CALLS_DEFAULT, FALSE);
    std::fprintf(stderr, "scanner_service: listen ended: %ld\n", static_cast<long>(status));
    return 1;
}
