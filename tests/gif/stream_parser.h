// Test support for the GIF writer: a strict parser for the one shape of
// stream that the writer makes (screen, global palette, looping extension,
// per frame a graphic control extension and an image, trailer).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gif/gif_format.h"
#include "tests/support/memory_sink.h"

namespace writer_test {

// The lengths of the data sub-blocks in data (which ends after the last
// sub-block, without the terminator); empty when the structure is broken.
inline std::vector<int> subBlockLengths(const Bytes& data) {
    std::vector<int> lengths;
    size_t at = 0;
    while (at < data.size()) {
        int n = data[at];
        // A zero length byte or a count running past the end makes the whole result empty, so
        // broken data looks the same as empty data. The bytes 2, 7, 7 pass (0 + 1 + 2 equals the
        // size 3) and give the single length 2.
        if (n == 0 || at + 1 + n > data.size()) return {};
        lengths.push_back(n);
        at += 1 + static_cast<size_t>(n);
    }
    return lengths;
}

struct ParsedFrame {
    bool hasControl = false;
    Bytes control;  // the 8 bytes of the graphic control extension
    int packedControl = 0, delay = 0, transparentByte = 0;
    int left = 0, top = 0, width = 0, height = 0, packed = 0, codeSize = 0;
    Bytes data;  // data sub-blocks, without the terminator
};

struct ParsedStream {
    bool ok = false;
    std::string error;
    std::string signature;
    // The -1 defaults lie outside the byte range, so a background or aspect that was never reached
    // differs from one read as 0.
    int screenWidth = 0, screenHeight = 0, packed = 0, background = -1, aspect = -1;
    Bytes palette;
    bool hasLoop = false;
    Bytes loopExtension;  // all 19 bytes
    int loop = 0;
    std::vector<ParsedFrame> frames;
};

inline ParsedStream parseStream(const Bytes& s) {
    ParsedStream p;
    size_t at = 0;
    // Returns a copy of p with all that was parsed so far. Since at is captured by reference, the
    // offset in the message is where the element being read starts, not necessarily the exact byte
    // that broke the rule.
    auto fail = [&](const std::string& why) {
        p.ok = false;
        p.error = why + " at offset " + std::to_string(at);
        return p;
    };
    // Indexing into s is unchecked, so this test has to come before each read at a new position.
    auto need = [&](size_t n) { return at + n <= s.size(); };
    // Two bytes, low one first: 0x2C, 0x01 gives 0x2C | 0x100 = 300.
    auto word = [&](size_t offset) { return s[offset] | s[offset + 1] << 8; };
    // Introducer, label, block length, the block, terminator.
    const size_t loopExtensionLength = 3 + gifApplicationIdentifierLength + 1 + gifLoopingDataLength + 1;
    const size_t controlExtensionLength = 3 + gifGraphicControlLength + 1;
    // Separator, descriptor, LZW minimum code size.
    const size_t imageHeadLength = 1 + gifImageDescriptorLength + 1;
    if (!need(gifHeaderLength + gifScreenDescriptorLength)) return fail("short header");
    p.signature.assign(s.begin(), s.begin() + gifHeaderLength);
    at = gifHeaderLength;
    p.screenWidth = word(at);
    p.screenHeight = word(at + 2);
    p.packed = s[at + gifScreenPackedOffset];
    p.background = s[at + 5];
    p.aspect = s[at + 6];
    at += gifScreenDescriptorLength;
    if (!(p.packed & gifColorTableFlag)) return fail("no global palette flag");
    const size_t paletteBytes = 3u * static_cast<size_t>(gifColorTableEntries(p.packed));
    if (!need(paletteBytes)) return fail("short palette");
    p.palette.assign(s.begin() + at, s.begin() + at + paletteBytes);
    at += paletteBytes;
    // The loop extension is optional. An extension with another label is left in place and must
    // then pass as a graphic control extension in the frame loop.
    if (need(3) && s[at] == gifExtensionIntroducer && s[at + 1] == gifApplicationLabel) {
        if (!need(loopExtensionLength)) return fail("short loop extension");
        p.hasLoop = true;
        p.loopExtension.assign(s.begin() + at, s.begin() + at + loopExtensionLength);
        // The last three bytes are the loop count and the terminator, so the count starts at 19 -
        // 3 = 16.
        p.loop = word(at + loopExtensionLength - 3);
        at += loopExtensionLength;
    }
    // Each round takes one whole frame or ends at the trailer; a stream with no frames is
    // accepted.
    for (;;) {
        if (!need(1)) return fail("no trailer");
        if (s[at] == gifTrailer) {
            ++at;
            if (at != s.size()) return fail("bytes after the trailer");
            p.ok = true;
            return p;
        }
        ParsedFrame f;
        if (s[at] == gifExtensionIntroducer) {
            if (!need(controlExtensionLength) || s[at + 1] != gifGraphicControlLabel || s[at + 2] != gifGraphicControlLength ||
                s[at + controlExtensionLength - 1] != gifBlockTerminator)
                return fail("bad graphic control extension");
            f.hasControl = true;
            f.control.assign(s.begin() + at, s.begin() + at + controlExtensionLength);
            f.packedControl = s[at + 3];
            f.delay = word(at + 4);
            f.transparentByte = s[at + 6];
            at += controlExtensionLength;
        }
        // Once a control extension has been read, only an image may follow; even a trailer fails
        // here.
        if (!need(imageHeadLength) || s[at] != gifImageSeparator) return fail("no image separator");
        f.left = word(at + 1);
        f.top = word(at + 3);
        f.width = word(at + 5);
        f.height = word(at + 7);
        // The packed offset counts from the start of the descriptor, hence the extra 1 for the
        // separator.
        f.packed = s[at + 1 + gifImagePackedOffset];
        f.codeSize = s[at + 1 + gifImageDescriptorLength];
        at += imageHeadLength;
        for (;;) {
            if (!need(1)) return fail("image data cut");
            int n = s[at];
            if (n == gifBlockTerminator) {
                ++at;
                break;
            }
            // GIF itself allows 255 bytes; the tighter limit holds the writer to its own block
            // size.
            if (n > gifWrittenSubBlockLength) return fail("sub-block longer than 254");
            if (!need(1 + static_cast<size_t>(n))) return fail("sub-block cut");
            // The length byte is kept with its data, which is the layout subBlockLengths walks.
            f.data.insert(f.data.end(), s.begin() + at, s.begin() + at + 1 + n);
            at += 1 + static_cast<size_t>(n);
        }
        p.frames.push_back(f);
    }
}

}  // namespace writer_test
