#include "gif/gif_reader.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gif/gif_format.h"
#include "gif/loop_count.h"
#include "gif/lzw_decompressor.h"

namespace {

// The reader's state beyond loopCount (gif/loop_count.h), one process-wide
// record: every sub-block the extension handling reads lands in its buffer,
// and the bytes carry over from one extension to the next. The row values
// below are work storage, written before they are read.
struct ReaderState {
    uint8_t extensionBuffer[256];
};
ReaderState reader;
uint8_t* const extensionBuffer = reader.extensionBuffer;

// Decoded values of several rows (or of one row, at most 65535 wide), with
// room for the decompressor's overrun. Page-aligned: a small frame's
// requests stay within the first page.
constexpr int largestRequest = 65535;
alignas(4096) uint8_t rowValues[65536 + 8];
static_assert(sizeof rowValues >= largestRequest + lzwValuesOverrun, "a request's overrun fits rowValues");

int asciiLower(int c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Bytes 1..11 of extensionBuffer against the looping extension's name.
// Kept on purpose: compared from the buffer's second byte, so that every
// application extension but one carrying the name there sets the loop
// count; the templates' last one gives 29285 (docs/compatibility.md).
int identifierIsLooping() {
    for (int i = 0; i < gifApplicationIdentifierLength; i++)
        if (asciiLower(extensionBuffer[1 + i]) != asciiLower(gifLoopingIdentifier[i])) return 0;
    return 1;
}

#if !defined(__SSE2__)
// One step of the transpose: in every group of 2 x shift bits, the upper
// half of a trades places with the lower half of b (mask selects the lower
// halves).
inline void swapParts(uint64_t* a, uint64_t* b, uint64_t mask, int shift) {
    uint64_t low = (*a & mask) | ((*b & mask) << shift);
    uint64_t high = ((*a >> shift) & mask) | (*b & ~mask);
    *a = low;
    *b = high;
}

// Eight rows of eight values, at in, in + width, ..., into eight columns
// from row y on: the 8 x 8 block is transposed in eight 64-bit words
// (little-endian: value i of a word is its byte i), halves, then quarters,
// then single bytes swapping places.
void transposeBlock(const uint8_t* in, int width, uint8_t* const* columns, int y) {
    uint64_t w[8];
    for (int i = 0; i < 8; i++) std::memcpy(&w[i], in + i * width, 8);
    for (int i = 0; i < 4; i++) swapParts(&w[i], &w[i + 4], 0x00000000FFFFFFFFull, 32);
    for (int i = 0; i < 8; i += 4) {
        swapParts(&w[i], &w[i + 2], 0x0000FFFF0000FFFFull, 16);
        swapParts(&w[i + 1], &w[i + 3], 0x0000FFFF0000FFFFull, 16);
    }
    for (int i = 0; i < 8; i += 2) swapParts(&w[i], &w[i + 1], 0x00FF00FF00FF00FFull, 8);
    for (int i = 0; i < 8; i++) std::memcpy(columns[i] + y, &w[i], 8);
}
#else
// Sixteen rows of sixteen values, at in, in + width, ..., into sixteen
// columns from row y on, in 16-byte registers: bytes, then pairs, then
// fours, then eights of neighbouring rows interleaved.
void transposeBlock16(const uint8_t* in, int width, uint8_t* const* columns, int y) {
    __m128i r[16];
    for (int i = 0; i < 16; i++) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i * width));
    __m128i b[16], d[16], e[16];
    for (int i = 0; i < 8; i++) {
        b[2 * i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
        b[2 * i + 1] = _mm_unpackhi_epi8(r[2 * i], r[2 * i + 1]);
    }
    // b[2i] holds columns 0-7 of rows 2i, 2i+1; b[2i+1] columns 8-15.
    for (int g = 0; g < 4; g++) {
        const int i = 4 * g;  // rows 4g .. 4g+3 are b[i .. i+3]
        d[i] = _mm_unpacklo_epi16(b[i], b[i + 2]);          // columns 0-3
        d[i + 1] = _mm_unpackhi_epi16(b[i], b[i + 2]);      // columns 4-7
        d[i + 2] = _mm_unpacklo_epi16(b[i + 1], b[i + 3]);  // columns 8-11
        d[i + 3] = _mm_unpackhi_epi16(b[i + 1], b[i + 3]);  // columns 12-15
    }
    // d[4g + q]: columns 4q .. 4q+3 of rows 4g .. 4g+3.
    for (int h = 0; h < 2; h++) {
        const int i = 8 * h;  // row groups 2h and 2h+1
        for (int q = 0; q < 4; q++) {
            e[i + 2 * q] = _mm_unpacklo_epi32(d[i + q], d[i + 4 + q]);      // columns 4q, 4q+1
            e[i + 2 * q + 1] = _mm_unpackhi_epi32(d[i + q], d[i + 4 + q]);  // columns 4q+2, 4q+3
        }
    }
    // e[8h + j]: columns 2j, 2j+1 of rows 8h .. 8h+7.
    for (int j = 0; j < 8; j++) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(columns[2 * j] + y), _mm_unpacklo_epi64(e[j], e[8 + j]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(columns[2 * j + 1] + y), _mm_unpackhi_epi64(e[j], e[8 + j]));
    }
}

