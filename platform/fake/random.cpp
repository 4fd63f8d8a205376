// The fake's random source: the bytes a test chose, in turn, so that a key
// made from them is known to the test.
#include "platform/fake/fake_platform.h"

int platformRandomBytes(void* out, size_t count) {
    if (fakePlatform.randomFails) return 0;
    uint8_t* bytes = static_cast<uint8_t*>(out);
    const std::vector<uint8_t>& chosen = fakePlatform.randomBytes;
    for (size_t i = 0; i < count; i++, fakePlatform.randomTaken++) {
        bytes[i] = chosen.empty() ? static_cast<uint8_t>(fakePlatform.randomTaken)
                                  : chosen[fakePlatform.randomTaken % chosen.size()];
    }
    return 1;
}
