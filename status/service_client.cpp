#include "status/service_client.h"

#include <cstdlib>
#include <cstring>

#include "platform/win32_status.h"

PlatformHandle serviceBinding = nullptr;

namespace {

// The scanner service interface a3c6f1c0-e0f4-11cf-9449-0020afd42bed, 1.0.
const RpcInterfaceId scannerServiceInterface = {
    0xa3c6f1c0u, 0xe0f4, 0x11cf, {0x94, 0x49, 0x00, 0x20, 0xaf, 0xd4, 0x2b, 0xed}, 1, 0};

const int submitPacketOpnum = 0;

// Low 16 bits of the NDR label for little-endian integers, ASCII, IEEE.
const uint32_t localDataRepresentation = 0x10;

const char scannerProtocolSequence[] = "ncalrpc";
const char scannerEndpoint[] = "Kestosvc";

void putLittleEndian32(uint8_t* out, uint32_t value) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value >> 16);
    out[3] = static_cast<uint8_t>(value >> 24);
}

// Reads the int32 reply in the byte order its NDR label gives: when the
// label is not the local one, the high nibble of its first byte is the
// integer representation (0 big-endian, 1 little-endian). 0 for a label that
// names neither.
int readReply(const uint8_t* bytes, uint32_t dataRepresentation, int32_t* reply) {
    int bigEndian = 0;
    if ((dataRepresentation & 0xFFFF) != localDataRepresentation) {
        uint32_t integerRepresentation = (dataRepresentation >> 4) & 0xF;
        if (integerRepresentation > 1) return 0;
        bigEndian = integerRepresentation == 0;
    }
    uint32_t value = 0;
    for (int i = 0; i < 4; i++) {
        int shift = bigEndian ? 8 * (3 - i) : 8 * i;
        value |= static_cast<uint32_t>(bytes[i]) << shift;
    }
    *reply = static_cast<int32_t>(value);
    return 1;
}

// Length of a wide string up to and including its NUL, or 0 when it has no
// NUL within capacity characters.
int wideLengthWithNul(const char16_t* text, int capacity) {
    for (int i = 0; i < capacity; i++) {
        if (text[i] == u'\0') return i + 1;
    }
    return 0;
}

// Copies a wide string into the trace's buffer, cut to fit with its NUL.
void copyWideText(const char16_t* text, char16_t (&out)[256]) {
    int i = 0;
    for (; i < 255 && text[i] != u'\0'; i++) out[i] = text[i];
    out[i] = u'\0';
}

}  // namespace

int32_t submitPacket(int32_t count, const uint8_t* data, long* status) {
    *status = 0;
    if (count < 0 || (count > 0 && !data)) {
        *status = rpcInvalidBound;
        return 0;
    }
    // Request body: count, the array's maximum count, the bytes.
    uint32_t requestSize = 8 + static_cast<uint32_t>(count);
    uint8_t* request = static_cast<uint8_t*>(std::malloc(requestSize));
    if (!request) {
        *status = errorOutOfMemory;
        return 0;
    }
    putLittleEndian32(request, static_cast<uint32_t>(count));
    putLittleEndian32(request + 4, static_cast<uint32_t>(count));
    if (count > 0) std::memcpy(request + 8, data, static_cast<size_t>(count));

    uint8_t replyBody[16];
    uint32_t replySize = 0;
    uint32_t dataRepresentation = localDataRepresentation;
    long callStatus = platformRpcSendReceive(serviceBinding, &scannerServiceInterface,
                                             submitPacketOpnum, request, requestSize, replyBody,
                                             sizeof replyBody, &replySize, &dataRepresentation);
    std::free(request);
    if (callStatus != 0) {
        *status = callStatus;
        return 0;
    }
    // The reply body is exactly the int32 result; anything else is no answer.
    int32_t reply = 0;
    if (replySize != 4 || !readReply(replyBody, dataRepresentation, &reply)) {
        *status = rpcBadStubData;
        return 0;
    }
    return reply;
}

ServiceClient::ServiceClient()
    : bound(0), protocolSequence{}, networkAddress{}, endpoint{}, trace(nullptr) {}

ServiceClient::~ServiceClient() {
    if (bound == 1) unbind();
}

