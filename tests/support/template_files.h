// The committed template files and what both must agree on: their frame
// table and the five status lines the driver draws on them.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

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

struct FrameRow {
    int left, top, width, height, delay, disposal;
};

inline const FrameRow frameRows[17] = {
    {0, 0, 111, 58, 250, 0},  {9, 13, 54, 14, 30, 0},  {9, 13, 54, 14, 15, 0},
    {9, 13, 54, 14, 15, 0},   {9, 13, 54, 14, 15, 1},  {9, 13, 54, 14, 20, 1},
    {6, 27, 5, 5, 10, 1},     {3, 24, 11, 13, 10, 0},  {3, 24, 11, 13, 15, 0},
    {3, 24, 11, 13, 10, 0},   {3, 24, 11, 13, 10, 0},  {3, 24, 11, 13, 10, 0},
    {75, 27, 5, 5, 10, 0},    {72, 24, 11, 13, 10, 0}, {72, 24, 11, 13, 15, 0},
    {72, 24, 11, 13, 10, 0},  {72, 24, 11, 13, 10, 0},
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
