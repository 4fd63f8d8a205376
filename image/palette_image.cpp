#include "image/palette_image.h"

#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define IMAGE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IMAGE_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(IMAGE_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#endif

// Frame storage. A frame is one block: the record, then its column table,
// then its columns one after another, a fixed distance apart. Blocks come
// from the region below, front to back. A frame that no longer fits the
// region gets a heap block of the same layout, which releaseChain gives
// back. Once every frame taken from the region has been given back, the
// region is handed out from its start again: a process that serves many
// requests and releases each one's chain uses the same pages every time.
//
// The region is zero when the program starts, so its frames need no clearing
// until bytes are handed out a second time; those are cleared as they are
// handed out. Heap blocks come from calloc.
//
// Under AddressSanitizer every frame is a heap block of its own, and the
// bytes between the record, the table and the columns (a gap after each,
// columns rounded up to 8 bytes) are poisoned: a write past a column or the
// table is reported, as it would be with separate allocations.
namespace {

#if defined(IMAGE_ADDRESS_SANITIZER)
constexpr size_t gapBytes = 16;
#else
constexpr size_t gapBytes = 0;
// Room for the frames of several requests the size of the badge's (about
// 90 KB each); untouched pages of it cost nothing.
constexpr size_t regionBytes = size_t{512} << 10;
constexpr size_t pageBytes = 4096;
alignas(pageBytes) uint8_t region[regionBytes];
// Bytes from the region's start that have been handed out at some time, and
// so may hold an earlier frame's bytes.
size_t regionTouched = 0;
#endif
constexpr size_t partAlignment = 16;

size_t regionUsed = 0;
// Frames made from the region and not given back yet.
size_t regionFrames = 0;

constexpr uint64_t alignUp(uint64_t n, uint64_t to) { return (n + to - 1) / to * to; }

struct Layout {
    uint64_t tableOffset;
    uint64_t columnsOffset;
    uint64_t stride;
    uint64_t total;
};

// width and height are 0 or more. In 64 bits: at most 2^31 columns of 2^31
// bytes, which no size_t of 32 bits holds; the caller compares total with
// what it can have.
Layout layoutOf(int width, int height) {
    const uint64_t columns = width > 0 ? static_cast<uint64_t>(width) : 1;
    const uint64_t rows = height > 0 ? static_cast<uint64_t>(height) : 1;
    Layout layout;
    layout.tableOffset = alignUp(sizeof(PaletteImage) + gapBytes, partAlignment);
    layout.columnsOffset = alignUp(layout.tableOffset + columns * sizeof(uint8_t*) + gapBytes, partAlignment);
    layout.stride = gapBytes ? alignUp(rows, 8) + gapBytes : rows;
    layout.total = alignUp(layout.columnsOffset + columns * layout.stride, partAlignment);
    return layout;
}

// A block of total bytes, zeroed: from the region while it has room, else
// from the heap. None when neither has it.
uint8_t* obtainBlock(uint64_t total) {
#if !defined(IMAGE_ADDRESS_SANITIZER)
    if (total <= regionBytes - regionUsed) {
        const size_t start = regionUsed;
        uint8_t* block = region + start;
        regionUsed += static_cast<size_t>(total);
        regionFrames++;
        // What an earlier frame left here is cleared.
        if (regionTouched > start) {
            const size_t end = regionTouched < regionUsed ? regionTouched : regionUsed;
            std::memset(block, 0, end - start);
        }
        if (regionUsed > regionTouched) regionTouched = regionUsed;
        return block;
    }
#endif
    // calloc checks nothing beyond its size_t argument: a total that a
    // 32-bit size_t cannot hold is refused here.
    if (total > static_cast<uint64_t>(PTRDIFF_MAX)) return nullptr;
    return static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(total)));
}

int inRegion(const PaletteImage* image) {
#if defined(IMAGE_ADDRESS_SANITIZER)
    (void)image;
    return 0;
#else
    const uintptr_t at = reinterpret_cast<uintptr_t>(image);
    const uintptr_t start = reinterpret_cast<uintptr_t>(region);
    return at >= start && at - start < regionBytes;
#endif
}

