// make_templates OUTPUT_DIR
// Draws both badge templates and writes them as OUTPUT_DIR/LUMBRAE.GIF
// (102, protected) and OUTPUT_DIR/LUMBRAX.GIF (103, warning). The output
// depends on nothing but this tool and the image code, so running it again
// reproduces the committed files byte for byte. The build target
// templates_regenerate runs it on templates/ and redraws the contact sheet
// docs/templates-contact-sheet.png (tools/contact_sheet.py).
#include <cstdio>
#include <string>
#include <vector>

#include "tools/make_templates/artwork.h"
#include "tools/make_templates/template_stream.h"

namespace {

// Every frame stays reachable until the tool ends: the image code has no
// way to release one. The animation frames are shared by both templates.
PaletteImage* frames[frameCount];
PaletteImage* baseFrames[2];

int writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
    int closed = std::fclose(file);
    return written == bytes.size() && closed == 0;
}

int makeTemplate(const std::string& directory, int slot, int templateId, const char* fileName) {
    baseFrames[slot] = drawBaseFrame(templateId);
    frames[0] = baseFrames[slot];
    for (int i = 1; i < frameCount; i++) {
        if (!frames[i]) frames[i] = drawAnimationFrame(i);
    }
    for (PaletteImage* frame : frames) {
        if (!frame) {
            std::fprintf(stderr, "make_templates: out of memory\n");
            return 0;
        }
    }
    std::vector<uint8_t> bytes;
    if (!writeTemplate(&bytes, templateId, frames)) {
        std::fprintf(stderr, "make_templates: a fixed text has the wrong length\n");
        return 0;
    }
    std::string path = directory + "/" + fileName;
    if (!writeFile(path, bytes)) {
        std::fprintf(stderr, "make_templates: cannot write %s\n", path.c_str());
        return 0;
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_templates OUTPUT_DIR\n");
        return 2;
    }
    if (!framesStayInsideTheirRectangles()) {
        std::fprintf(stderr, "make_templates: an animation frame changes pixels outside itself\n");
        return 1;
    }
    if (!makeTemplate(argv[1], 0, protectedTemplate, "LUMBRAE.GIF")) return 1;
    if (!makeTemplate(argv[1], 1, warningTemplate, "LUMBRAX.GIF")) return 1;
    return 0;
}
