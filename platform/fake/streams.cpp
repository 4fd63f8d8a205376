// The fake's standard streams, captured in memory.
#include "platform/fake/fake_platform.h"

void platformSetBinaryStdout() {
    fakePlatform.binaryMode = true;
    fakePlatform.bytesBeforeBinaryMode = fakePlatform.standardOutput.size();
}

// Like a pipe whose reader goes away: what fits is taken, the rest fails.
int platformWriteStdout(const void* bytes, size_t count) {
    fakePlatform.stdoutWrites++;
    size_t room = fakePlatform.stdoutCapacity - fakePlatform.standardOutput.size();
    size_t taken = count < room ? count : room;
    fakePlatform.standardOutput.append(static_cast<const char*>(bytes), taken);
    return taken == count;
}

int platformWriteStderr(const void* bytes, size_t count) {
    fakePlatform.standardError.append(static_cast<const char*>(bytes), count);
    return 1;
}
