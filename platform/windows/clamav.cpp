// The Windows build asks the Windows product only. ClamAV's calls are here
// so that the portable ClamAV code links; each fails without asking the
// system anything, so the programs import nothing more for them.
#include "platform/platform.h"

PlatformProduct platformProduct() { return productWindowsScanner; }

const char* platformClamdConfigPath() { return nullptr; }

int platformReadFileStart(const char*, uint8_t*, size_t, PlatformFileRead* result) {
    *result = PlatformFileRead{};
    return 0;
}

PlatformHandle platformOpenFolder(const char*, int* error) {
    *error = 0;
    return nullptr;
}

int platformNextFolderName(PlatformHandle, char*, size_t) { return 0; }

int platformReadFolderFileStart(PlatformHandle, const char*, uint8_t*, size_t,
                                PlatformFileRead* result) {
    *result = PlatformFileRead{};
    return 0;
}

void platformCloseFolder(PlatformHandle) {}

void platformClamdExchange(const ClamdEndpoint*, const uint8_t*, size_t, uint8_t*, size_t,
                           ClamdExchange* result) {
    *result = ClamdExchange{};
    result->status = clamdUnsupported;
}

void platformClamdExchangeAll(const ClamdEndpoint* endpoint, PlatformClamdAsk* asks, int count) {
    for (int i = 0; i < count; i++) {
        platformClamdExchange(endpoint, asks[i].request, asks[i].requestSize, asks[i].reply,
                              asks[i].capacity, asks[i].result);
    }
}

int platformUnixTimeToLocalTime(int64_t, SystemTime*) { return 0; }
