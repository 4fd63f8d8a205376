// A buffered byte stream written strictly front to back: put a byte, write a
// run, flush. Where the bytes end up is the sink's business (standard output
// in the program, memory in tests and tools). It is never sought or closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Takes count bytes; the result is not looked at by the codec. A flush hands
// the sink the stream's own buffer (bytes == out->buffer of the stream); a
// run too long for the buffer is handed over as it is.
using OutputSink = int (*)(void* context, const uint8_t* bytes, size_t count);

struct OutputStream {
    // The stream's own buffer, used unless storage is given. First, so that
    // a stream over other storage touches no page of it: the fields below
    // may share a page with the storage that follows.
    uint8_t own[8192];
    OutputSink sink;
    void* context;
    // Where bytes gather: own, or the storage given to initOutputStreamIn.
    // A sink may move the window between flushes (the program's keeps each
    // flushed piece where it is and moves the window past it).
    uint8_t* buffer;
    size_t capacity;
    size_t used;
};

// A stream that gathers its bytes in own.
void initOutputStream(OutputStream* out, OutputSink sink, void* context);
// A stream that gathers its bytes in storage (capacity bytes, at least 1).
void initOutputStreamIn(OutputStream* out, OutputSink sink, void* context, uint8_t* storage,
                        size_t capacity);
void flushStream(OutputStream* out);

inline void putByte(OutputStream* out, int byte) {
    if (out->used == out->capacity) flushStream(out);
    out->buffer[out->used++] = static_cast<uint8_t>(byte);
}

inline void writeRun(OutputStream* out, const void* bytes, size_t count) {
    if (count > out->capacity - out->used) {
        flushStream(out);
        if (count >= out->capacity) {
            out->sink(out->context, static_cast<const uint8_t*>(bytes), count);
            return;
        }
    }
    std::memcpy(out->buffer + out->used, bytes, count);
    out->used += count;
}
