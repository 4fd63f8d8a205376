// The templates' shared 256-entry palette. The artwork names its colours
// here; every entry it does not name is a grey of its own index, so the
// table is fixed and the same in both templates.
#pragma once

#include <cstdint>

namespace ink {
const int black = 0;
const int frameDark = 1;     // badge frame, shadowed edges
const int frameMid = 2;      // badge frame face
const int frameLight = 3;    // badge frame, lit edges
const int titleBack = 4;     // top band
const int titleSheen = 5;    // top band's upper highlight row
const int panelBack = 6;     // middle panel
const int panelShade = 7;    // panel's soft lower edge and icon shadows
const int screenBack = 8;    // scanner window
const int screenEdge = 9;
const int screenText = 10;
const int screenGlow = 11;   // halo of the scan beam
const int beamBack = 12;     // window under the beam
const int caption = 13;      // small panel lettering
const int shieldEdge = 14;
const int shieldDark = 15;
const int shieldLight = 16;
const int shieldLit = 17;    // emblem flash
const int sparkle = 18;
const int caseDark = 19;     // server cabinet
const int caseFace = 20;
const int caseLight = 21;
const int slot = 22;
const int lampOn = 23;
const int okGreen = 24;      // "protected" lettering and tick
const int okShadow = 25;
const int alertRed = 26;     // "warning" lettering
const int alertShadow = 27;
const int bandEdge = 28;     // dark rule above the status band
const int statusBand = 195;  // plain field under the status line
const int white = 255;
}  // namespace ink

// Writes 256 RGB triples (768 bytes) in entry order.
void fillPalette(uint8_t* rgb);
