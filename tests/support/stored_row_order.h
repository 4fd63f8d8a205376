// The rows of a frame in the order its image data stores them: top to
// bottom, or by the four interlace passes. Shared by the giflib peer tests
// and the giflib differential fuzz target, which both walk giflib's rows.
#pragma once

#include <vector>

#include "gif/gif_format.h"

inline std::vector<int> storedRowOrder(int height, bool interlaced) {
    std::vector<int> rows;
    if (!interlaced) {
        for (int y = 0; y < height; y++) rows.push_back(y);
        return rows;
    }
    for (const InterlacePass& pass : gifInterlacePasses)
        for (int y = pass.start; y < height; y += pass.step) rows.push_back(y);
    return rows;
}
