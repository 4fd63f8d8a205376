// The decompressor's fast path tied to its plain one: lzwNextBytes, asked
// for values in requests of any sizes, must give what lzwNext gives one
// value at a time: the same values, the source at the same position after
// every request, the same end result, and the entries in use of exactly
// the values given. Used by the reader's tests and by the fuzz target, on
// every input it runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gif/gif_format.h"
#include "gif/lzw_decompressor.h"
#include "gif/memory_source.h"

namespace lzw_twins {

// What one run gave per request: the values, where the source stood after
// it, and the end result if the decoder ended in it (0 while it has not).
struct Request {
    std::vector<int> values;
    int32_t position = 0;
    int end = 0;
};

// The code reader carries bytes from one image to the next, and data that
// ends without an end code reads some of them. Both runs start after the
// same full sub-block has been read, so that these bytes are the same.
inline void primeCodeReader() {
    static uint8_t primer[2 + gifSubBlockCapacity];
    primer[0] = gifSubBlockCapacity;
    for (int i = 0; i < gifSubBlockCapacity; i++) primer[1 + i] = static_cast<uint8_t>(i * 37 + 11);
    primer[1 + gifSubBlockCapacity] = gifBlockTerminator;
    MemorySource source{primer, 0, static_cast<int32_t>(sizeof primer)};
    lzwStart(8);
    lzwSkipRest(&source);
}

// sizes gives the request sizes in turn (cycled; each 1 or more); a run
// stops when the decoder ends or after valueLimit values.
inline std::vector<Request> plainRun(MemorySource source, int minCodeSize, const std::vector<int>& sizes,
                                     size_t valueLimit) {
    primeCodeReader();
    lzwStart(minCodeSize);
    std::vector<Request> requests;
    size_t total = 0;
    for (size_t r = 0; total < valueLimit; r++) {
        Request request;
        for (int i = 0; i < sizes[r % sizes.size()]; i++) {
            int value = lzwNext(&source);
            if (value < 0) {
                request.end = value;
                break;
            }
            request.values.push_back(value);
        }
        total += request.values.size();
        request.position = source.position;
        requests.push_back(request);
        if (request.end) break;
    }
    return requests;
}

inline std::vector<Request> fastRun(MemorySource source, int minCodeSize, const std::vector<int>& sizes,
                                    size_t valueLimit, uint8_t* seen) {
    primeCodeReader();
    lzwStart(minCodeSize);
    std::vector<Request> requests;
    std::vector<uint8_t> values;
    size_t total = 0;
    for (size_t r = 0; total < valueLimit; r++) {
        const int count = sizes[r % sizes.size()];
        values.assign(static_cast<size_t>(count) + lzwValuesOverrun, 0);
        int n = lzwNextBytes(&source, values.data(), count, seen);
        Request request;
        request.values.assign(values.begin(), values.begin() + n);
        // Fewer values than asked: the decoder has ended, and lzwNext tells
        // how without reading on.
        if (n < count) request.end = lzwNext(&source);
        total += request.values.size();
        request.position = source.position;
        requests.push_back(request);
        if (request.end) break;
    }
    return requests;
}

// Both runs over the image data from source's position on (the byte after
// the LZW minimum code size), for a minimum code size of at most 8. Empty
// when they agree, else the first difference.
inline std::string compare(MemorySource source, int minCodeSize, const std::vector<int>& sizes,
                           size_t valueLimit) {
    const std::vector<Request> plain = plainRun(source, minCodeSize, sizes, valueLimit);
    uint8_t seen[256] = {};
    const std::vector<Request> fast = fastRun(source, minCodeSize, sizes, valueLimit, seen);
    uint8_t used[256] = {};
    for (size_t r = 0; r < plain.size() && r < fast.size(); r++) {
        const std::string at = "request " + std::to_string(r) + ": ";
        if (plain[r].values != fast[r].values) return at + "values differ";
        if (plain[r].position != fast[r].position)
            return at + "source at " + std::to_string(fast[r].position) + ", not " +
                   std::to_string(plain[r].position);
        if (plain[r].end != fast[r].end)
            return at + "end " + std::to_string(fast[r].end) + ", not " + std::to_string(plain[r].end);
        for (int v : plain[r].values)
            if (v >= 0 && v < 256) used[v] = 1;
    }
    if (plain.size() != fast.size())
        return std::to_string(fast.size()) + " requests, not " + std::to_string(plain.size());
    for (int i = 0; i < 256; i++)
        if (seen[i] != used[i]) return "entry " + std::to_string(i) + (used[i] ? " not marked" : " marked");
    return {};
}

}  // namespace lzw_twins
