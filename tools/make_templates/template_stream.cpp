#include "tools/make_templates/template_stream.h"

#include <cstring>

#include "tools/make_templates/lzw_pack.h"
#include "tools/make_templates/palette.h"

namespace {

const char authoringNote[] =
    "Badge template artwork, drawn by tools/make_templates; to change it, edit that "
    "tool and run it again.";
const int authoringNoteLength = 101;

// The tool's own application extension. Its data block is a text record
// padded with zeros; a GIF reader may take the block's bytes 1 and 2 as a
// loop count, and the record's opening "Ver" makes them 0x65 0x72.
const char toolIdentifier[] = "BADGEART1.0";
const int protectedRecordLength = 169;
const int warningRecordLength = 171;

void putByte(std::vector<uint8_t>* out, int byte) { out->push_back(static_cast<uint8_t>(byte)); }

void putWord(std::vector<uint8_t>* out, int value) {
    putByte(out, value & 0xFF);
    putByte(out, (value >> 8) & 0xFF);
}

void writeRun(std::vector<uint8_t>* out, const void* bytes, size_t count) {
    const uint8_t* first = static_cast<const uint8_t*>(bytes);
    out->insert(out->end(), first, first + count);
}

void writeScreen(std::vector<uint8_t>* out) {
    writeRun(out, "GIF89a", 6);
    putWord(out, screenWidth);
    putWord(out, screenHeight);
    putByte(out, 0x87);  // global table of 256 entries, resolution field 0
    putByte(out, 0);     // background index
    putByte(out, 1);     // aspect byte
    uint8_t rgb[768];
    fillPalette(rgb);
    writeRun(out, rgb, sizeof rgb);
}

void writeLooping(std::vector<uint8_t>* out) {
    const uint8_t block[] = {0x21, 0xFF, 0x0B};
    writeRun(out, block, sizeof block);
    writeRun(out, "NETSCAPE2.0", 11);
    const uint8_t forever[] = {0x03, 0x01, 0x00, 0x00, 0x00};
    writeRun(out, forever, sizeof forever);
}

void writeComment(std::vector<uint8_t>* out) {
    putByte(out, 0x21);
    putByte(out, 0xFE);
    putByte(out, authoringNoteLength);
    writeRun(out, authoringNote, authoringNoteLength);
    putByte(out, 0);
}

void writeFrame(std::vector<uint8_t>* out, const PaletteImage* frame, const FrameLayout& layout) {
    putByte(out, 0x21);
    putByte(out, 0xF9);
    putByte(out, 4);
    putByte(out, layout.disposal << 2);  // transparency flag clear
    putWord(out, layout.delay);
    putByte(out, 255);  // transparent index, not in force
    putByte(out, 0);

    putByte(out, 0x2C);
    putWord(out, layout.left);
    putWord(out, layout.top);
    putWord(out, layout.width);
    putWord(out, layout.height);
    putByte(out, 0x07);  // no local table, not interlaced
    putByte(out, 8);  // LZW minimum code size
    packFrame(out, frame);
    putByte(out, 0);
}

int writeToolRecord(std::vector<uint8_t>* out, int templateId) {
    bool isProtected = templateId == protectedTemplate;
    int length = isProtected ? protectedRecordLength : warningRecordLength;
    const char* text = isProtected
                           ? "Version 1 badge art; template 102, protected; lettering PROTECTED; "
                             "17 frames on 111 x 58"
                           : "Version 1 badge art; template 103, warning; lettering WARNING; "
                             "17 frames on 111 x 58";
    int textLength = static_cast<int>(std::strlen(text));
    if (textLength > length) return 0;
    uint8_t record[255] = {};
    std::memcpy(record, text, textLength);

    const uint8_t block[] = {0x21, 0xFF, 0x0B};
    writeRun(out, block, sizeof block);
    writeRun(out, toolIdentifier, 11);
    putByte(out, length);
    writeRun(out, record, length);
    putByte(out, 0);
    return 1;
}

}  // namespace

int writeTemplate(std::vector<uint8_t>* bytes, int templateId,
                  PaletteImage* const frames[frameCount]) {
    if (std::strlen(authoringNote) != authoringNoteLength || std::strlen(toolIdentifier) != 11) {
        return 0;
    }
    bytes->clear();
    writeScreen(bytes);
    writeLooping(bytes);
    writeComment(bytes);
    for (int i = 0; i < frameCount; i++) writeFrame(bytes, frames[i], frameTable[i]);
    if (!writeToolRecord(bytes, templateId)) return 0;
    putByte(bytes, 0x3B);
    return 1;
}
