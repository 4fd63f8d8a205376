// The floor for one CGI request: a statically linked process that writes a
// fixed 7 KB file (template bytes, embedded at build time by the bench
// script) to standard output and exits.
#include <unistd.h>

#include "floor_bytes.h"  // floorBytes[], generated from a template file

int main() {
    const char header[] = "Content-type: Image/gif\r\n\r\n";
    if (write(1, header, sizeof header - 1) < 0) return 1;
    size_t done = 0;
    while (done < sizeof floorBytes) {
        ssize_t n = write(1, floorBytes + done, sizeof floorBytes - done);
        if (n <= 0) return 1;
        done += static_cast<size_t>(n);
    }
    return 0;
}
