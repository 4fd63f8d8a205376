#include "gif/output_stream.h"

void initOutputStream(OutputStream* out, OutputSink sink, void* context) {
    initOutputStreamIn(out, sink, context, out->own, sizeof out->own);
}

void initOutputStreamIn(OutputStream* out, OutputSink sink, void* context, uint8_t* storage,
                        size_t capacity) {
    out->sink = sink;
    out->context = context;
    out->buffer = storage;
    out->capacity = capacity;
    out->used = 0;
}

void flushStream(OutputStream* out) {
    // used is read before the sink runs, and cleared after: a sink may move
    // the window meanwhile.
    if (out->used > 0) out->sink(out->context, out->buffer, out->used);
    out->used = 0;
}