// Four columns of eight rows from row y on, out of the registers that hold
// rows 0-3 (top) and 4-7 (bottom) of them: a column of eight rows is half a
// register once the two are interleaved.
inline void storeFourColumns(uint8_t* const* columns, int y, __m128i top, __m128i bottom) {
    const __m128i low = _mm_unpacklo_epi32(top, bottom);   // the first two columns
    const __m128i high = _mm_unpackhi_epi32(top, bottom);  // the last two
    _mm_storel_epi64(reinterpret_cast<__m128i*>(columns[0] + y), low);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(columns[1] + y), _mm_srli_si128(low, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(columns[2] + y), high);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(columns[3] + y), _mm_srli_si128(high, 8));
}

// Eight rows of sixteen values into sixteen columns of eight from row y on.
void transposeBlock8x16(const uint8_t* in, int width, uint8_t* const* columns, int y) {
    __m128i r[8];
    for (int i = 0; i < 8; i++) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i * width));
    __m128i b[8], d[8];
    for (int i = 0; i < 4; i++) {
        b[2 * i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);      // columns 0-7 of rows 2i, 2i+1
        b[2 * i + 1] = _mm_unpackhi_epi8(r[2 * i], r[2 * i + 1]);  // columns 8-15
    }
    for (int g = 0; g < 2; g++) {
        const int i = 4 * g;  // rows 4g .. 4g+3
        d[i] = _mm_unpacklo_epi16(b[i], b[i + 2]);          // columns 0-3
        d[i + 1] = _mm_unpackhi_epi16(b[i], b[i + 2]);      // columns 4-7
        d[i + 2] = _mm_unpacklo_epi16(b[i + 1], b[i + 3]);  // columns 8-11
        d[i + 3] = _mm_unpackhi_epi16(b[i + 1], b[i + 3]);  // columns 12-15
    }
    // d[4g + q]: columns 4q .. 4q+3 of rows 4g .. 4g+3; a column of eight
    // rows is half a register.
    for (int q = 0; q < 4; q++) storeFourColumns(columns + 4 * q, y, d[q], d[4 + q]);
}

// Eight rows of eight values, at in, in + width, ..., into eight columns
// from row y on: the low halves of transposeBlock8x16, each row loaded as
// half a register.
void transposeBlock(const uint8_t* in, int width, uint8_t* const* columns, int y) {
    __m128i r[8];
    for (int i = 0; i < 8; i++) r[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i * width));
    __m128i b[4];
    for (int i = 0; i < 4; i++) b[i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);  // columns 0-7 of rows 2i, 2i+1
    const __m128i d[4] = {
        _mm_unpacklo_epi16(b[0], b[1]),  // columns 0-3 of rows 0-3
        _mm_unpackhi_epi16(b[0], b[1]),  // columns 4-7 of rows 0-3
        _mm_unpacklo_epi16(b[2], b[3]),  // columns 0-3 of rows 4-7
        _mm_unpackhi_epi16(b[2], b[3]),  // columns 4-7 of rows 4-7
    };
    for (int h = 0; h < 2; h++) storeFourColumns(columns + 4 * h, y, d[h], d[2 + h]);
}
#endif

