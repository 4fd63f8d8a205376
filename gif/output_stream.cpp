/*
 * Initialise first: flushing calls the stored sink, skips it when empty, and restarts the buffer.
 */
#include "gif/output_stream.h"

void initOutputStream(OutputStream* out, OutputSink sink, void* context) {
    out->sink = sink;
    out->context = context;
    out->used = 0;
}

void flushStream(OutputStream* out) {
    if (out->used > 0) out->sink(out->context, out->buffer, out->used);
    out->used = 0;
}
