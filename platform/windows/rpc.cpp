// Local RPC through the Windows RPC runtime. The request body comes already
// marshalled (status/service_client.cpp), so the call is made with the
// runtime's raw message calls: get a buffer, send and receive, free the
// buffer. They report failures as statuses, where the generated NDR client
// stubs would raise them as exceptions that this compiler cannot catch. The
// call runs on a thread of its own and is given up on after a few seconds,
// since local RPC itself would wait for an answer for ever.
#include <windows.h>
#include <rpc.h>
#include <rpcdcep.h>

#include <cstring>
#include <new>

#include "platform/platform.h"
#include "platform/hung_call_rule.h"
#include "platform/rpc_reply.h"
#include "platform/windows/fastcgi_stop.h"

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide characters are UTF-16 units");

namespace {

// NDR transfer syntax 8a885d04-1ceb-11c9-9fe8-08002b104860, version 2.0.
const RPC_SYNTAX_IDENTIFIER ndrTransferSyntax = {
    {0x8a885d04, 0x1ceb, 0x11c9, {0x9f, 0xe8, 0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}}, {2, 0}};

// The little-endian, ASCII, IEEE data representation label.
const unsigned long localDataRepresentation = 0x10;

RPC_WSTR asRpcString(const char16_t* text) {
    return reinterpret_cast<RPC_WSTR>(const_cast<char16_t*>(text));
}

RPC_CLIENT_INTERFACE clientInterface(const RpcInterfaceId* id) {
    RPC_CLIENT_INTERFACE described{};
    described.Length = sizeof described;
    described.InterfaceId.SyntaxGUID.Data1 = id->data1;
    described.InterfaceId.SyntaxGUID.Data2 = id->data2;
    described.InterfaceId.SyntaxGUID.Data3 = id->data3;
    std::memcpy(described.InterfaceId.SyntaxGUID.Data4, id->data4, sizeof id->data4);
    described.InterfaceId.SyntaxVersion.MajorVersion = id->majorVersion;
    described.InterfaceId.SyntaxVersion.MinorVersion = id->minorVersion;
    described.TransferSyntax = ndrTransferSyntax;
    return described;
}

// Local RPC has no call timeout of its own: a service that takes a call and
// never answers would hold the request, and the web server's worker, for
// ever. The call runs in a thread of its own and is waited for this long at
// most; the scanner service answers within milliseconds when it works.
const DWORD serviceCallTimeoutMilliseconds = rpcCallTimeoutSeconds * 1000;
// After a cancel request, how long the call gets to end by itself.
const DWORD cancelGraceMilliseconds = 500;

// One call, owned by the thread that makes it: the request and the reply
// are copies, so that a call given up on never touches the caller's memory.
struct PendingCall {
    RPC_CLIENT_INTERFACE described;
    RPC_MESSAGE message;
    uint8_t* request;
    uint32_t requestSize;
    uint8_t* reply;
    uint32_t replyCapacity;
    uint32_t replySize;
    uint32_t dataRepresentation;
    RPC_STATUS status;
    // Under ruleLock: the call has ended; it was given up on; the client let
    // go of its binding meanwhile, so the call's end frees it.
    int ended;
    int givenUp;
    int freeBindingAtEnd;
};

// The hung-call rule (platform/hung_call_rule.h) and the one call given up
// on that has not ended yet, shared with that call's thread. Once given up
// on, a call and its binding belong to its thread, which frees them when
// the call ends by itself; in the meantime no other call is made in a
// process that serves many requests, so at most one is ever abandoned.
SRWLOCK ruleLock = SRWLOCK_INIT;
HungCallRule rule{};
PendingCall* abandoned = nullptr;

// Get a buffer, send and receive, keep what fits of the reply, free the
// buffer (after a failed call as well, as the NDR engine does).
DWORD WINAPI makeCall(void* pending) {
    PendingCall* call = static_cast<PendingCall*>(pending);
    RPC_MESSAGE& message = call->message;
    call->status = I_RpcGetBuffer(&message);
    if (call->status != RPC_S_OK) return 0;
    if (call->requestSize > 0) std::memcpy(message.Buffer, call->request, call->requestSize);
    call->status = I_RpcSendReceive(&message);
    if (call->status == RPC_S_OK) {
        const uint32_t length = message.BufferLength;
        copyReplyPart(call->reply, call->replyCapacity, static_cast<const uint8_t*>(message.Buffer), length);
        call->replySize = length;
        call->dataRepresentation = message.DataRepresentation;
    }
    I_RpcFreeBuffer(&message);
    return 0;
}

void releaseCall(PendingCall* call) {
    delete[] call->request;
    delete[] call->reply;
    delete call;
}

// The call's thread: the call, then, when it was given up on, what it still
// holds: its binding if the client let go of it, and the call itself.
DWORD WINAPI runCall(void* pending) {
    PendingCall* call = static_cast<PendingCall*>(pending);
    makeCall(call);
    AcquireSRWLockExclusive(&ruleLock);
    call->ended = 1;
    const int givenUp = call->givenUp;
    if (givenUp) {
        if (call->freeBindingAtEnd) {
            RPC_BINDING_HANDLE binding = call->message.Handle;
            RpcBindingFree(&binding);
        }
        if (abandoned == call) abandoned = nullptr;
        noteAbandonedCallEnded(&rule);
    }
    ReleaseSRWLockExclusive(&ruleLock);
    if (givenUp) releaseCall(call);
    return 0;
}

// Whether the last call was given up on, for badge-status: after a cancel
// the runtime may end the call with any status (under Wine "call failed"),
// so only the wait itself can tell.
int lastCallGaveUp = 0;

// Once the web server asked the FastCGI process to stop, how much longer a
// call gets: enough for a service that works (it answers within
// milliseconds), far less than the call's timeout.
const DWORD stoppingCallMilliseconds = 250;

// Waits for the call's thread for milliseconds at most, and no longer than
// stoppingCallMilliseconds once the web server asked the FastCGI process to
// stop: IIS kills a process that has not exited signalBeforeTerminateSeconds
// after asking. 1 when the thread ended.
int waitForCall(HANDLE thread, DWORD milliseconds) {
    HANDLE stop = fastcgiStopNoted();
    if (!stop) return WaitForSingleObject(thread, milliseconds) == WAIT_OBJECT_0;
    const HANDLE either[2] = {thread, stop};
    const DWORD waited = WaitForMultipleObjects(2, either, FALSE, milliseconds);
    if (waited == WAIT_OBJECT_0) return 1;
    if (waited != WAIT_OBJECT_0 + 1) return 0;
    return WaitForSingleObject(thread, stoppingCallMilliseconds) == WAIT_OBJECT_0;
}

// 1 when the call ended (call->status says how), 0 when it did not end in
// time, or before a stop request, and was given up on: it and its thread
// are then left to end by themselves, and the thread frees what the call
// holds. *gaveUp is 1 when the wait ran out, also when the cancelled call
// then ended.
int callWithin(PendingCall* call, DWORD milliseconds, int* gaveUp) {
    *gaveUp = 0;
    HANDLE thread = CreateThread(nullptr, 0, runCall, call, 0, nullptr);
    if (!thread) {
        makeCall(call);  // no thread to spare: wait as the runtime would
        return 1;
    }
    int ended = 1;
    if (!waitForCall(thread, milliseconds)) {
        *gaveUp = 1;
        RpcCancelThreadEx(thread, 0);
        WaitForSingleObject(thread, cancelGraceMilliseconds);
        AcquireSRWLockExclusive(&ruleLock);
        ended = call->ended;
        if (!ended) {
            call->givenUp = 1;
            abandoned = call;
        }
        noteCallGivenUp(&rule, GetTickCount(), !ended);
        ReleaseSRWLockExclusive(&ruleLock);
    }
    CloseHandle(thread);
    return ended;
}

}  // namespace

