// The fake's registry, clocks, version word, device and RPC transport: each
// answers from fakePlatform's fields and records what it was asked. Handles
// are addresses of tokens here; a call with one that is not open is counted
// in invalidHandleUses and fails.
#include <cstdlib>
#include <cstring>

#include "platform/calendar.h"
#include "platform/fake/fake_platform.h"
#include "platform/rpc_text.h"
#include "platform/win32_status.h"

namespace {

char keyToken;
char deviceToken;
char bindingToken;

}  // namespace

long platformOpenMachineKey(const char* path, RegistryView view, PlatformHandle* key) {
    fakePlatform.lastKeyPath = path ? path : "";
    fakePlatform.viewsAsked.push_back(view);
    bool present = view == registryViewNative ? fakePlatform.keyPresent
                                              : fakePlatform.otherViewKeyPresent;
    if (!present) {
        return view == registryViewNative ? fakePlatform.missingKeyStatus : errorFileNotFound;
    }
    fakePlatform.keysOpened++;
    fakePlatform.keyOpen = true;
    *key = &keyToken;
    return 0;
}

long platformQueryValue(PlatformHandle key, const char* valueName, void* buffer, uint32_t* size,
                        uint32_t* type) {
    fakePlatform.lastValueName = valueName ? valueName : "";
    if (key != &keyToken || !fakePlatform.keyOpen) {
        fakePlatform.invalidHandleUses++;
        return errorInvalidHandle;
    }
    if (!fakePlatform.valuePresent) return errorFileNotFound;
    *type = fakePlatform.valueType;
    uint32_t length = static_cast<uint32_t>(fakePlatform.value.size());
    if (length > *size) {
        *size = length;
        return errorMoreData;
    }
    if (length > 0) std::memcpy(buffer, fakePlatform.value.data(), length);
    *size = length;
    return 0;
}

void platformCloseKey(PlatformHandle key) {
    if (key != &keyToken || !fakePlatform.keyOpen) {
        fakePlatform.invalidHandleUses++;
        return;
    }
    fakePlatform.keyOpen = false;
    fakePlatform.keysClosed++;
}

void platformLocalTime(SystemTime* time) { *time = fakePlatform.localTime; }

void platformUtcTime(SystemTime* time) { *time = fakePlatform.utcTime; }

int platformSystemTimeToFileTime(const SystemTime* time, FileTime* fileTime) {
    return calendarToFileTime(time, fileTime);
}

int platformFileTimeToSystemTime(const FileTime* fileTime, SystemTime* time) {
    return fileTimeToCalendar(fileTime, time);
}

uint32_t platformVersion() {
    fakePlatform.versionReads++;
    return fakePlatform.version;
}

int platformOpenDevice(const char* name, uint32_t desiredAccess, uint32_t shareMode,
                       uint32_t creationDisposition, uint32_t flagsAndAttributes,
                       PlatformHandle* device, uint32_t* error) {
    fakePlatform.lastDeviceName = name ? name : "";
    fakePlatform.deviceOpenArguments[0] = desiredAccess;
    fakePlatform.deviceOpenArguments[1] = shareMode;
    fakePlatform.deviceOpenArguments[2] = creationDisposition;
    fakePlatform.deviceOpenArguments[3] = flagsAndAttributes;
    if (!fakePlatform.devicePresent) {
        *error = fakePlatform.deviceOpenError;
        return 0;
    }
    *error = 0;
    fakePlatform.devicesOpened++;
    fakePlatform.deviceOpen = true;
    *device = &deviceToken;
    return 1;
}

int platformDeviceControl(PlatformHandle device, uint32_t controlCode, const void* in,
                          uint32_t inSize, void* out, uint32_t outSize, uint32_t* bytesReturned,
                          uint32_t* error) {
    fakePlatform.lastControlCode = controlCode;
    fakePlatform.lastInputGiven = in != nullptr;
    fakePlatform.lastInSize = inSize;
    fakePlatform.lastOutSize = outSize;
    *bytesReturned = 0;
    if (device != &deviceToken || !fakePlatform.deviceOpen) {
        fakePlatform.invalidHandleUses++;
        *error = errorInvalidHandle;
        return 0;
    }
    uint32_t reply = fakePlatform.deviceReply;
    if (!fakePlatform.deviceWrites) {
        *error = fakePlatform.deviceControlError;
        return 0;
    }
    if (!out || outSize < sizeof reply) {
        *error = errorInsufficientBuffer;
        return 0;
    }
    std::memcpy(out, &reply, sizeof reply);
    *bytesReturned = sizeof reply;
    *error = 0;
    return 1;
}

