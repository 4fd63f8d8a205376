// The copy of an RPC reply into the caller's buffer, kept apart from the RPC
// runtime so that it is tested natively as well as in the Windows build.
#pragma once

#include <cstdint>

// Copies the first min(replySize, capacity) bytes of reply to out and
// returns how many that is: a reply longer than the buffer is cut to it, and
// nothing is written past out + capacity. The reply's size is the service's
// to choose, the buffer's the caller's.
uint32_t copyReplyPart(uint8_t* out, uint32_t capacity, const uint8_t* reply, uint32_t replySize);