int platformRpcCallGaveUp() { return lastCallGaveUp; }

int platformAnsiToWide(const char* text, char16_t* out, int capacity) {
    return MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text, -1, reinterpret_cast<wchar_t*>(out),
                               capacity);
}

long platformRpcComposeBinding(const char16_t* protocolSequence, const char16_t* networkAddress,
                               const char16_t* endpoint, char16_t** stringBinding) {
    RPC_WSTR composed = nullptr;
    RPC_STATUS status = RpcStringBindingComposeW(nullptr, asRpcString(protocolSequence),
                                                 asRpcString(networkAddress),
                                                 asRpcString(endpoint), nullptr, &composed);
    *stringBinding = status == RPC_S_OK ? reinterpret_cast<char16_t*>(composed) : nullptr;
    return status;
}

long platformRpcBindingFromString(const char16_t* stringBinding, PlatformHandle* binding) {
    RPC_BINDING_HANDLE made = nullptr;
    RPC_STATUS status = RpcBindingFromStringBindingW(asRpcString(stringBinding), &made);
    if (status == RPC_S_OK) *binding = made;
    return status;
}

long platformRpcStringFree(char16_t** stringBinding) {
    RPC_WSTR text = reinterpret_cast<RPC_WSTR>(*stringBinding);
    RPC_STATUS status = RpcStringFreeW(&text);
    *stringBinding = reinterpret_cast<char16_t*>(text);
    return status;
}