void platformCloseHandle(PlatformHandle handle) {
    if (handle != &deviceToken || !fakePlatform.deviceOpen) {
        fakePlatform.invalidHandleUses++;
        return;
    }
    fakePlatform.deviceOpen = false;
    fakePlatform.devicesClosed++;
}

// Bytes taken as Latin-1, as the POSIX stand-in does.
int platformAnsiToWide(const char* text, char16_t* out, int capacity) {
    if (fakePlatform.ansiConversionFails) return 0;
    return latin1ToWide(text, out, capacity);
}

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

long platformRpcBindingFromString(const char16_t* stringBinding, PlatformHandle* binding) {
    fakePlatform.lastBindingInput = stringBinding ? stringBinding : u"";
    if (fakePlatform.bindingStatus != 0) return fakePlatform.bindingStatus;
    fakePlatform.bindingsMade++;
    fakePlatform.bindingHeld = true;
    *binding = &bindingToken;
    return 0;
}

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

int platformRpcCallGaveUp() { return fakePlatform.calls > 0 && fakePlatform.callGivenUp; }

long platformRpcSendReceive(PlatformHandle binding, const RpcInterfaceId* interfaceId, int opnum,
                            const uint8_t* request, uint32_t requestSize, uint8_t* reply,
                            uint32_t replyCapacity, uint32_t* replySize,
                            uint32_t* dataRepresentation) {
    fakePlatform.calls++;
    fakePlatform.lastOpnum = opnum;
    fakePlatform.lastInterface = interfaceId ? *interfaceId : RpcInterfaceId{};
    fakePlatform.lastRequest.assign(request, request + requestSize);
    if (binding != &bindingToken || !fakePlatform.bindingHeld) {
        fakePlatform.invalidHandleUses++;
        return rpcInvalidBinding;
    }
    if (fakePlatform.callGivenUp) {
        return fakePlatform.callStatus != 0 ? fakePlatform.callStatus : rpcCallCancelled;
    }
    if (fakePlatform.callStatus != 0) return fakePlatform.callStatus;

    uint32_t value = static_cast<uint32_t>(fakePlatform.reply);
    uint8_t bytes[4];
    for (int i = 0; i < 4; i++) {
        int shift = fakePlatform.replyBigEndian ? 8 * (3 - i) : 8 * i;
        bytes[i] = static_cast<uint8_t>(value >> shift);
    }
    // As the runtime: the whole body's size, as much of it as fits.
    uint32_t delivered = fakePlatform.replyLength < replyCapacity ? fakePlatform.replyLength
                                                                  : replyCapacity;
    std::memset(reply, 0, delivered);
    std::memcpy(reply, bytes, delivered < 4 ? delivered : 4);
    *replySize = fakePlatform.replyLength;
    *dataRepresentation = fakePlatform.replyDataRepresentation;
    return 0;
}

int platformAccountName(char* out, size_t capacity) {
    fakePlatform.accountReads++;
    if (!fakePlatform.accountKnown || capacity == 0) return 0;
    size_t length = fakePlatform.accountName.size() < capacity - 1 ? fakePlatform.accountName.size()
                                                                    : capacity - 1;
    std::memcpy(out, fakePlatform.accountName.data(), length);
    out[length] = '\0';
    return 1;
}

const char* platformEnvironment(const char* name) {
    fakePlatform.environmentReads++;
    for (const auto& variable : fakePlatform.environment) {
        if (name && variable.first == name) return variable.second.c_str();
    }
    return nullptr;
}

void platformRpcServeManyRequests() { fakePlatform.rpcManyRequests = true; }
