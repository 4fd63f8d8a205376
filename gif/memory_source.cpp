/*
 * Steps a bounds-checked cursor through memory: sub-block reads build on readBytes, and a cut in a
 * sequence moves the cursor to the end, so the next sub-block read fails too.
 */
#include "gif/memory_source.h"

#include <cstring>

int readBytes(void* destination, MemorySource* source, int n) {
    if (n < 0) return 0;
    // Unsigned so that a huge n cannot wrap the comparison.
    uint32_t end = static_cast<uint32_t>(source->position) + static_cast<uint32_t>(n);
    if (end > static_cast<uint32_t>(source->size) || end < static_cast<uint32_t>(source->position))
        return 0;
    // memcpy needs valid pointers even for zero bytes, so n = 0 skips it.
    if (n > 0) std::memcpy(destination, source->data + source->position, static_cast<size_t>(n));
    source->position = static_cast<int32_t>(end);
    return 1;
}

int readSubBlock(MemorySource* source, uint8_t* buffer) {
    uint8_t length = 0;
    if (!readBytes(&length, source, 1)) return -1;
    if (length > 0 && !readBytes(buffer, source, length)) return -1;
    return length;
}

int readSequenceSubBlock(MemorySource* source, uint8_t* buffer) {
    int length = readSubBlock(source, buffer);
    if (length < 0) source->position = source->size;
    return length;
}

void skipSubBlocks(MemorySource* source, uint8_t* buffer) {
    // Both 0 (the terminator) and -1 (a cut) end the loop.
    while (readSequenceSubBlock(source, buffer) > 0) {
    }
}
