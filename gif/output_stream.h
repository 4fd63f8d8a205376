// A buffered byte stream written strictly front to back: put a byte, write a
// run, flush. Where the bytes end up is the sink's business (in the program
// the driver's response in memory, which then goes out in one write; memory
// in tests and tools as well). It is never sought or closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Takes count bytes; the result is not looked at by the codec. A flush, and
// a put or write that finds the buffer full, hands the sink the bytes
// gathered in the stream's buffer; a run that does not fit an empty buffer
// is handed over as it is, after what had gathered.
using OutputSink = int (*)(void* context, const uint8_t* bytes, size_t count);

struct OutputStream {
    OutputSink sink;
    void* context;
    size_t used;  // bytes gathered in buffer
    uint8_t buffer[1024];
};

void initOutputStream(OutputStream* out, OutputSink sink, void* context);
void flushStream(OutputStream* out);

inline void putByte(OutputStream* out, int byte) {
    if (out->used == sizeof out->buffer) flushStream(out);
    out->buffer[out->used++] = static_cast<uint8_t>(byte);
}

inline void writeRun(OutputStream* out, const void* bytes, size_t count) {
    if (count > sizeof out->buffer - out->used) {
        flushStream(out);
        if (count > sizeof out->buffer) {
            out->sink(out->context, static_cast<const uint8_t*>(bytes), count);
            return;
        }
    }
    std::memcpy(out->buffer + out->used, bytes, count);
    out->used += count;
}
