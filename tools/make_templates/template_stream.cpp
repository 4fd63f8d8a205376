/*
 * Assembles a template's GIF stream by appending to one byte vector, so the order of the calls is
 * the order of the blocks in the file. The screen header and palette come first, then the looping
 * extension, the comment, the frames, the tool's text record and the trailer. The small put and
 * write helpers only append; the fixed text lengths are checked because they are also written as
 * block size bytes.
 */
#include "tools/make_templates/template_stream.h"

#include <cstring>

#include "gif/gif_format.h"
#include "tools/make_templates/lzw_pack.h"
#include "tools/make_templates/palette.h"

namespace {

const char authoringNote[] =
    "Badge template artwork, drawn by tools/make_templates; to change it, edit that "
    "tool and run it again.";
// Counts the characters without the closing zero. It is written as the size byte of a single
// sub-block, so it cannot exceed 255; an edit of the note must change it too, or writeTemplate
// returns 0.
const int authoringNoteLength = 101;

// The tool's own application extension. Its data block is a text record
// padded with zeros; a GIF reader may take the block's bytes 1 and 2 as a
// loop count, and the record's opening "Ver" makes them 0x65 0x72.
const char toolIdentifier[] = "BADGEART1.0";
// Size of the record's data block, padding included: the 88 characters of the protected text are
// followed by 81 zeros.
const int protectedRecordLength = 169;
const int warningRecordLength = 171;

void putByte(std::vector<uint8_t>* out, int byte) { out->push_back(static_cast<uint8_t>(byte)); }

// GIF stores 16-bit values low byte first: 300 becomes 0x2C, 0x01.
void putWord(std::vector<uint8_t>* out, int value) {
    putByte(out, value & 0xFF);
    putByte(out, (value >> 8) & 0xFF);
}

void writeRun(std::vector<uint8_t>* out, const void* bytes, size_t count) {
    const uint8_t* first = static_cast<const uint8_t*>(bytes);
    out->insert(out->end(), first, first + count);
}

void writeScreen(std::vector<uint8_t>* out) {
    writeRun(out, gifSignature, gifSignatureLength);
    writeRun(out, gifVersion89a, gifVersionLength);
    putWord(out, screenWidth);
    putWord(out, screenHeight);
    // A global table of 256 entries, colour resolution field 0.
    putByte(out, gifColorTableFlag | gifColorTableSizeMask);
    putByte(out, 0);     // background index
    putByte(out, 1);     // aspect byte
    uint8_t rgb[768];
    fillPalette(rgb);
    writeRun(out, rgb, sizeof rgb);
}

// The looping extension with the count 0: loop forever.
void writeLooping(std::vector<uint8_t>* out) {
    putByte(out, gifExtensionIntroducer);
    putByte(out, gifApplicationLabel);
    putByte(out, gifApplicationIdentifierLength);
    writeRun(out, gifLoopingIdentifier, gifApplicationIdentifierLength);
    putByte(out, gifLoopingDataLength);
    putByte(out, gifLoopingSubBlockId);
    putWord(out, 0);
    putByte(out, gifBlockTerminator);
}

void writeComment(std::vector<uint8_t>* out) {
    putByte(out, gifExtensionIntroducer);
    putByte(out, gifCommentLabel);
    putByte(out, authoringNoteLength);
    writeRun(out, authoringNote, authoringNoteLength);
    putByte(out, gifBlockTerminator);
}

// The position and size come from layout but the pixels from frame, so both must have the same
// dimensions, or the packed data would not fill the declared rectangle exactly.
void writeFrame(std::vector<uint8_t>* out, const PaletteImage* frame, const FrameLayout& layout) {
    putByte(out, gifExtensionIntroducer);
    putByte(out, gifGraphicControlLabel);
    putByte(out, gifGraphicControlLength);
    putByte(out, layout.disposal << gifDisposalShift);  // transparency flag clear
    putWord(out, layout.delay);
    putByte(out, 255);  // transparent index, not in force
    putByte(out, gifBlockTerminator);

    putByte(out, gifImageSeparator);
    putWord(out, layout.left);
    putWord(out, layout.top);
    putWord(out, layout.width);
    putWord(out, layout.height);
    // No local table and not interlaced; the size field is set all the same.
    putByte(out, gifColorTableSizeMask);
    putByte(out, minimumCodeSize);
    packFrame(out, frame);
    // packFrame ends with its last data sub-block, so the terminator has to be added here.
    putByte(out, gifBlockTerminator);
}

// Any id other than protectedTemplate gets the warning text and length. Returns 0 before appending
// anything if the text is longer than its block.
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
    // Zeroed so that the bytes after the text are the padding; 255 is the most one sub-block can
    // hold.
    uint8_t record[255] = {};
    std::memcpy(record, text, textLength);

    putByte(out, gifExtensionIntroducer);
    putByte(out, gifApplicationLabel);
    putByte(out, gifApplicationIdentifierLength);
    writeRun(out, toolIdentifier, gifApplicationIdentifierLength);
    putByte(out, length);
    writeRun(out, record, length);
    putByte(out, gifBlockTerminator);
    return 1;
}

}  // namespace

int writeTemplate(std::vector<uint8_t>* bytes, int templateId,
                  PaletteImage* const frames[frameCount]) {
    // Checked before the clear, so this failure leaves the caller's bytes as they were. A failure
    // in writeToolRecord instead leaves a partial stream without its trailer.
    if (std::strlen(authoringNote) != authoringNoteLength ||
        std::strlen(toolIdentifier) != gifApplicationIdentifierLength) {
        return 0;
    }
    bytes->clear();
    writeScreen(bytes);
    writeLooping(bytes);
    writeComment(bytes);
    for (int i = 0; i < frameCount; i++) writeFrame(bytes, frames[i], frameTable[i]);
    if (!writeToolRecord(bytes, templateId)) return 0;
    putByte(bytes, gifTrailer);
    return 1;
}
