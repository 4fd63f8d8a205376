// The templates' pictures: the base frame of each template and the sixteen
// animation frames both share, drawn into PaletteImage frames.
#pragma once

#include "image/palette_image.h"

const int screenWidth = 111;
const int screenHeight = 58;
const int frameCount = 17;

// Which template a base frame is drawn for; they differ in the top band's
// lettering only.
const int protectedTemplate = 102;
const int warningTemplate = 103;

struct FrameLayout {
    int left;
    int top;
    int width;
    int height;
    int delay;     // hundredths of a second
    int disposal;  // 0 not specified, 1 leave in place
};

extern const FrameLayout frameTable[frameCount];

// The 111 x 58 base frame of the template, or none when out of storage.
PaletteImage* drawBaseFrame(int templateId);

// Animation frame 1 to 16 at its place and size from frameTable, or none.
PaletteImage* drawAnimationFrame(int index);

// 1 when every animation frame changes the picture only inside its own
// rectangle, so that a viewer that leaves each frame in place shows the
// intended picture after each one; 0 otherwise.
int framesStayInsideTheirRectangles();
