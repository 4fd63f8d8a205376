/*
 * Builds the colour table that both templates embed. It lays down a grey ramp over all 256 entries
 * and then overwrites the entries listed in the table of named colours, which pairs an index from
 * the ink constants with its RGB value.
 */
#include "tools/make_templates/palette.h"

namespace {

struct NamedColor {
    // Used unchecked as an offset into the 768-byte table, so it must stay within 0 to 255.
    int index;
    uint8_t red, green, blue;
};

const NamedColor namedColors[] = {
    {ink::black, 0, 0, 0},
    {ink::frameDark, 22, 34, 68},
    {ink::frameMid, 54, 82, 140},
    {ink::frameLight, 122, 154, 206},
    {ink::titleBack, 18, 30, 66},
    {ink::titleSheen, 38, 56, 104},
    {ink::panelBack, 234, 240, 248},
    {ink::panelShade, 206, 216, 232},
    {ink::screenBack, 12, 30, 52},
    {ink::screenEdge, 84, 108, 144},
    {ink::screenText, 92, 214, 255},
    {ink::screenGlow, 150, 238, 255},
    {ink::beamBack, 30, 82, 116},
    {ink::caption, 34, 52, 96},
    {ink::shieldEdge, 14, 32, 84},
    {ink::shieldDark, 30, 80, 170},
    {ink::shieldLight, 70, 136, 230},
    {ink::shieldLit, 140, 232, 255},
    {ink::sparkle, 200, 246, 255},
    {ink::caseDark, 60, 68, 84},
    {ink::caseFace, 118, 128, 146},
    {ink::caseLight, 170, 180, 196},
    {ink::slot, 36, 42, 54},
    {ink::lampOn, 92, 214, 255},
    {ink::okGreen, 96, 230, 110},
    {ink::okShadow, 8, 60, 28},
    {ink::alertRed, 255, 98, 70},
    {ink::alertShadow, 90, 10, 10},
    {ink::bandEdge, 176, 124, 20},
    {ink::statusBand, 255, 206, 49},
    {ink::white, 255, 255, 255},
};

}  // namespace

void fillPalette(uint8_t* rgb) {
    for (int i = 0; i < 256; i++) {
        rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = static_cast<uint8_t>(i);
    }
    // Has to follow the grey fill, which would otherwise erase these colours. Entry 195, for
    // example, goes from 195, 195, 195 to 255, 206, 49 in bytes 585 to 587.
    for (const NamedColor& c : namedColors) {
        rgb[3 * c.index] = c.red;
        rgb[3 * c.index + 1] = c.green;
        rgb[3 * c.index + 2] = c.blue;
    }
}