// Rows r0 .. r1 - 1 of columns x0 .. x1 - 1, one value at a time; row r of
// the values goes to frame row y + r * step.
void storeValues(uint8_t* const* columns, int y, int step, const uint8_t* values,
                        int width, int x0, int x1, int r0, int r1) {
    for (int x = x0; x < x1; x++) {
        uint8_t* column = columns[x] + y;
        for (int r = r0; r < r1; r++) column[r * step] = values[r * width + x];
    }
}

// Stores count values, row after row, into the rows y, y + step, ... The
// frame keeps its pixels column by column, so 8 or more consecutive full
// rows go through transposed blocks (16 x 16, 8 rows of 16 or 8 x 8 in
// SSE2 registers, else 8 x 8 in 64-bit words); the rest, and interlaced
// rows, value by value.
void storeRows(PaletteImage* frame, int y, int step, const uint8_t* values, int count) {
    int width = frame->width;
    int fullRows = count / width;
    uint8_t* const* columns = frame->pixels;
    int blockRows = 0;
#if defined(__SSE2__)
    if (step == 1 && width >= 16 && fullRows >= 8) {
        // Blocks at the right and bottom edges overlap their neighbours and
        // store some values twice, the same each time.
        const int tall = fullRows >= 16 ? 16 : 8;
        blockRows = fullRows;
        for (int r = 0; r < fullRows; r += tall) {
            int top = r + tall <= fullRows ? r : fullRows - tall;
            for (int x = 0; x < width; x += 16) {
                int left = x + 16 <= width ? x : width - 16;
                if (tall == 16)
                    transposeBlock16(values + top * width + left, width, columns + left, y + top);
                else
                    transposeBlock8x16(values + top * width + left, width, columns + left, y + top);
            }
        }
    }
#endif
    if (blockRows == 0 && step == 1 && width >= 8 && fullRows >= 8 &&
        std::endian::native == std::endian::little) {
        // Blocks at the right and bottom edges overlap their neighbours and
        // store some values twice, the same each time.
        blockRows = fullRows;
        for (int r = 0; r < fullRows; r += 8) {
            int top = r + 8 <= fullRows ? r : fullRows - 8;
            for (int x = 0; x < width; x += 8) {
                int left = x + 8 <= width ? x : width - 8;
                transposeBlock(values + top * width + left, width, columns + left, y + top);
            }
        }
    }
    storeValues(columns, y, step, values, width, 0, width, blockRows, fullRows);
    storeValues(columns, y, step, values, width, 0, count - fullRows * width, fullRows, fullRows + 1);
}

// Code sizes above 8: a value may name no palette entry, which ends the
// image's pixels like the end of the data. Takes count values one at a time,
// exactly as many as a run would, so that the data is read just as far.
// Returns how many values before the first such one were written.
int takeWideValues(MemorySource* source, uint8_t* values, int count, uint8_t* seen) {
    int usable = -1;
    int n = 0;
    for (; n < count; n++) {
        int value = lzwNext(source);
        if (value < 0) break;
        if (value > 255 && usable < 0) usable = n;
        if (usable < 0) {
            values[n] = static_cast<uint8_t>(value);
            seen[value] = 1;
        }
    }
    return usable < 0 ? n : usable;
}

// Rows per request (width above 0). Values of code sizes above 8 come in
// requests of up to 16384 values and 64 rows: the data is then read as far
// as the request in which the pixels end. Bytes: a page's worth less the
// overrun, but 8 rows at least and in multiples of 8, for transposed blocks.
int rowsPerRequest(int width, int wide) {
    int rows = wide ? 16384 / width : 4092 / width;
    if (!wide && rows < 8) rows = 8;
    if (rows > 64) rows = 64;
    if (!wide && rows > 8) rows &= ~7;
    // The buffer holds one row of any width.
    int most = largestRequest / width;
    if (rows > most) rows = most;
    return rows < 1 ? 1 : rows;
}

