// Local RPC on POSIX. String bindings are composed and parsed as the Windows
// runtime does ("protseq:address[endpoint]"), and a binding handle is made
// without contacting anyone, as there. But no scanner service exists here,
// so every call fails with "server unavailable".
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "platform/rpc_text.h"
#include "platform/win32_status.h"

namespace {

const char16_t* const knownProtocolSequences[] = {u"ncalrpc", u"ncacn_ip_tcp", u"ncacn_np",
                                                  u"ncadg_ip_udp", u"ncacn_http"};

struct StandInBinding {
    std::u16string protocolSequence;
    std::u16string networkAddress;
    std::u16string endpoint;
};

int isKnownProtocolSequence(const std::u16string& name) {
    for (const char16_t* known : knownProtocolSequences) {
        if (name == known) return 1;
    }
    return 0;
}

// Splits "[uuid@]protseq:address[endpoint,options]"; 0 when malformed.
int parseStringBinding(const std::u16string& text, StandInBinding* parts) {
    size_t colon = text.find(u':');
    if (colon == std::u16string::npos) return 0;
    size_t at = text.find(u'@');
    size_t start = at != std::u16string::npos && at < colon ? at + 1 : 0;
    parts->protocolSequence = text.substr(start, colon - start);
    if (parts->protocolSequence.empty()) return 0;

    size_t open = text.find(u'[', colon + 1);
    if (open == std::u16string::npos) {
        if (text.find(u']', colon + 1) != std::u16string::npos) return 0;
        parts->networkAddress = text.substr(colon + 1);
        return 1;
    }
    size_t close = text.find(u']', open + 1);
    if (close == std::u16string::npos || close != text.size() - 1) return 0;
    parts->networkAddress = text.substr(colon + 1, open - colon - 1);
    std::u16string inside = text.substr(open + 1, close - open - 1);
    if (inside.find(u'[') != std::u16string::npos) return 0;
    parts->endpoint = inside.substr(0, inside.find(u','));
    return 1;
}

}  // namespace

// The host's ANSI code page is taken as Latin-1: every byte is the code
// point of the same value, so only a too-small output can fail.
int platformAnsiToWide(const char* text, char16_t* out, int capacity) {
    return latin1ToWide(text, out, capacity);
}

long platformRpcComposeBinding(const char16_t* protocolSequence, const char16_t* networkAddress,
                               const char16_t* endpoint, char16_t** stringBinding) {
    if (!stringBinding) return rpcInvalidStringBinding;
    if (!composeStringBinding(protocolSequence, networkAddress, endpoint, stringBinding)) {
        return errorOutOfMemory;
    }
    return statusSuccess;
}

long platformRpcBindingFromString(const char16_t* stringBinding, PlatformHandle* binding) {
    if (!stringBinding || !binding) return rpcInvalidStringBinding;
    StandInBinding parts;
    if (!parseStringBinding(stringBinding, &parts)) return rpcInvalidStringBinding;
    if (!isKnownProtocolSequence(parts.protocolSequence)) return rpcProtocolSequenceNotSupported;
    StandInBinding* made = new (std::nothrow) StandInBinding(std::move(parts));
    if (!made) return errorOutOfMemory;
    *binding = made;
    return statusSuccess;
}

long platformRpcStringFree(char16_t** stringBinding) {
    if (stringBinding && *stringBinding) {
        std::free(*stringBinding);
        *stringBinding = nullptr;
    }
    return statusSuccess;
}

long platformRpcBindingFree(PlatformHandle* binding) {
    if (!binding || !*binding) return rpcInvalidBinding;
    delete static_cast<StandInBinding*>(*binding);
    *binding = nullptr;
    return statusSuccess;
}

long platformRpcSendReceive(PlatformHandle binding, const RpcInterfaceId*, int, const uint8_t*,
                            uint32_t, uint8_t*, uint32_t, uint32_t* replySize, uint32_t*) {
    if (replySize) *replySize = 0;
    if (!binding) return rpcInvalidBinding;
    return rpcServerUnavailable;
}

// The stand-in's calls fail at once: none is ever given up on.
int platformRpcCallGaveUp() { return 0; }
