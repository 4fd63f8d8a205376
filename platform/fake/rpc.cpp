// The fake's RPC transport: string bindings, the binding and the call answer
// from fakePlatform's fields and record what they were asked. The binding's
// handle is the address of a token here; a call with it while it is not
// held is counted in invalidHandleUses and fails.
#include <cstdlib>
#include <cstring>

#include "platform/fake/fake_platform.h"
#include "platform/rpc_text.h"
#include "platform/win32_status.h"

namespace {

// Only its address matters; the char is never read or written.
char bindingToken;

}  // namespace

// Bytes taken as Latin-1, as the POSIX stand-in does.
int platformAnsiToWide(const char* text, char16_t* out, int capacity) {
    if (fakePlatform.ansiConversionFails) return 0;
    return latin1ToWide(text, out, capacity);
}

// A composeStatus set by the test returns before *stringBinding is written, and neither failure
// counts in stringsComposed. A string handed out is released through platformRpcStringFree.
long platformRpcComposeBinding(const char16_t* protocolSequence, const char16_t* networkAddress,
                               const char16_t* endpoint, char16_t** stringBinding) {
    if (fakePlatform.composeStatus != 0) return fakePlatform.composeStatus;
    if (!composeStringBinding(protocolSequence, networkAddress, endpoint, stringBinding)) {
        return errorOutOfMemory;
    }
    fakePlatform.lastStringBinding = *stringBinding;
    fakePlatform.stringsComposed++;
    return 0;
}

// The input is recorded even when bindingStatus makes the call fail. Being held is one flag, not a
// count, so bindings made in a row share one handle and a single free ends them all.
long platformRpcBindingFromString(const char16_t* stringBinding, PlatformHandle* binding) {
    fakePlatform.lastBindingInput = stringBinding ? stringBinding : u"";
    if (fakePlatform.bindingStatus != 0) return fakePlatform.bindingStatus;
    fakePlatform.bindingsMade++;
    fakePlatform.bindingHeld = true;
    *binding = &bindingToken;
    return 0;
}

// Clearing the caller's pointer makes a second free of the same variable do nothing, so
// stringsFreed counts real frees only.
long platformRpcStringFree(char16_t** stringBinding) {
    if (stringBinding && *stringBinding) {
        std::free(*stringBinding);
        *stringBinding = nullptr;
        fakePlatform.stringsFreed++;
    }
    return 0;
}

long platformRpcBindingFree(PlatformHandle* binding) {
    fakePlatform.bindingFreeAttempts++;
    // A forced failure leaves the binding held and the caller's handle unchanged, so a later free
    // can still succeed once the status is 0 again.
    if (fakePlatform.bindingFreeStatus != 0) return fakePlatform.bindingFreeStatus;
    if (*binding != &bindingToken || !fakePlatform.bindingHeld) {
        fakePlatform.invalidHandleUses++;
        return rpcInvalidBinding;
    }
    fakePlatform.bindingHeld = false;
    fakePlatform.bindingsFreed++;
    *binding = nullptr;
    return 0;
}

// Without the check on calls, a test that sets callGivenUp in advance would see a give-up before
// any call was made.
int platformRpcCallGaveUp() { return fakePlatform.calls > 0 && fakePlatform.callGivenUp; }

long platformRpcSendReceive(PlatformHandle binding, const RpcInterfaceId* interfaceId, int opnum,
                            const uint8_t* request, uint32_t requestSize, uint8_t* reply,
                            uint32_t replyCapacity, uint32_t* replySize,
                            uint32_t* dataRepresentation) {
    // Recorded before the handle is checked, so rejected and failed calls show up in these fields
    // too.
    fakePlatform.calls++;
    fakePlatform.lastOpnum = opnum;
    fakePlatform.lastInterface = interfaceId ? *interfaceId : RpcInterfaceId{};
    fakePlatform.lastRequest.assign(request, request + requestSize);
    if (binding != &bindingToken || !fakePlatform.bindingHeld) {
        fakePlatform.invalidHandleUses++;
        return rpcInvalidBinding;
    }
    // A given-up call must not look like a success, so a callStatus of 0 becomes rpcCallCancelled
    // here.
    if (fakePlatform.callGivenUp) {
        return fakePlatform.callStatus != 0 ? fakePlatform.callStatus : rpcCallCancelled;
    }
    if (fakePlatform.callStatus != 0) return fakePlatform.callStatus;

    uint32_t value = static_cast<uint32_t>(fakePlatform.reply);
    uint8_t bytes[4];
    for (int i = 0; i < 4; i++) {
        // For a reply of 0x01020304, the shifts 24, 16, 8, 0 give the bytes 01 02 03 04 when
        // big-endian; 0, 8, 16, 24 give 04 03 02 01 otherwise.
        int shift = fakePlatform.replyBigEndian ? 8 * (3 - i) : 8 * i;
        bytes[i] = static_cast<uint8_t>(value >> shift);
    }
    // As the runtime: the whole body's size, as much of it as fits.
    uint32_t delivered = fakePlatform.replyLength < replyCapacity ? fakePlatform.replyLength
                                                                  : replyCapacity;
    std::memset(reply, 0, delivered);
    // With a replyLength of 8 and room for 16, the four value bytes are followed by four zeros;
    // with a replyLength of 2, only the first two value bytes arrive.
    std::memcpy(reply, bytes, delivered < 4 ? delivered : 4);
    *replySize = fakePlatform.replyLength;
    *dataRepresentation = fakePlatform.replyDataRepresentation;
    return 0;
}

// Only noted: the calls here are never held back by it, as callGivenUp alone decides a give-up.
void platformRpcServeManyRequests() { fakePlatform.rpcManyRequests = true; }
