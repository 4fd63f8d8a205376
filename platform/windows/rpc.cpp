// Local RPC through the Windows RPC runtime. The request body comes already
// marshalled (status/service_client.cpp), so the call is made with the
// runtime's raw message calls: get a buffer, send and receive, free the
// buffer. They report failures as statuses, where the generated NDR client
// stubs would raise them as exceptions that this compiler cannot catch.
#include <windows.h>
#include <rpc.h>
#include <rpcdcep.h>

#include <cstring>
#include <new>

#include "platform/platform.h"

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
// ever. The call waits in a thread of its own for this long at most; the
// scanner service answers within milliseconds when it works.
const DWORD serviceCallTimeoutMilliseconds = 5000;
// After a cancel request, how long the call gets to end by itself.
const DWORD cancelGraceMilliseconds = 500;

struct PendingCall {
    RPC_CLIENT_INTERFACE described;
    RPC_MESSAGE message;
    RPC_STATUS status;
};

DWORD WINAPI sendReceive(void* pending) {
    PendingCall* call = static_cast<PendingCall*>(pending);
    call->status = I_RpcSendReceive(&call->message);
    return 0;
}

// 1 when the call ended (call->status says how), 0 when it did not end in
// time and was abandoned.
int sendReceiveWithin(PendingCall* call, DWORD milliseconds) {
    HANDLE thread = CreateThread(nullptr, 0, sendReceive, call, 0, nullptr);
    if (!thread) {
        sendReceive(call);  // no thread to spare: wait as the runtime would
        return 1;
    }
    DWORD waited = WaitForSingleObject(thread, milliseconds);
    if (waited != WAIT_OBJECT_0) {
        RpcCancelThreadEx(thread, 0);
        waited = WaitForSingleObject(thread, cancelGraceMilliseconds);
    }
    CloseHandle(thread);
    return waited == WAIT_OBJECT_0;
}

}  // namespace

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
    if (!binding) return RPC_S_INVALID_BINDING;
    // Kept on the heap: a call that never returns keeps using it.
    PendingCall* call = new (std::nothrow) PendingCall{};
    if (!call) return RPC_S_OUT_OF_MEMORY;
    call->described = clientInterface(interfaceId);
    RPC_MESSAGE& message = call->message;
    message.Handle = binding;
    message.DataRepresentation = localDataRepresentation;
    message.BufferLength = requestSize;
    message.ProcNum = static_cast<unsigned>(opnum) | RPC_FLAGS_VALID_BIT;
    message.RpcInterfaceInformation = &call->described;
    message.RpcFlags = 0;

    RPC_STATUS status = I_RpcGetBuffer(&message);
    if (status != RPC_S_OK) {
        delete call;
        return status;
    }
    if (requestSize > 0) std::memcpy(message.Buffer, request, requestSize);
    if (!sendReceiveWithin(call, serviceCallTimeoutMilliseconds)) {
        // The service took the call and never answered. The call, its buffer
        // and the thread waiting in it are left to the end of the process,
        // which follows as soon as the badge is written.
        return RPC_S_CALL_CANCELLED;
    }
    status = call->status;
    if (status == RPC_S_OK) {
        // The reply is the service's to size: take what fits, report it all.
        uint32_t length = message.BufferLength;
        uint32_t taken = length < replyCapacity ? length : replyCapacity;
        if (taken > 0) std::memcpy(reply, message.Buffer, taken);
        *replySize = length;
        *dataRepresentation = message.DataRepresentation;
    }
    // Freed after a failed call as well, as the NDR engine does.
    I_RpcFreeBuffer(&message);
    delete call;
    return status;
}
