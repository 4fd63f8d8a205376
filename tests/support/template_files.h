// The committed template files and what both must agree on: their frame
// table and the five status lines the driver draws on them.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/template_frames.h"

using Bytes = std::vector<uint8_t>;

inline Bytes readFileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// TEMPLATE_DIR is the source tree's templates/ directory.
inline Bytes committedTemplate(const std::string& fileName) {
    return readFileBytes(std::string(TEMPLATE_DIR) + "/" + fileName);
}

struct TemplateCase {
    const char* fileName;
    const char* resourceName;
    int recordLength;  // private data of the trailing application extension
};

// Test names show the file, not the record's bytes.
inline void PrintTo(const TemplateCase& entry, std::ostream* out) { *out << entry.fileName; }

inline const TemplateCase templateCases[] = {
    {"LUMBRAE.GIF", "#102", 169},
    {"LUMBRAX.GIF", "#103", 171},
};

struct StatusLine {
    const char* text;
    int x;
};

// The protected line with the widest digits the font has at the ends, and
// the four warning lines; all drawn with the cell top at y 47.
inline const StatusLine statusLines[] = {
    {"Updated: 12/99 235959", 3}, {"Updated: 07/00 000000", 3}, {"(Not installed here)", 6},
    {"Update now", 30},           {"(Not running here)", 8},    {"(Not enabled here)", 10},
};
