#include "gif/gif_reader.h"

#include <cstring>

#include "gif/loop_count.h"
#include "gif/lzw_decompressor.h"

// Every sub-block the extension handling reads lands here; the bytes carry
// over from one extension to the next.
static uint8_t extensionBuffer[256];

// One row of decoded values (a row is at most 65535 wide).
static uint16_t rowValues[65536];

// See markCut in the decompressor: a cut sub-block ends the usable data.
static int readExtensionBlock(MemorySource* source) {
    int length = readSubBlock(source, extensionBuffer);
    if (length < 0) source->position = source->size;
    return length;
}

static void skipExtensionBlocks(MemorySource* source) {
    while (readExtensionBlock(source) > 0) {
    }
}

static int asciiLower(int c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Bytes 1..11 of extensionBuffer against the looping extension's name.
static int identifierIsLooping() {
    static const char name[] = "NETSCAPE2.0";
    for (int i = 0; i < 11; i++)
        if (asciiLower(extensionBuffer[1 + i]) != asciiLower(name[i])) return 0;
    return 1;
}

void handleExtension(MemorySource* source, int label, int* keptTransparent, int* keptDelay) {
    const uint8_t* b = extensionBuffer;
    if (label == 0xF9) {
        readExtensionBlock(source);
        *keptDelay = b[1] + 256 * b[2];
        if (b[0] & 1) *keptTransparent = b[3];
    } else if (label == 0xFF) {
        // The identifier is compared from the buffer's second byte, so the
        // usual looping extension does not match and sets the count from its
        // data block, and so does every other application extension.
        readExtensionBlock(source);
        if (!identifierIsLooping()) {
            readExtensionBlock(source);
            loopCount = b[1] + 256 * b[2];
        }
    }
    skipExtensionBlocks(source);
}

int readPaletteTable(MemorySource* source, int count, uint8_t* table) {
    for (int i = 0; i < count; i++) {
        uint8_t rgb[3];
        if (!readBytes(rgb, source, 3)) return 1;
        table[i] = rgb[0];
        table[256 + i] = rgb[1];
        table[512 + i] = rgb[2];
    }
    return 0;
}

// Values that land outside the frame: only their entries are marked.
static int markValues(PaletteImage* frame, const uint16_t* values, int count) {
    for (int x = 0; x < count; x++) {
        if (values[x] > 255) return 0;
        frame->freeColor[values[x]] = 0;
    }
    return 1;
}

// Stores count values, row after row, into the rows y, y + step, ... and
// marks their entries in use. The values are written column by column, as
// the frame keeps them. Returns how many were stored: fewer than count when
// a value names no palette entry (possible only above code size 8), which
// ends the image like the end of the data.
static int storeRows(PaletteImage* frame, int y, int step, const uint16_t* values, int count,
                     int wideValues) {
    if (wideValues)
        for (int i = 0; i < count; i++)
            if (values[i] > 255) {
                count = i;
                break;
            }
    int32_t* freeColor = frame->freeColor;
    for (int i = 0; i < count; i++) freeColor[values[i]] = 0;
    int width = frame->width;
    int fullRows = count / width;
    int rest = count % width;
    uint8_t* const* columns = frame->pixels;
    for (int x = 0; x < width; x++) {
        uint8_t* column = columns[x] + y;
        const uint16_t* value = values + x;
        int rows = fullRows + (x < rest ? 1 : 0);
        for (int r = 0; r < rows; r++) column[r * step] = static_cast<uint8_t>(value[r * width]);
    }
    return count;
}

// wideValues: the code size lets values reach past the palette.
static void decodePixels(PaletteImage* frame, MemorySource* source, int width, int height,
                         int interlaced, int wideValues) {
    if (height <= 0) {
        // The first value is taken before the row test.
        int n = lzwNextRun(source, rowValues, 1);
        markValues(frame, rowValues, n);
        return;
    }
    if (width <= 0) {
        // The row never advances: values are taken until the data ends.
        int n;
        do {
            n = lzwNextRun(source, rowValues, 4096);
            if (!markValues(frame, rowValues, n)) return;
        } while (n == 4096);
        return;
    }
    // Several rows per request keep the decoder in its loop and let each
    // column take a run of bytes at a time.
    int batch = 16384 / width;
    batch = batch < 1 ? 1 : batch > 64 ? 64 : batch;
    static const int passStart[4] = {0, 4, 2, 1};
    static const int passStep[4] = {8, 8, 4, 2};
    int passes = interlaced ? 4 : 1;
    for (int pass = 0; pass < passes; pass++) {
        int step = interlaced ? passStep[pass] : 1;
        for (int y = interlaced ? passStart[pass] : 0; y < height; y += batch * step) {
            int rows = (height - y + step - 1) / step;
            if (rows > batch) rows = batch;
            int wanted = rows * width;
            int n = lzwNextRun(source, rowValues, wanted);
            if (storeRows(frame, y, step, rowValues, n, wideValues) < wanted) return;
        }
    }
}

void decodeImage(PaletteImage* frame, MemorySource* source, int width, int height,
                 const uint8_t* table, int interlaced) {
    for (int i = 0; i < 256; i++) {
        frame->red[i] = table[i];
        frame->green[i] = table[256 + i];
        frame->blue[i] = table[512 + i];
        frame->freeColor[i] = 1;
    }
    frame->colorCount = 256;
    uint8_t minCodeSize;
    if (!readBytes(&minCodeSize, source, 1)) return;
    lzwStart(minCodeSize);
    decodePixels(frame, source, width, height, interlaced, minCodeSize > 8);
    // One more request, as the data of a full image may still end here with
    // its end code or its terminator.
    lzwNext(source);
    // Whatever is left of the image data is not block bytes.
    lzwSkipRest(source);
}

static int word(const uint8_t* p) { return p[0] | (p[1] << 8); }

// Lowers colorCount past the trailing run of free entries.
static void trimColorCount(PaletteImage* base) {
    while (base->colorCount > 0 && base->freeColor[base->colorCount - 1]) base->colorCount--;
}

// One image from the byte after its separator. 0 when the stream fails.
static int readImage(MemorySource* source, PaletteImage** base, PaletteImage** last,
                     uint8_t* globalTable, uint8_t* localTable, int keptTransparent, int keptDelay) {
    uint8_t descriptor[9];
    if (!readBytes(descriptor, source, 9)) return 0;
    int width = word(descriptor + 4);
    int height = word(descriptor + 6);
    int flags = descriptor[8];
    PaletteImage* frame = createImage(width, height);
    if (!frame) return 0;
    if (*last)
        (*last)->next = frame;
    else
        *base = frame;
    *last = frame;
    frame->interlace = (flags & 0x40) ? 1 : 0;
    frame->left = word(descriptor);
    frame->top = word(descriptor + 2);
    frame->delay = keptDelay;
    const uint8_t* table = globalTable;
    if (flags & 0x80) {
        // Entries the stream does not define read as black.
        std::memset(localTable, 0, 768);
        if (readPaletteTable(source, 1 << ((flags & 7) + 1), localTable)) return 0;
        table = localTable;
    }
    decodeImage(frame, source, width, height, table, frame->interlace);
    if (keptTransparent != -1) setTransparent(frame, keptTransparent);
    return 1;
}

PaletteImage* readAnimation(MemorySource* source) {
    uint8_t globalTable[768] = {};
    uint8_t localTable[768];
    int keptTransparent = -1;
    int keptDelay = 0;
    int imageCount = 0;
    PaletteImage* base = nullptr;
    PaletteImage* last = nullptr;
    lastBlockEmpty = 0;

    uint8_t header[6];
    if (!readBytes(header, source, 6)) return nullptr;
    if (std::memcmp(header, "GIF", 3) != 0) return nullptr;
    if (std::memcmp(header + 3, "87a", 3) != 0 && std::memcmp(header + 3, "89a", 3) != 0)
        return nullptr;
    uint8_t screen[7];
    if (!readBytes(screen, source, 7)) return nullptr;
    if ((screen[4] & 0x80) && readPaletteTable(source, 1 << ((screen[4] & 7) + 1), globalTable))
        return nullptr;

    for (;;) {
        uint8_t block;
        if (!readBytes(&block, source, 1)) return nullptr;
        if (block == 0x3B) break;
        if (block == 0x21) {
            uint8_t label;
            if (!readBytes(&label, source, 1)) return nullptr;
            handleExtension(source, label, &keptTransparent, &keptDelay);
        } else if (block == 0x2C) {
            imageCount++;
            if (!readImage(source, &base, &last, globalTable, localTable, keptTransparent, keptDelay))
                return nullptr;
            keptDelay = 0;
        }
        // Any other byte between blocks is passed over.
    }
    if (imageCount < 1) return nullptr;
    trimColorCount(base);
    return base;
}
