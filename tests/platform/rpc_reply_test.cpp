// The Windows RPC backend's copy of a reply into the caller's buffer: only
// what fits is kept, whatever size the service answers with.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/rpc_reply.h"

TEST(ReplyCopy, KeepsOnlyWhatFits) {
    struct Case {
        uint32_t replySize;
        uint32_t capacity;
    } cases[] = {{4, 16}, {16, 16}, {17, 16}, {40, 16}, {0, 16}, {9, 0}, {4, 4}, {5, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.replySize << " bytes into " << c.capacity);
        std::vector<uint8_t> reply(c.replySize);
        for (uint32_t i = 0; i < c.replySize; i++) reply[i] = static_cast<uint8_t>(0x40 + i);
        // The buffer with guard bytes behind its capacity.
        std::vector<uint8_t> out(c.capacity + 32, 0xEE);
        const uint32_t fits = c.replySize < c.capacity ? c.replySize : c.capacity;
        EXPECT_EQ(copyReplyPart(out.data(), c.capacity, reply.data(), c.replySize), fits);
        for (uint32_t i = 0; i < out.size(); i++) ASSERT_EQ(out[i], i < fits ? 0x40 + i : 0xEE) << i;
    }
}