// seen collects the palette entries in use. Values come through take, which
// behaves as lzwNextBytes.
void decodePixels(PaletteImage* frame, MemorySource* source, int width, int height,
                         int interlaced, int (*take)(MemorySource*, uint8_t*, int, uint8_t*),
                         int wide, uint8_t* seen) {
    // Kept on purpose: a frame of height 0 still takes a value, one of width
    // 0 takes values until the data ends (docs/compatibility.md).
    if (height <= 0) {
        // The first value is taken before the row test.
        take(source, rowValues, 1, seen);
        return;
    }
    if (width <= 0) {
        // The row never advances: values are taken until the data ends.
        while (take(source, rowValues, 4096, seen) == 4096) {
        }
        return;
    }
    // Several rows per request keep the decoder in its loop and let each
    // column take a run of bytes at a time.
    int batch = rowsPerRequest(width, wide);
    // Rows in stream order: one pass of every row, or the interlace passes.
    static const InterlacePass everyRow[1] = {{0, 1}};
    const InterlacePass* passes = interlaced ? gifInterlacePasses : everyRow;
    int passCount = interlaced ? gifInterlacePassCount : 1;
    for (int pass = 0; pass < passCount; pass++) {
        int step = passes[pass].step;
        for (int y = passes[pass].start; y < height; y += batch * step) {
            int rows = (height - y + step - 1) / step;
            if (rows > batch) rows = batch;
            int wanted = rows * width;
            int n = take(source, rowValues, wanted, seen);
            storeRows(frame, y, step, rowValues, n);
            if (n < wanted) return;
        }
    }
}

void copyPalette(PaletteImage* frame, const uint8_t* __restrict table) {
    for (int i = 0; i < 256; i++) frame->red[i] = table[i];
    for (int i = 0; i < 256; i++) frame->green[i] = table[256 + i];
    for (int i = 0; i < 256; i++) frame->blue[i] = table[512 + i];
}

int word(const uint8_t* p) { return p[0] | (p[1] << 8); }

// Lowers colorCount past the trailing run of free entries.
// Kept on purpose: only the base frame is trimmed (docs/compatibility.md).
void trimColorCount(PaletteImage* base) {
    while (base->colorCount > 0 && base->freeColor[base->colorCount - 1]) base->colorCount--;
}

// One image from the byte after its separator. 0 when the stream fails.
int readImage(MemorySource* source, PaletteImage** base, PaletteImage** last,
                     uint8_t* globalTable, uint8_t* localTable, int keptTransparent, int keptDelay) {
    uint8_t descriptor[gifImageDescriptorLength];
    if (!readBytes(descriptor, source, gifImageDescriptorLength)) return 0;
    int width = word(descriptor + 4);
    int height = word(descriptor + 6);
    int flags = descriptor[gifImagePackedOffset];
    PaletteImage* frame = createImage(width, height);
    if (!frame) return 0;
    if (*last)
        (*last)->next = frame;
    else
        *base = frame;
    *last = frame;
    frame->interlace = (flags & gifInterlaceFlag) ? 1 : 0;
    frame->left = word(descriptor);
    frame->top = word(descriptor + 2);
    frame->delay = keptDelay;
    const uint8_t* table = globalTable;
    if (flags & gifColorTableFlag) {
        // Entries the stream does not define read as black.
        std::memset(localTable, 0, 768);
        if (readPaletteTable(source, gifColorTableEntries(flags), localTable)) return 0;
        table = localTable;
    }
    decodeImage(frame, source, width, height, table, frame->interlace);
    if (keptTransparent != -1) setTransparent(frame, keptTransparent);
    return 1;
}

// Releases the frames of a decode that failed; its result is none.
PaletteImage* giveBack(PaletteImage* base) {
    releaseChain(base);
    return nullptr;
}

}  // namespace

void resetReaderState() {
    loopCount = 0;
    reader = ReaderState{};
}

int readerStateIsFresh() {
    for (uint8_t byte : reader.extensionBuffer)
        if (byte != 0) return 0;
    return loopCount == 0;
}

