/*
 * Draws and measures short texts in three small bitmap faces whose glyphs are stored as rows of
 * '#' and '.'. letteringWidth and drawLettering walk the text by the same rules, so a caller can
 * measure a word, centre it and then draw it. Characters a face lacks are skipped without taking
 * up space.
 */
#include "tools/make_templates/lettering.h"

#include <cstring>

namespace {

// Holds just the letters of PROTECTED and WARNING; a new title word may need more. Widths vary
// from 2 to 7 columns, but the rows of one glyph must be equally long, because the first row sets
// the width for all of them.
const Glyph boldGlyphs[] = {
    {'A', {".####.", "##..##", "##..##", "######", "##..##", "##..##", "##..##"}},
    {'C', {".####.", "##..##", "##....", "##....", "##....", "##..##", ".####."}},
    {'D', {"#####.", "##..##", "##..##", "##..##", "##..##", "##..##", "#####."}},
    {'E', {"#####", "##...", "##...", "####.", "##...", "##...", "#####"}},
    {'G', {".####.", "##..##", "##....", "##.###", "##..##", "##..##", ".#####"}},
    {'I', {"##", "##", "##", "##", "##", "##", "##"}},
    {'N', {"##...##", "###..##", "####.##", "##.####", "##..###", "##...##", "##...##"}},
    {'O', {".####.", "##..##", "##..##", "##..##", "##..##", "##..##", ".####."}},
    {'P', {"#####.", "##..##", "##..##", "#####.", "##....", "##....", "##...."}},
    {'R', {"#####.", "##..##", "##..##", "#####.", "##.##.", "##..##", "##..##"}},
    {'T', {"######", "..##..", "..##..", "..##..", "..##..", "..##..", "..##.."}},
    {'W', {"##...##", "##...##", "##.#.##", "##.#.##", "#######", "###.###", ".#...#."}},
};

// Just the letters of ANTIVIRUS.
const Glyph plainGlyphs[] = {
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {"###", ".#.", ".#.", ".#.", ".#.", ".#.", "###"}},
    {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", ".#.#.", ".#.#.", "..#.."}},
};

// Just the letters of WEB SERVER, with five rows each; the face's height of 5 stops drawing after
// the last one.
const Glyph smallGlyphs[] = {
    {'B', {"###.", "#..#", "###.", "#..#", "###."}},
    {'E', {"####", "#...", "###.", "#...", "####"}},
    {'R', {"###.", "#..#", "###.", "#.#.", "#..#"}},
    {'S', {".###", "#...", ".##.", "...#", "###."}},
    {'V', {"#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#.#.#", "#.#.#", ".#.#."}},
};

// Matches the exact character, so lower-case letters are not found in these faces.
const Glyph* findGlyph(const Lettering* face, char code) {
    for (int i = 0; i < face->glyphCount; i++) {
        if (face->glyphs[i].code == code) return &face->glyphs[i];
    }
    return nullptr;
}

// Advance of one character without the gap; -1 when the face lacks it.
int glyphWidth(const Lettering* face, char code) {
    // Space has no glyph in the tables, so it is handled before the lookup would report it as
    // lacking.
    if (code == ' ') return face->spaceWidth;
    const Glyph* glyph = findGlyph(face, code);
    return glyph ? static_cast<int>(std::strlen(glyph->rows[0])) : -1;
}

}  // namespace

// The height must equal the number of rows in the face's glyphs, since drawLettering reads that
// many from each.
const Lettering boldCaps = {boldGlyphs, sizeof boldGlyphs / sizeof boldGlyphs[0], 7, 2, 4};
const Lettering plainCaps = {plainGlyphs, sizeof plainGlyphs / sizeof plainGlyphs[0], 7, 1, 3};
const Lettering smallCaps = {smallGlyphs, sizeof smallGlyphs / sizeof smallGlyphs[0], 5, 1, 3};

int letteringWidth(const Lettering* face, const char* text) {
    int width = 0;
    int drawn = 0;
    for (const char* c = text; *c; c++) {
        int w = glyphWidth(face, *c);
        if (w < 0) continue;
        // The gap goes between characters only, none before the first or after the last: WEB in
        // smallCaps is 5 + 1 + 4 + 1 + 4 = 15. Empty text measures 0.
        if (drawn > 0) width += face->gap;
        width += w;
        drawn++;
    }
    return width;
}

void drawLettering(PaletteImage* image, const Lettering* face, int x, int y, const char* text,
                   int color) {
    int drawn = 0;
    for (const char* c = text; *c; c++) {
        int w = glyphWidth(face, *c);
        // Skipping and gaps must stay in step with letteringWidth, or centred text would shift.
        if (w < 0) continue;
        if (drawn > 0) x += face->gap;
        const Glyph* glyph = findGlyph(face, *c);
        // A space has a width but no glyph, so nothing is painted for it and x still advances
        // below.
        for (int row = 0; glyph && row < face->height; row++) {
            for (int col = 0; col < w; col++) {
                // Only '#' pixels are set; the background shows through the rest, which lets
                // drawShadowedLettering lay a word over its own shadow.
                if (glyph->rows[row][col] == '#') setPixel(image, x + col, y + row, color);
            }
        }
        x += w;
        drawn++;
    }
}
