// A small writer of one compact JSON document: objects, arrays, strings,
// integers, booleans and null, with commas and string escapes done here.
#pragma once

#include <string>

struct JsonWriter {
    std::string text;
    int depth;              // open objects and arrays
    int itemsWritten[16];   // members or elements so far, per open level
    char closers[16];       // '}' or ']', per open level
    int tooDeep;            // levels opened beyond the deepest, and ignored
};

// Each call adds one member to the open object (key given) or one element
// to the open array (key none). Levels beyond 15 deep are left out, with
// everything in them.
void jsonBeginObject(JsonWriter* json, const char* key);
void jsonBeginArray(JsonWriter* json, const char* key);
void jsonEnd(JsonWriter* json);  // closes the innermost object or array
void jsonString(JsonWriter* json, const char* key, const char* value);  // none: null
void jsonInteger(JsonWriter* json, const char* key, long long value);
void jsonIntegerIf(JsonWriter* json, const char* key, int known, long long value);  // not known: null
void jsonBoolean(JsonWriter* json, const char* key, int value);
void jsonNull(JsonWriter* json, const char* key);

// Appends text, taken as UTF-8, as a quoted JSON string made only of ASCII:
// quote and backslash escaped, control characters and everything beyond
// ASCII as \u escapes (surrogate pairs above U+FFFF), and each byte that is
// not part of a well-formed UTF-8 sequence as \ufffd.
void appendJsonString(std::string* out, const char* text);