long platformRpcBindingFree(PlatformHandle* binding) {
    // A call given up on may still use its binding: its thread frees it.
    AcquireSRWLockExclusive(&ruleLock);
    const int inUse = abandoned && abandoned->message.Handle == *binding;
    if (inUse) abandoned->freeBindingAtEnd = 1;
    ReleaseSRWLockExclusive(&ruleLock);
    if (inUse) {
        *binding = nullptr;
        return RPC_S_OK;
    }
    RPC_BINDING_HANDLE handle = *binding;
    RPC_STATUS status = RpcBindingFree(&handle);
    *binding = handle;
    return status;
}

long platformRpcSendReceive(PlatformHandle binding, const RpcInterfaceId* interfaceId, int opnum,
                            const uint8_t* request, uint32_t requestSize, uint8_t* reply,
                            uint32_t replyCapacity, uint32_t* replySize,
                            uint32_t* dataRepresentation) {
    *replySize = 0;
    lastCallGaveUp = 0;
    if (!binding) return RPC_S_INVALID_BINDING;
    AcquireSRWLockShared(&ruleLock);
    const int heldBack = hungCallHoldsBack(&rule, GetTickCount());
    ReleaseSRWLockShared(&ruleLock);
    // Given up on as the hung call was, at once.
    if (heldBack) return RPC_S_CALL_CANCELLED;
    PendingCall* call = new (std::nothrow) PendingCall{};
    if (!call) return RPC_S_OUT_OF_MEMORY;
    call->request = new (std::nothrow) uint8_t[requestSize > 0 ? requestSize : 1];
    call->reply = new (std::nothrow) uint8_t[replyCapacity > 0 ? replyCapacity : 1];
    if (!call->request || !call->reply) {
        releaseCall(call);
        return RPC_S_OUT_OF_MEMORY;
    }
    if (requestSize > 0) std::memcpy(call->request, request, requestSize);
    call->requestSize = requestSize;
    call->replyCapacity = replyCapacity;
    call->described = clientInterface(interfaceId);
    RPC_MESSAGE& message = call->message;
    message.Handle = binding;
    message.DataRepresentation = localDataRepresentation;
    message.BufferLength = requestSize;
    message.ProcNum = static_cast<unsigned>(opnum) | RPC_FLAGS_VALID_BIT;
    message.RpcInterfaceInformation = &call->described;
    message.RpcFlags = 0;

    if (!callWithin(call, serviceCallTimeoutMilliseconds, &lastCallGaveUp)) {
        return RPC_S_CALL_CANCELLED;
    }
    RPC_STATUS status = call->status;
    if (status == RPC_S_OK) {
        // The reply is the service's to size: what fits, and its whole size.
        copyReplyPart(reply, replyCapacity, call->reply, call->replySize);
        *replySize = call->replySize;
        *dataRepresentation = call->dataRepresentation;
    }
    releaseCall(call);
    return status;
}

void platformRpcServeManyRequests() {
    AcquireSRWLockExclusive(&ruleLock);
    rule.manyRequests = 1;
    ReleaseSRWLockExclusive(&ruleLock);
}
