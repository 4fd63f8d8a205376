// Decodes an animated GIF held in memory into a frame chain and sets
// loopCount from its application extensions.
#pragma once

#include <cstdint>

#include "gif/memory_source.h"
#include "image/palette_image.h"

// The base frame of the decoded chain, or none.
PaletteImage* readAnimation(MemorySource* source);

// Puts the reader's process-wide state back as a new process has it:
// loopCount 0 and the extension buffer, whose bytes carry over from one
// extension to the next, cleared. A process that decodes one template per
// request calls it before each, so that every request decodes as the first.
void resetReaderState();

// 1 when that state is as a new process has it (for tests of what a
// request leaves behind).
int readerStateIsFresh();

// Reads count RGB triples into a planar 768-byte table (reds, greens, blues).
// Returns 0 when all were read, 1 on failure.
int readPaletteTable(MemorySource* source, int count, uint8_t* table);

// One extension whose introducer and label have been read.
void handleExtension(MemorySource* source, int label, int* keptTransparent, int* keptDelay);

// Fills frame (made at width x height) with the table's palette and the
// pixels of one image, reading from the LZW minimum code size byte on.
void decodeImage(PaletteImage* frame, MemorySource* source, int width, int height,
                 const uint8_t* table, int interlaced);
