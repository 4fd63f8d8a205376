/*
 * Paints the badge artwork as palette images: a full base picture for a template, and smaller
 * rectangles that replace parts of it to animate it. drawScene paints the layers back to front for
 * a given SceneState, so an animation frame is a cut-out of a complete scene rather than a drawing
 * of its own. stateAfterFrame turns a frame number into that state, sceneAfterFrame caches the
 * resulting scene, and drawAnimationFrame copies out the rectangle listed in frameTable. Those
 * rectangles are written by hand, so framesStayInsideTheirRectangles compares successive scenes to
 * check that nothing changes outside them.
 */
#include "tools/make_templates/artwork.h"

#include <cstring>

#include "tools/make_templates/lettering.h"
#include "tools/make_templates/palette.h"

// Indexed by frame number. Frames 1-5 cover columns 9 to 62 and rows 13 to 26, around the scanner
// window. Frames 6 and 12 cover only the 5 x 5 area about an emblem's centre: for the left one, 3
// + 5 - 2 = 6 across and 24 + 5 - 2 = 27 down. Frames 7-11 and 13-16 cover a whole 11 x 13 emblem.
// Moving the window or an emblem means changing these numbers too.
const FrameLayout frameTable[frameCount] = {
    {0, 0, 111, 58, 250, 0},  {9, 13, 54, 14, 30, 0},  {9, 13, 54, 14, 15, 0},
    {9, 13, 54, 14, 15, 0},   {9, 13, 54, 14, 15, 1},  {9, 13, 54, 14, 20, 1},
    {6, 27, 5, 5, 10, 1},     {3, 24, 11, 13, 10, 0},  {3, 24, 11, 13, 15, 0},
    {3, 24, 11, 13, 10, 0},   {3, 24, 11, 13, 10, 0},  {3, 24, 11, 13, 10, 0},
    {75, 27, 5, 5, 10, 0},    {72, 24, 11, 13, 10, 0}, {72, 24, 11, 13, 15, 0},
    {72, 24, 11, 13, 10, 0},  {72, 24, 11, 13, 10, 0},
};

