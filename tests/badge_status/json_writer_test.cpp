/*
 * Checks the JSON writer in two ways: its output must equal an exact expected text, and the strict
 * reader in json_reader.h must accept it. Strings are also read back and compared with what went
 * in. Since these checks are worth only as much as the reader, the last test feeds that reader
 * malformed documents and one good one.
 */
#include <gtest/gtest.h>

#include <string>

#include "badge_status/json_writer.h"
#include "json_reader.h"

namespace {

TEST(JsonString, EscapesWhatJsonRequiresAndKeepsToAscii) {
    const struct {
        const char* name;
        const char* text;
        const char* json;
        const char* readBack;  // none: as text
    } cases[] = {
        {"plain", "ncalrpc:[Kestosvc]", "\"ncalrpc:[Kestosvc]\"", nullptr},
        {"empty", "", "\"\"", nullptr},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\"", nullptr},
        {"slash stays", "a/b", "\"a/b\"", nullptr},
        {"control characters", "\n\t\r\x01\x1f", "\"\\u000a\\u0009\\u000d\\u0001\\u001f\"", nullptr},
        {"delete", "\x7f", "\"\\u007f\"", nullptr},
        {"two-byte UTF-8", "caf\xc3\xa9", "\"caf\\u00e9\"", nullptr},
        {"three-byte UTF-8", "\xe2\x82\xac", "\"\\u20ac\"", nullptr},
        {"four-byte UTF-8", "\xf0\x9f\x98\x80", "\"\\ud83d\\ude00\"", nullptr},
        {"highest code point", "\xf4\x8f\xbf\xbf", "\"\\udbff\\udfff\"", nullptr},
        {"lone continuation byte", "a\x80z", "\"a\\ufffdz\"", "a\xef\xbf\xbdz"},
        {"cut short at the end", "a\xc3", "\"a\\ufffd\"", "a\xef\xbf\xbd"},
        {"cut short before ASCII", "\xe2\x82z", "\"\\ufffd\\ufffdz\"", "\xef\xbf\xbd\xef\xbf\xbdz"},
        {"overlong slash", "\xc0\xaf", "\"\\ufffd\\ufffd\"", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"overlong three bytes", "\xe0\x80\xaf", "\"\\ufffd\\ufffd\\ufffd\"",
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"encoded surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\"",
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\"",
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"byte ff", "\xff", "\"\\ufffd\"", "\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        appendJsonString(&out, c.text);
        EXPECT_EQ(out, c.json);
        bool ok = false;
        JsonValue value = readJson(out, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(value.text, c.readBack ? c.readBack : c.text);
    }
}

TEST(JsonWriter, CommasKeysAndNesting) {
    // The braces start the writer with no text and depth 0. Members of an object pass a key; the
    // outermost value and array elements pass null.
    JsonWriter json{};
    jsonBeginObject(&json, nullptr);
    jsonInteger(&json, "a", -1);
    jsonBeginArray(&json, "b");
    jsonBoolean(&json, nullptr, 1);
    jsonNull(&json, nullptr);
    jsonString(&json, nullptr, "x");
    jsonBeginObject(&json, nullptr);
    jsonEnd(&json);
    jsonEnd(&json);
    jsonBeginObject(&json, "c\"");
    jsonString(&json, "none", nullptr);
    jsonBoolean(&json, "no", 0);
    // The largest unsigned 32-bit number, which would come out as -1 if it were narrowed to a
    // signed int on the way.
    jsonInteger(&json, "big", 4294967295LL);
    jsonIntegerIf(&json, "known", 1, 7);
    // The flag before the value says whether it is known. With 0 the 7 is ignored and null is
    // written, so the key is still there.
    jsonIntegerIf(&json, "unknown", 0, 7);
    jsonEnd(&json);
    jsonBeginArray(&json, "d");
    jsonEnd(&json);
    jsonEnd(&json);
    EXPECT_EQ(json.text,
              "{\"a\":-1,\"b\":[true,null,\"x\",{}],\"c\\\"\":{\"none\":null,\"no\":false,"
              "\"big\":4294967295,\"known\":7,\"unknown\":null},\"d\":[]}");
    EXPECT_EQ(json.depth, 0);
    bool ok = false;
    readJson(json.text, &ok);
    EXPECT_TRUE(ok);
}

// Levels past the deepest are left out whole, and the document stays valid.
TEST(JsonWriter, LevelsBeyondFifteenAreLeftOut) {
    JsonWriter json{};
    // Opens 20 arrays, each holding its own number. The first 15 are written, with 0 to 14; the
    // numbers 15 to 19 belong to levels left out and must vanish with them.
    for (int i = 0; i < 20; i++) {
        jsonBeginArray(&json, nullptr);
        jsonInteger(&json, nullptr, i);
    }
    // The first five of these ends belong to levels that were left out and must write no bracket,
    // so the writer has to keep count of those levels too.
    for (int i = 0; i < 20; i++) jsonEnd(&json);
    jsonEnd(&json);  // one too many: ignored
    std::string expected;
    for (int i = 0; i < 15; i++) {
        expected += '[';
        expected += std::to_string(i);
        // The comma stands between a level's number and the array nested in it. The deepest level
        // written has no nested array, so nothing follows its 14.
        if (i < 14) expected += ',';
    }
    expected += std::string(15, ']');
    EXPECT_EQ(json.text, expected);
    bool ok = false;
    readJson(json.text, &ok);
    EXPECT_TRUE(ok);
}

// The reader the tests check with refuses what JSON does not allow.
TEST(JsonReader, RefusesMalformedDocuments) {
    const char* bad[] = {
        "",          "{",           "{\"a\":1,}",   "[1,]",         "{\"a\" 1}",
        "{a:1}",     "\"\t\"",      "\"\\x\"",      "\"\\ud800\"",  "\"\\udc00\"",
        "01",        "1.",          "{} {}",        "nul",          "[\"a\"",
        "\"abc",     "-",           "1e",           "{\"a\":1}x",
    };
    for (const char* text : bad) {
        // Starts as true, so the check fails if the reader never sets it.
        bool ok = true;
        readJson(text, &ok);
        EXPECT_FALSE(ok) << text;
    }
    bool ok = false;
    // The good document has space at both ends, an exponent, a two-byte character and a surrogate
    // pair. -2.5e3 is exactly -2500 as a double, so plain equality is enough.
    JsonValue value = readJson(" {\"a\": [1, -2.5e3, true, null, \"\\u00e9\\ud83d\\ude00\"]} ", &ok);
    ASSERT_TRUE(ok);
    const JsonValue* a = value.at("a");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->elements.size(), 5u);
    EXPECT_EQ(a->elements[1].numberValue, -2500);
    EXPECT_EQ(a->elements[4].text, "\xc3\xa9\xf0\x9f\x98\x80");
}

}  // namespace
