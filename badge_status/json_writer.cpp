/*
 * Builds compact JSON by appending to one string while the writer tracks the open levels. Every
 * value passes through beginItem, which places the comma and key, and open and jsonEnd push and
 * pop the closing brackets. The writer must start zeroed, because depth and tooDeep are read
 * before anything sets them. Begin and end calls must pair up, also for levels that are left out.
 */
#include "badge_status/json_writer.h"

#include <cstdint>
#include <cstdio>

namespace {

// The per-level arrays have 16 entries and level 1 is the first open one, so 15 is the last usable
// index.
const int deepest = 15;

void appendEscape(std::string* out, uint32_t unit) {
    // Six characters and the terminator fit. Callers pass at most 0xFFFF, which keeps the escape
    // at four digits.
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(unit));
    out->append(escape);
}

// Length of the well-formed UTF-8 sequence at text and its code point, or 0
// when the bytes there are no such sequence (overlong forms, surrogates and
// values beyond U+10FFFF included).
int decodeUtf8(const unsigned char* text, uint32_t* codePoint) {
    unsigned char lead = text[0];
    int length = 0;
    uint32_t value = 0;
    uint32_t smallest = 0;
    // C0 and C1 could only start overlong forms, and 80 to BF are continuation bytes, so none of
    // them can lead.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        smallest = 0x10000;
    } else {
        return 0;
    }
    for (int i = 1; i < length; i++) {
        // A NUL ends the text, and is no continuation byte either.
        if ((text[i] & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        value = value << 6 | (text[i] & 0x3F);
    }
    // The lead byte alone does not rule out E0 80 80, whose value 0 is below the smallest for
    // three bytes.
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *codePoint = value;
    return length;
}

// Starts an item: the comma before every item but the first, then the key.
// 0 when the item lies in a level that is left out.
int beginItem(JsonWriter* json, const char* key) {
    if (json->tooDeep > 0) return 0;
    // The count rises even for the first item, which gets no comma. At depth 0 nothing is counted,
    // as the document is a single value.
    if (json->depth > 0 && json->itemsWritten[json->depth]++ > 0) json->text += ',';
    if (key) {
        appendJsonString(&json->text, key);
        json->text += ':';
    }
    return 1;
}

void open(JsonWriter* json, const char* key, char bracket, char closer) {
    // The depth is tested first, so a level that is left out writes no comma or key and does not
    // count as an item of its parent.
    if (json->depth >= deepest || !beginItem(json, key)) {
        json->tooDeep++;
        return;
    }
    json->text += bracket;
    json->depth++;
    json->itemsWritten[json->depth] = 0;
    json->closers[json->depth] = closer;
}

}  // namespace

void appendJsonString(std::string* out, const char* text) {
    out->push_back('"');
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        unsigned char c = *p;
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back(static_cast<char>(c));
            p++;
        } else if (c >= 0x20 && c < 0x7F) {
            out->push_back(static_cast<char>(c));
            p++;
        } else if (c < 0x80) {
            appendEscape(out, c);  // control characters and DEL
            p++;
        } else {
            uint32_t codePoint = 0;
            int length = decodeUtf8(p, &codePoint);
            if (length == 0) {
                appendEscape(out, 0xFFFD);
                p++;
            } else if (codePoint > 0xFFFF) {
                // U+1F600 leaves 0xF600, whose upper ten bits give D83D and lower ten DE00.
                codePoint -= 0x10000;
                appendEscape(out, 0xD800 + (codePoint >> 10));
                appendEscape(out, 0xDC00 + (codePoint & 0x3FF));
                p += length;
            } else {
                appendEscape(out, codePoint);
                p += length;
            }
        }
    }
    out->push_back('"');
}

void jsonBeginObject(JsonWriter* json, const char* key) { open(json, key, '{', '}'); }

void jsonBeginArray(JsonWriter* json, const char* key) { open(json, key, '[', ']'); }

void jsonEnd(JsonWriter* json) {
    // Ignored levels are the innermost, so they end first and write no bracket. Writing resumes
    // once all of them have ended.
    if (json->tooDeep > 0) {
        json->tooDeep--;
        return;
    }
    // A surplus end call at the top level does nothing.
    if (json->depth <= 0) return;
    json->text += json->closers[json->depth];
    json->depth--;
}

void jsonString(JsonWriter* json, const char* key, const char* value) {
    if (!value) {
        jsonNull(json, key);
        return;
    }
    if (beginItem(json, key)) appendJsonString(&json->text, value);
}

void jsonInteger(JsonWriter* json, const char* key, long long value) {
    if (beginItem(json, key)) json->text += std::to_string(value);
}

void jsonIntegerIf(JsonWriter* json, const char* key, int known, long long value) {
    // The key is written in both cases, so a reader finds the same members whether or not the
    // number is known.
    if (known)
        jsonInteger(json, key, value);
    else
        jsonNull(json, key);
}

void jsonBoolean(JsonWriter* json, const char* key, int value) {
    if (beginItem(json, key)) json->text += value ? "true" : "false";
}

void jsonNull(JsonWriter* json, const char* key) {
    if (beginItem(json, key)) json->text += "null";
}
