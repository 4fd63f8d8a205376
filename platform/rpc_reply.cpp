/*
 * Clamps a reply to the caller's buffer; a zero-byte copy touches neither pointer.
 */
#include "platform/rpc_reply.h"

#include <cstring>

uint32_t copyReplyPart(uint8_t* out, uint32_t capacity, const uint8_t* reply, uint32_t replySize) {
    const uint32_t taken = replySize < capacity ? replySize : capacity;
    if (taken > 0) std::memcpy(out, reply, taken);
    return taken;
}