namespace {

// What the animation shows at one moment: the scanner window's beam and the
// two emblems' flashes. Step 0 of each is the resting picture.
struct SceneState {
    int beamStep;        // 0 rest, 1-4 beam positions, 5 window lit
    int leftFlashStep;   // 0 rest, 1 boss lit, then the flash and glint
    // Same steps as the left, but back at rest on step 5 instead of 6, so its glint lasts one
    // frame, not two.
    int rightFlashStep;
};

const int leftEmblemX = 3;
const int rightEmblemX = 72;
const int emblemY = 24;

// Both corners are included, so equal coordinates paint one pixel and a reversed range paints
// nothing.
void fillRect(PaletteImage* image, int x0, int y0, int x1, int y1, int color) {
    for (int x = x0; x <= x1; x++) {
        for (int y = y0; y <= y1; y++) setPixel(image, x, y, color);
    }
}

struct Legend {
    char symbol;
    int color;
};

// Paints a picture given as rows of symbols; '.' and unknown symbols leave
// the pixel as it is.
void drawPicture(PaletteImage* image, int x, int y, const char* const* rows, int rowCount,
                 const Legend* legend, int legendCount) {
    for (int row = 0; row < rowCount; row++) {
        int width = static_cast<int>(std::strlen(rows[row]));
        for (int col = 0; col < width; col++) {
            // There is no early exit, so if a symbol were listed twice the later entry would win.
            for (int i = 0; i < legendCount; i++) {
                if (legend[i].symbol == rows[row][col]) {
                    setPixel(image, x + col, y + row, legend[i].color);
                }
            }
        }
    }
}

void drawFrame(PaletteImage* image) {
    int right = screenWidth - 1;
    int bottom = screenHeight - 1;
    // Painted from the outside in: each fill covers part of the one before, leaving a one-pixel
    // black outline.
    fillRect(image, 0, 0, right, bottom, ink::black);
    fillRect(image, 1, 1, right - 1, bottom - 1, ink::frameMid);
    fillRect(image, 1, 1, right - 1, 1, ink::frameLight);
    fillRect(image, 1, 1, 1, bottom - 1, ink::frameLight);
    // The dark edges start at 2, so the light edges keep the bottom left and top right corner
    // pixels; the bottom right corner is dark.
    fillRect(image, 2, bottom - 1, right - 1, bottom - 1, ink::frameDark);
    fillRect(image, right - 1, 2, right - 1, bottom - 1, ink::frameDark);
}

void drawTitleBand(PaletteImage* image) {
    fillRect(image, 3, 3, 107, 12, ink::titleBack);
    fillRect(image, 3, 3, 107, 3, ink::titleSheen);
}

// Ink with a one-pixel black drop shadow to the lower right.
void drawShadowedLettering(PaletteImage* image, const Lettering* face, int x, int y,
                           const char* text, int color) {
    drawLettering(image, face, x + 1, y + 1, text, ink::black);
    drawLettering(image, face, x, y, text, color);
}

// Both icons are 9 columns by 7 rows, matching iconWidth and the row count drawTitle passes.
const char* const tickRows[] = {
    ".......##", "......###", "##...###.", "###.###..", ".#####...", "..###....", "...#.....",
};
const char* const triangleRows[] = {
    "....#....", "...#k#...", "..##k##..", "..##k##..", ".#######.", ".###k###.", "#########",
};

// Icon and word centred in the lettering area, columns 15 to 95.
void drawTitle(PaletteImage* image, int templateId) {
    const int areaLeft = 15;
    const int areaWidth = 81;
    const int iconWidth = 9;
    const int iconGap = 3;
    const int top = 4;
    bool isProtected = templateId == protectedTemplate;
    const char* word = isProtected ? "PROTECTED" : "WARNING";
    int color = isProtected ? ink::okGreen : ink::alertRed;
    // The shadow adds one column to the right of the word.
    int width = iconWidth + iconGap + letteringWidth(&boldCaps, word) + 1;
    // PROTECTED is 68 wide, so the total is 9 + 3 + 68 + 1 = 81 and x is 15, with no column to
    // spare. WARNING is 53 wide, giving 66 in total and x = 15 + 15 / 2 = 22.
    int x = areaLeft + (areaWidth - width) / 2;
    if (isProtected) {
        const Legend shadow[] = {{'#', ink::black}};
        const Legend tick[] = {{'#', ink::okGreen}};
        drawPicture(image, x + 1, top + 1, tickRows, 7, shadow, 1);
        drawPicture(image, x, top, tickRows, 7, tick, 1);
    } else {
        // 'k' is in the shadow legend too, so the shadow is the triangle's full outline without a
        // hole where the mark is.
        const Legend shadow[] = {{'#', ink::black}, {'k', ink::black}};
        const Legend triangle[] = {{'#', ink::statusBand}, {'k', ink::black}};
        drawPicture(image, x + 1, top + 1, triangleRows, 7, shadow, 2);
        drawPicture(image, x, top, triangleRows, 7, triangle, 2);
    }
    drawShadowedLettering(image, &boldCaps, x + iconWidth + iconGap, top, word, color);
}

void drawPanel(PaletteImage* image) {
    fillRect(image, 3, 13, 107, 44, ink::panelBack);
    fillRect(image, 3, 13, 107, 13, ink::panelShade);
}

void drawStatusBand(PaletteImage* image) {
    fillRect(image, 3, 45, 107, 45, ink::bandEdge);
    // Rows 46 to 54 leave one row above the status line, whose 8-row glyphs start at row 47 and
    // end on the band's last row.
    fillRect(image, 3, 46, 107, 54, ink::statusBand);
}

// The scanner window: a dark screen showing the word, swept by a beam.
const int windowLeft = 10;
const int windowTop = 14;
const int windowRight = 62;
const int windowBottom = 24;
const int windowTextX = 12;
const int windowTextY = 16;

void drawScannerWindow(PaletteImage* image, int beamStep) {
    fillRect(image, windowLeft, windowTop, windowRight, windowBottom, ink::screenEdge);
    fillRect(image, windowLeft + 1, windowTop + 1, windowRight - 1, windowBottom - 1,
             ink::screenBack);
    int textColor = beamStep == 5 ? ink::screenGlow : ink::screenText;
    drawLettering(image, &plainCaps, windowTextX, windowTextY, "ANTIVIRUS", textColor);
    // At rest and in the lit state there is no beam; the lit state differs only in its text
    // colour.
    if (beamStep < 1 || beamStep > 4) return;
    // Steps 1 to 4 put the beam at columns 15, 28, 41 and 54. Its core is beamX and the column
    // after it, and a dimmer tail covers the three columns before it.
    int beamX = windowLeft + 5 + (beamStep - 1) * 13;
    for (int x = beamX - 3; x <= beamX + 1; x++) {
        for (int y = windowTop + 1; y < windowBottom; y++) {
            if (x <= windowLeft || x >= windowRight) continue;
            // Text is recognised by its ink, so the word must be drawn before the beam, and its
            // colour must differ from the screen background.
            bool isText = getPixel(image, x, y) == textColor;
            bool isCore = x >= beamX;
            if (isText) {
                setPixel(image, x, y, isCore ? ink::white : ink::screenGlow);
            } else {
                setPixel(image, x, y, isCore ? ink::screenGlow : ink::beamBack);
            }
        }
    }
}

const char* const shieldRows[] = {
    ".ooooooooo.", "owwwwwwwwwo", "owlllldddwo", "owlllldddwo", "owlllldddwo",
    "owlllldddwo", "owlllldddwo", "owlllldddwo", ".owlllddwo.", "..owlldwo..",
    "...owlwo...", "....owo....", ".....o.....",
};

// A small shield with a white cross; the flash steps light it up.
void drawEmblem(PaletteImage* image, int x, int y, int flashStep, int lastStep) {
    int rim = ink::white;
    int edge = ink::shieldEdge;
    int light = ink::shieldLight;
    int dark = ink::shieldDark;
    // Step 2 lights the outline and step 3 the face; the changed inks go into the legend, so the
    // shield is painted only once.
    if (flashStep == 2) {
        rim = ink::sparkle;
        edge = ink::shieldLit;
    } else if (flashStep == 3) {
        light = ink::shieldLit;
        dark = ink::shieldLit;
    }
    const Legend legend[] = {{'o', edge}, {'w', rim}, {'l', light}, {'d', dark}};
    drawPicture(image, x, y, shieldRows, 13, legend, 4);
    // A glint crossing the face from top left to bottom right.
    if (flashStep >= 4 && flashStep < lastStep) {
        // The glint is a diagonal two pixels thick where col + row equals band or band + 1. Step 4
        // gives band 6 and step 5 gives band 12; the right emblem stops before step 5.
        int band = (flashStep - 4) * 6 + 6;
        for (int col = 2; col <= 8; col++) {
            for (int row = 2; row <= 10; row++) {
                int pixel = getPixel(image, x + col, y + row);
                // Only face pixels may change, which keeps the glint off the rim and the outer
                // edge.
                if (pixel != light && pixel != dark) continue;
                int d = col + row - band;
                if (d == 0 || d == 1) setPixel(image, x + col, y + row, ink::sparkle);
            }
        }
    }
    int bossColor = flashStep >= 1 && flashStep < lastStep ? ink::sparkle : ink::white;
    const int cx = x + 5;
    const int cy = y + 5;
    // Lights a 3 x 3 block and four tips two pixels from the centre, the same 5 x 5 area that
    // frames 6 and 12 copy. The boss drawn next covers the middle cross, leaving the corners and
    // tips.
    if (flashStep == 1) {
        fillRect(image, cx - 1, cy - 1, cx + 1, cy + 1, ink::shieldLit);
        setPixel(image, cx, cy - 2, ink::shieldLit);
        setPixel(image, cx, cy + 2, ink::shieldLit);
        setPixel(image, cx - 2, cy, ink::shieldLit);
        setPixel(image, cx + 2, cy, ink::shieldLit);
    }
    setPixel(image, cx, cy, bossColor);
    setPixel(image, cx - 1, cy, bossColor);
    setPixel(image, cx + 1, cy, bossColor);
    setPixel(image, cx, cy - 1, bossColor);
    setPixel(image, cx, cy + 1, bossColor);
}

void drawCaption(PaletteImage* image) {
    const char* text = "WEB SERVER";
    int left = leftEmblemX + 11;
    int width = rightEmblemX - left;
    // The space between the emblems runs from column 14 to 71, 58 columns. The text is 50 wide, so
    // it starts at 14 + 4 = 18.
    int x = left + (width - letteringWidth(&smallCaps, text)) / 2;
    drawLettering(image, &smallCaps, x, emblemY + 4, text, ink::caption);
}

// The server cabinet at the right of the panel.
void drawServer(PaletteImage* image) {
    const int left = 87;
    const int top = 16;
    const int right = 103;
    const int bottom = 41;
    // The shadow goes first, two pixels right and down, so the cabinet hides all but its right and
    // bottom strips.
    fillRect(image, left + 2, top + 2, right + 2, bottom + 2, ink::panelShade);
    fillRect(image, left, top, right, bottom, ink::caseDark);
    fillRect(image, left + 1, top + 1, right - 1, bottom - 1, ink::caseFace);
    fillRect(image, left + 1, top + 1, right - 1, top + 1, ink::caseLight);
    fillRect(image, left + 1, top + 1, left + 1, bottom - 1, ink::caseLight);
    for (int bay = 0; bay < 3; bay++) {
        int y = top + 4 + bay * 4;
        fillRect(image, left + 3, y, right - 3, y + 1, ink::slot);
        fillRect(image, left + 3, y + 2, right - 3, y + 2, ink::caseLight);
        setPixel(image, right - 4, y, ink::lampOn);
    }
    // Three vent lines, at rows 33, 35 and 37.
    for (int y = bottom - 8; y <= bottom - 3; y += 2) {
        fillRect(image, left + 4, y, right - 4, y, ink::caseDark);
    }
    setPixel(image, left + 3, bottom - 2, ink::white);
}

void drawScene(PaletteImage* image, int templateId, SceneState state) {
    drawFrame(image);
    drawTitleBand(image);
    // Cached scenes pass 0 and leave the title band empty. Both templates can still share the
    // animation frames, because the lettering occupies rows 4 to 11 and no animation rectangle
    // starts above row 13.
    if (templateId != 0) drawTitle(image, templateId);
    drawPanel(image);
    drawStatusBand(image);
    drawScannerWindow(image, state.beamStep);
    // The left emblem must follow the window: its top edge overlaps the window's bottom border at
    // row 24, columns 10 to 12.
    drawEmblem(image, leftEmblemX, emblemY, state.leftFlashStep, 6);
    drawEmblem(image, rightEmblemX, emblemY, state.rightFlashStep, 5);
    drawCaption(image);
    drawServer(image);
}

// Frames 1-5 sweep the window, 6-11 flash the left emblem, 12-16 the right.
SceneState stateAfterFrame(int index) {
    // Finished parts keep their last step, since each scene is painted from scratch. Frame 9 gives
    // {5, 4, 0}, the left glint; frame 12 gives {5, 6, 1}, with the left emblem back at rest and
    // the right one starting.
    if (index <= 5) return {index, 0, 0};
    if (index <= 11) return {5, index - 5, 0};
    return {5, 6, index - 11};
}

// The whole picture after each frame, drawn once. Kept for the life of the
// tool like every frame, since the image code never releases one.
PaletteImage* scenes[frameCount];

int insideLayout(const FrameLayout& layout, int x, int y) {
    return x >= layout.left && x < layout.left + layout.width && y >= layout.top &&
           y < layout.top + layout.height;
}

PaletteImage* sceneAfterFrame(int index) {
    // A failed allocation leaves the slot null, so a later call tries again.
    if (!scenes[index]) {
        scenes[index] = createImage(screenWidth, screenHeight);
        if (scenes[index]) drawScene(scenes[index], 0, stateAfterFrame(index));
    }
    return scenes[index];
}

}  // namespace

