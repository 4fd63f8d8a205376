// Says which badge a GIF file is: which template it was made from and which
// status line was drawn into it, by reading the line back glyph by glyph.
// Exit status 0 when the file is one of the badges, 1 otherwise.
#include <cstdio>
#include <cstring>
#include <vector>

#include "gif/gif_reader.h"
#include "image/bitmap_font.h"
#include "templates/embedded_templates.h"

namespace {

const int textTop = 47;
const int textLefts[] = {3, 6, 8, 10, 30};

bool readFile(const char* path, std::vector<uint8_t>* bytes) {
    FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    uint8_t chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes->insert(bytes->end(), chunk, chunk + n);
    std::fclose(file);
    return true;
}

PaletteImage* decode(const uint8_t* data, size_t size) {
    MemorySource source{data, 0, static_cast<int32_t>(size)};
    return readAnimation(&source);
}

bool sameFrame(const PaletteImage* a, const PaletteImage* b) {
    if (a->width != b->width || a->height != b->height) return false;
    for (int x = 0; x < a->width; x++)
        if (std::memcmp(a->pixels[x], b->pixels[x], a->height) != 0) return false;
    return true;
}

int countFrames(const PaletteImage* frame) {
    int n = 0;
    for (; frame; frame = frame->next) n++;
    return n;
}

// The character whose glyph is exactly the cell's pixels of the text colour.
int readCell(const PaletteImage* badge, int x, int color) {
    for (int code = 32; code < 127; code++) {
        const uint8_t* cell = builtinFont.glyphs + code * 40;
        bool match = true;
        for (int cy = 1; cy < 8 && match; cy++)  // row 0 is blank in every glyph
            for (int cx = 0; cx < 5 && match; cx++)
                match = (getPixel(badge, x + cx, textTop + cy) == color) == (cell[cy * 5 + cx] != 0);
        if (match) return code;
    }
    return -1;
}

// Reads the status line starting at x; trailing spaces are dropped.
void readLine(const PaletteImage* badge, int x, int color, char* text, int capacity) {
    int length = 0;
    for (; length < capacity - 1 && x + 5 <= badge->width; x += 5) {
        int code = readCell(badge, x, color);
        if (code < 0) break;
        text[length++] = static_cast<char>(code);
    }
    while (length > 0 && text[length - 1] == ' ') length--;
    text[length] = 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: identify_badge BADGE.GIF\n");
        return 2;
    }
    std::vector<uint8_t> bytes;
    if (!readFile(argv[1], &bytes)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    PaletteImage* badge = decode(bytes.data(), bytes.size());
    if (!badge) {
        std::printf("%s is not a GIF our reader accepts\n", argv[1]);
        return 1;
    }
    for (int t = 0; t < embeddedTemplateCount; t++) {
        const EmbeddedTemplate& entry = embeddedTemplates[t];
        for (int left : textLefts) {
            PaletteImage* base = decode(entry.data, entry.size);
            if (!base || countFrames(base) != countFrames(badge)) break;
            int color = nearestColor(base, 0, 0, 0);
            char text[32];
            readLine(badge, left, color, text, sizeof text);
            if (!text[0]) continue;
            drawString(base, &builtinFont, left, textTop, text, color);
            if (!sameFrame(base, badge)) continue;
            const char* kind = std::strcmp(entry.resourceName, "#102") == 0 ? "protected" : "warning";
            std::printf("badge: %s (template %s, %s), %d frames, status line at x %d: \"%s\"\n",
                        kind, entry.resourceName, entry.fileName, countFrames(badge), left, text);
            return 0;
        }
    }
    std::printf("%s is a GIF of %d frames but none of the badges\n", argv[1], countFrames(badge));
    return 1;
}
