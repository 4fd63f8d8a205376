// The fake's FastCGI listener: connections whose incoming bytes a test sets,
// and whose outgoing bytes it reads back; a stop request during a chosen
// answer.
#include "platform/fake/fake_platform.h"

namespace {

// A connection is its index in fastcgiWritten, plus 1 (none is 0).
size_t indexOf(PlatformHandle connection) {
    return reinterpret_cast<uintptr_t>(connection) - 1;
}

// How far each connection's bytes have been read.
std::vector<size_t> readOffsets;

}  // namespace

int platformFastcgiListenerGiven() { return fakePlatform.fastcgiListener; }

void platformFastcgiStart() { fakePlatform.fastcgiStarted = true; }

int platformFastcgiConnectionLimit() { return 1; }

// One connection at a time, as on Windows: the open one is read until it
// is closed, then the next is taken.
int platformFastcgiWait(int* place, PlatformHandle* connection) {
    FakePlatform& f = fakePlatform;
    const size_t next = f.fastcgiWritten.size();
    *place = 0;
    if (next > 0 && !f.fastcgiClosed[next - 1]) {
        *connection = reinterpret_cast<PlatformHandle>(static_cast<uintptr_t>(next));
        return platformFastcgiInput;
    }
    if (next >= f.fastcgiConnections.size()) return platformFastcgiGone;  // the listener is gone
    f.fastcgiWritten.emplace_back();
    f.fastcgiClosed.push_back(false);
    readOffsets.resize(next + 1);
    readOffsets[next] = 0;
    *connection = reinterpret_cast<PlatformHandle>(static_cast<uintptr_t>(next + 1));
    return platformFastcgiConnected;
}

void platformFastcgiConnectionWaits(int, int, int) {}

size_t platformFastcgiRead(PlatformHandle connection, uint8_t* buffer, size_t capacity) {
    const size_t i = indexOf(connection);
    if (i >= readOffsets.size() || fakePlatform.fastcgiClosed[i]) {
        fakePlatform.invalidHandleUses++;
        return 0;
    }
    const std::string& in = fakePlatform.fastcgiConnections[i];
    size_t n = in.size() - readOffsets[i];
    if (n > capacity) n = capacity;
    if (n > fakePlatform.fastcgiReadPiece) n = fakePlatform.fastcgiReadPiece;
    in.copy(reinterpret_cast<char*>(buffer), n, readOffsets[i]);
    readOffsets[i] += n;
    return n;
}

size_t platformFastcgiSend(PlatformHandle connection, const PlatformBytes* runs, int count) {
    const size_t i = indexOf(connection);
    if (i >= fakePlatform.fastcgiWritten.size() || fakePlatform.fastcgiClosed[i]) {
        fakePlatform.invalidHandleUses++;
        return platformSendFailed;
    }
    size_t total = 0;
    for (int k = 0; k < count; k++) {
        fakePlatform.fastcgiWritten[i].append(reinterpret_cast<const char*>(runs[k].bytes), runs[k].size);
        total += runs[k].size;
    }
    return total;
}

void platformFastcgiClose(PlatformHandle connection) {
    const size_t i = indexOf(connection);
    if (i >= fakePlatform.fastcgiClosed.size() || fakePlatform.fastcgiClosed[i]) {
        fakePlatform.invalidHandleUses++;
        return;
    }
    fakePlatform.fastcgiClosed[i] = true;
}

void platformFastcgiAnswerBegins() {
    if (fakePlatform.fastcgiAnswering) fakePlatform.fastcgiNestedAnswers++;
    fakePlatform.fastcgiAnswering = true;
    fakePlatform.fastcgiAnswers++;
}

int platformFastcgiAnswerEnds() {
    fakePlatform.fastcgiAnswering = false;
    return fakePlatform.fastcgiAnswers != fakePlatform.fastcgiStopDuringAnswer;
}

int platformFastcgiStopping() { return 0; }
