/*
 * Defines the single repeat count that GIF reader and writer share.
 */
#include "gif/loop_count.h"

int32_t loopCount = 0;
