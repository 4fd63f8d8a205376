// The fake platform's one state, fakePlatform, and the helpers tests set it
// up with.
#include "platform/fake/fake_platform.h"

FakePlatform fakePlatform;

// Strings and vectors are replaced too, so pointers handed out earlier, such as those from
// platformEnvironment, must not be used afterwards.
void resetFakePlatform() { fakePlatform = FakePlatform{}; }

std::vector<uint8_t> fakeRecordBytes(const SystemTime& time) {
    const uint16_t fields[8] = {time.wYear, time.wMonth,  time.wDayOfWeek, time.wDay,
                                time.wHour, time.wMinute, time.wSecond,    time.wMilliseconds};
    std::vector<uint8_t> bytes;
    for (uint16_t field : fields) {
        // Low byte first: the year 2026, 0x07EA, becomes EA 07. Eight fields give 16 bytes.
        bytes.push_back(static_cast<uint8_t>(field));
        bytes.push_back(static_cast<uint8_t>(field >> 8));
    }
    return bytes;
}

// The value's type and the other view's key stay as the test left them.
void fakeRecordUpdate(const SystemTime& time) {
    fakePlatform.keyPresent = true;
    fakePlatform.valuePresent = true;
    fakePlatform.value = fakeRecordBytes(time);
}

void fakeSetEnvironment(const std::string& name, const std::string& value) {
    // Replacing in place keeps the variable's index, which platformEnvironmentEntry counts by, and
    // leaves each name set here only once.
    for (auto& variable : fakePlatform.environment) {
        if (variable.first == name) {
            variable.second = value;
            return;
        }
    }
    fakePlatform.environment.emplace_back(name, value);
}