// The extension's sub-blocks follow the framing rule of the memory source.
// Kept on purpose: one buffer whose bytes carry over; a first (or second)
// sub-block read even when it is the terminator; a transparent index kept
// until another is flagged (docs/compatibility.md).
void handleExtension(MemorySource* source, int label, int* keptTransparent, int* keptDelay) {
    const uint8_t* b = extensionBuffer;
    if (label == gifGraphicControlLabel) {
        readSequenceSubBlock(source, extensionBuffer);
        *keptDelay = b[1] + 256 * b[2];
        if (b[0] & gifTransparencyFlag) *keptTransparent = b[3];
    } else if (label == gifApplicationLabel) {
        // The identifier is compared from the buffer's second byte, so the
        // usual looping extension does not match and sets the count from its
        // data block, and so does every other application extension.
        readSequenceSubBlock(source, extensionBuffer);
        if (!identifierIsLooping()) {
            readSequenceSubBlock(source, extensionBuffer);
            loopCount = b[1] + 256 * b[2];
        }
    }
    skipSubBlocks(source, extensionBuffer);
}

int readPaletteTable(MemorySource* source, int count, uint8_t* table) {
    // As many whole triples as the source holds, up to count, read as if
    // one at a time: the source ends past the last triple read.
    int available = (source->size - source->position) / 3;
    int n = count < available ? count : available;
    const uint8_t* rgb = source->data + source->position;
    for (int i = 0; i < n; i++, rgb += 3) {
        table[i] = rgb[0];
        table[256 + i] = rgb[1];
        table[512 + i] = rgb[2];
    }
    if (n > 0) source->position += 3 * n;
    return n < count ? 1 : 0;
}

void decodeImage(PaletteImage* frame, MemorySource* source, int width, int height,
                 const uint8_t* table, int interlaced) {
    copyPalette(frame, table);
    frame->colorCount = 256;
    // Without the minimum code size byte every entry stays free.
    uint8_t seen[256] = {};
    uint8_t minCodeSize;
    if (readBytes(&minCodeSize, source, 1)) {
        lzwStart(minCodeSize);
        int wide = minCodeSize > 8;
        decodePixels(frame, source, width, height, interlaced, wide ? takeWideValues : lzwNextBytes,
                     wide, seen);
        // One more request, as the data of a full image may still end here
        // with its end code or its terminator.
        lzwNext(source);
        // Whatever is left of the image data is not block bytes.
        lzwSkipRest(source);
    }
    for (int i = 0; i < 256; i++) frame->freeColor[i] = seen[i] ^ 1;
}

PaletteImage* readAnimation(MemorySource* source) {
    uint8_t globalTable[768] = {};
    uint8_t localTable[768];
    int keptTransparent = -1;
    int keptDelay = 0;
    int imageCount = 0;
    PaletteImage* base = nullptr;
    PaletteImage* last = nullptr;

    uint8_t header[gifHeaderLength];
    if (!readBytes(header, source, gifHeaderLength)) return nullptr;
    if (std::memcmp(header, gifSignature, gifSignatureLength) != 0) return nullptr;
    const uint8_t* version = header + gifSignatureLength;
    if (std::memcmp(version, gifVersion87a, gifVersionLength) != 0 &&
        std::memcmp(version, gifVersion89a, gifVersionLength) != 0)
        return nullptr;
    uint8_t screen[gifScreenDescriptorLength];
    if (!readBytes(screen, source, gifScreenDescriptorLength)) return nullptr;
    int screenFlags = screen[gifScreenPackedOffset];
    if ((screenFlags & gifColorTableFlag) &&
        readPaletteTable(source, gifColorTableEntries(screenFlags), globalTable))
        return nullptr;

    // A decode that fails after it made frames gives them back: a process
    // that serves many requests would otherwise keep them for ever.
    for (;;) {
        uint8_t block;
        if (!readBytes(&block, source, 1)) return giveBack(base);
        if (block == gifTrailer) break;
        if (block == gifExtensionIntroducer) {
            uint8_t label;
            if (!readBytes(&label, source, 1)) return giveBack(base);
            handleExtension(source, label, &keptTransparent, &keptDelay);
        } else if (block == gifImageSeparator) {
            imageCount++;
            if (!readImage(source, &base, &last, globalTable, localTable, keptTransparent, keptDelay))
                return giveBack(base);
            keptDelay = 0;
        }
        // Kept on purpose: stray bytes between blocks are passed over (docs/compatibility.md).
        // Any other byte between blocks is passed over.
    }
    if (imageCount < 1) return nullptr;
    trimColorCount(base);
    return base;
}
