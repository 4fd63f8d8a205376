// The animation's repeat count: set by the GIF reader from application
// extensions, written by the GIF writer when greater than 0. Process-wide,
// 0 at start; reset only by resetReaderState (gif/gif_reader.h).
#pragma once

#include <cstdint>

extern int32_t loopCount;