PaletteImage* drawBaseFrame(int templateId) {
    PaletteImage* base = createImage(screenWidth, screenHeight);
    if (!base) return nullptr;
    drawScene(base, templateId, SceneState{0, 0, 0});
    base->delay = frameTable[0].delay;
    return base;
}

PaletteImage* drawAnimationFrame(int index) {
    // The index is not checked here; it must be below frameCount for both frameTable and scenes.
    const FrameLayout& layout = frameTable[index];
    PaletteImage* scene = sceneAfterFrame(index);
    PaletteImage* frame = createImage(layout.width, layout.height);
    if (!scene || !frame) return nullptr;
    for (int x = 0; x < layout.width; x++) {
        for (int y = 0; y < layout.height; y++) {
            // Copies the whole rectangle, unchanged pixels included, so the frame needs no
            // transparency.
            setPixel(frame, x, y, getPixel(scene, layout.left + x, layout.top + y));
        }
    }
    frame->left = layout.left;
    frame->top = layout.top;
    frame->delay = layout.delay;
    return frame;
}

// Running out of storage also gives 0. The missing title does not affect the result, as it would
// be the same in every scene.
int framesStayInsideTheirRectangles() {
    PaletteImage* before = sceneAfterFrame(0);
    if (!before) return 0;
    for (int index = 1; index < frameCount; index++) {
        const FrameLayout& layout = frameTable[index];
        PaletteImage* after = sceneAfterFrame(index);
        if (!after) return 0;
        for (int x = 0; x < screenWidth; x++) {
            for (int y = 0; y < screenHeight; y++) {
                if (insideLayout(layout, x, y)) continue;
                if (getPixel(before, x, y) != getPixel(after, x, y)) return 0;
            }
        }
        // Each frame is compared with its predecessor, not with the base, because changes build up
        // as the animation plays.
        before = after;
    }
    return 1;
}
