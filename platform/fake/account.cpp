// The fake's account and environment, as a test sets them; each read is
// counted.
#include <cstring>
#include <string>

#include "platform/fake/fake_platform.h"

int platformAccountName(char* out, size_t capacity) {
    fakePlatform.accountReads++;
    if (!fakePlatform.accountKnown || capacity == 0) return 0;
    // capacity counts the terminating NUL, so a name that does not fit is cut: "IUSR" with
    // capacity 3 gives "IU". The test for 0 above keeps capacity - 1 from wrapping round.
    size_t length = fakePlatform.accountName.size() < capacity - 1 ? fakePlatform.accountName.size()
                                                                    : capacity - 1;
    std::memcpy(out, fakePlatform.accountName.data(), length);
    out[length] = '\0';
    return 1;
}

const char* platformEnvironment(const char* name) {
    fakePlatform.environmentReads++;
    for (const auto& variable : fakePlatform.environment) {
        // The pointer leads into the fake's own string, so it holds only until the environment is
        // changed or reset.
        if (name && variable.first == name) return variable.second.c_str();
    }
    return nullptr;
}

const char* platformEnvironmentEntry(size_t index) {
    fakePlatform.environmentReads++;
    // One buffer serves all calls: the next call with a valid index overwrites the text returned
    // before.
    static std::string entry;
    if (index >= fakePlatform.environment.size()) return nullptr;
    entry = fakePlatform.environment[index].first + "=" + fakePlatform.environment[index].second;
    return entry.c_str();
}