int ServiceClient::setBinding(const char* protocolSequenceText, const char* networkAddressText,
                              const char* endpointText) {
    if (bound == 1 || !protocolSequenceText || !networkAddressText || !endpointText) return 0;
    // Zeroed: a conversion that left no NUL is then refused below, not read on.
    char16_t wideProtocolSequence[stringCapacity] = {};
    char16_t wideNetworkAddress[stringCapacity] = {};
    char16_t wideEndpoint[stringCapacity] = {};
    if (!platformAnsiToWide(protocolSequenceText, wideProtocolSequence, stringCapacity)) return 0;
    if (!platformAnsiToWide(networkAddressText, wideNetworkAddress, stringCapacity)) return 0;
    if (!platformAnsiToWide(endpointText, wideEndpoint, stringCapacity)) return 0;
    return setBindingWide(wideProtocolSequence, wideNetworkAddress, wideEndpoint);
}

int ServiceClient::setBindingWide(const char16_t* protocolSequenceText,
                                  const char16_t* networkAddressText,
                                  const char16_t* endpointText) {
    if (bound == 1 || !protocolSequenceText || !networkAddressText || !endpointText) return 0;
    int protocolSequenceLength = wideLengthWithNul(protocolSequenceText, stringCapacity);
    int networkAddressLength = wideLengthWithNul(networkAddressText, stringCapacity);
    int endpointLength = wideLengthWithNul(endpointText, stringCapacity);
    if (!protocolSequenceLength || !networkAddressLength || !endpointLength) return 0;
    std::memcpy(protocolSequence, protocolSequenceText, protocolSequenceLength * sizeof(char16_t));
    std::memcpy(networkAddress, networkAddressText, networkAddressLength * sizeof(char16_t));
    std::memcpy(endpoint, endpointText, endpointLength * sizeof(char16_t));
    return 1;
}

int ServiceClient::bind() {
    if (bound == 1) return 0;
    int result = 1;
    char16_t* stringBinding = nullptr;
    long composeStatus =
        platformRpcComposeBinding(protocolSequence, networkAddress, endpoint, &stringBinding);
    if (trace) {
        trace->composed = 1;
        trace->composeStatus = composeStatus;
        if (composeStatus == 0 && stringBinding) copyWideText(stringBinding, trace->stringBinding);
    }
    if (composeStatus != 0) {
        result = 0;
    } else {
        long bindingStatus = platformRpcBindingFromString(stringBinding, &serviceBinding);
        if (trace) {
            trace->bindingTried = 1;
            trace->bindingStatus = bindingStatus;
        }
        if (bindingStatus != 0) {
            result = 0;
        } else {
            bound = 1;
        }
    }
    if (stringBinding) platformRpcStringFree(&stringBinding);
    return result;
}

int ServiceClient::unbind() {
    if (bound == 0) return 0;
    long status = platformRpcBindingFree(&serviceBinding);
    if (trace) {
        trace->unbindTried = 1;
        trace->unbindStatus = status;
    }
    // A failed free keeps the binding, so the destructor tries once more.
    if (status != 0) return 0;
    bound = 0;
    return 1;
}

int32_t ServiceClient::sendPacket(const ServicePacket* packet) {
    if (bound == 0 || !packet) return -1;
    // The whole packet, length field included, is the array; a length that
    // reaches beyond the record is refused rather than read past it.
    if (packet->length < 0 || packet->length > static_cast<int32_t>(sizeof(ServicePacket))) {
        return -1;
    }
    long status = 0;
    int32_t reply = submitPacket(packet->length, reinterpret_cast<const uint8_t*>(packet), &status);
    if (trace) {
        trace->called = 1;
        trace->callStatus = status;
        trace->callGivenUp = status != 0 && platformRpcCallGaveUp();
        trace->reply = status == 0 ? reply : 0;
    }
    return status == 0 ? reply : -1;
}

int32_t ServiceClient::sendCommand(int32_t command) {
    if (bound == 0) return -1;
    ServicePacket packet{static_cast<int32_t>(sizeof(ServicePacket)), command};
    return sendPacket(&packet);
}

ScannerServiceClient::ScannerServiceClient() {
    setBinding(scannerProtocolSequence, "", scannerEndpoint);
}

// Kept on purpose: a reply of -1 reads as a failed call, 3 (docs/compatibility.md).
int32_t ScannerServiceClient::sendPacket(const ServicePacket* packet) {
    int32_t result = ServiceClient::sendPacket(packet);
    return result == -1 ? 3 : result;
}

int32_t ScannerServiceClient::sendCommand(int32_t command) {
    int32_t result = ServiceClient::sendCommand(command);
    return result == -1 ? 3 : result;
}