#if defined(IMAGE_ADDRESS_SANITIZER)
// The gaps of a frame's block: after the record, after the table and after
// every column.
void poisonGaps(uint8_t* block, const Layout& layout, int width, int height) {
    const uint64_t columns = width > 0 ? static_cast<uint64_t>(width) : 1;
    const uint64_t rows = height > 0 ? static_cast<uint64_t>(height) : 1;
    ASAN_POISON_MEMORY_REGION(block + sizeof(PaletteImage), layout.tableOffset - sizeof(PaletteImage));
    const uint64_t tableEnd = layout.tableOffset + columns * sizeof(uint8_t*);
    ASAN_POISON_MEMORY_REGION(block + tableEnd, layout.columnsOffset - tableEnd);
    for (uint64_t x = 0; x < columns; x++) {
        uint8_t* column = block + layout.columnsOffset + x * layout.stride;
        ASAN_POISON_MEMORY_REGION(column + rows, layout.stride - rows);
    }
}
#endif

}  // namespace

int64_t imageBytes(int width, int height) {
    if (width < 0 || height < 0) return 0;
    return static_cast<int64_t>(layoutOf(width, height).total);
}

PaletteImage* createImage(int width, int height) {
    if (width < 0 || height < 0) return nullptr;
    const Layout layout = layoutOf(width, height);
    uint8_t* block = obtainBlock(layout.total);
    if (!block) return nullptr;
#if defined(IMAGE_ADDRESS_SANITIZER)
    poisonGaps(block, layout, width, height);
#endif
    PaletteImage* image = reinterpret_cast<PaletteImage*>(block);
    image->pixels = reinterpret_cast<uint8_t**>(block + layout.tableOffset);
    uint8_t* column = block + layout.columnsOffset;
    for (int x = 0; x < width; x++, column += layout.stride) image->pixels[x] = column;
    image->width = width;
    image->height = height;
    image->colorCount = 0;
    image->transparent = -1;
    image->interlace = 0;
    image->next = nullptr;
    return image;
}

void releaseChain(PaletteImage* base) {
    while (base) {
        PaletteImage* next = base->next;
        if (inRegion(base)) {
            if (regionFrames > 0 && --regionFrames == 0) regionUsed = 0;
        } else {
#if defined(IMAGE_ADDRESS_SANITIZER)
            const Layout layout = layoutOf(base->width, base->height);
            ASAN_UNPOISON_MEMORY_REGION(base, layout.total);
#endif
            std::free(base);
        }
        base = next;
    }
}

ptrdiff_t columnStride(const PaletteImage* image) {
    const int width = image->width;
    if (width <= 1) return image->height > 0 ? image->height : 1;
    const uintptr_t first = reinterpret_cast<uintptr_t>(image->pixels[0]);
    const uintptr_t stride = reinterpret_cast<uintptr_t>(image->pixels[1]) - first;
    if (stride < static_cast<uintptr_t>(image->height) || stride > static_cast<uintptr_t>(PTRDIFF_MAX))
        return 0;
    uintptr_t expected = first;
    for (int x = 0; x < width; x++, expected += stride)
        if (reinterpret_cast<uintptr_t>(image->pixels[x]) != expected) return 0;
    return static_cast<ptrdiff_t>(stride);
}

int inBounds(const PaletteImage* image, int x, int y) {
    return y >= 0 && y < image->height && x >= 0 && x < image->width;
}

void setPixel(PaletteImage* image, int x, int y, int color) {
    if (inBounds(image, x, y)) image->pixels[x][y] = static_cast<uint8_t>(color & 0xFF);
}

int getPixel(const PaletteImage* image, int x, int y) {
    return inBounds(image, x, y) ? image->pixels[x][y] : 0;
}

int nearestColor(const PaletteImage* image, int r, int g, int b) {
    int best = -1;
    int32_t bestDistance = 0;
    int count = image->colorCount < 256 ? image->colorCount : 256;
    for (int i = 0; i < count; i++) {
        if (image->freeColor[i]) continue;
        int32_t dr = image->red[i] - r;
        int32_t dg = image->green[i] - g;
        int32_t db = image->blue[i] - b;
        int32_t distance = dr * dr + dg * dg + db * db;
        if (best < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

void setTransparent(PaletteImage* image, int index) { image->transparent = index; }
