// Writes one template as a GIF89a stream, block by block, into memory.
#pragma once

#include <cstdint>
#include <vector>

#include "image/palette_image.h"
#include "tools/make_templates/artwork.h"

// frames holds frameCount frames in stream order, base frame first, laid out
// as frameTable says. Returns 1 and the whole stream in bytes, or 0 when a
// fixed text does not have its required length.
int writeTemplate(std::vector<uint8_t>* bytes, int templateId,
                  PaletteImage* const frames[frameCount]);
