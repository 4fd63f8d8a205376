// A strict reader of one JSON document, for checking what badge-status
// prints: it refuses anything RFC 8259 does not allow (trailing commas,
// raw control characters in strings, bad escapes, content after the value)
// and decodes string escapes, surrogate pairs included, to UTF-8.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// One JSON value of any kind. Only the fields that belong to kind are filled; the others keep
// their defaults, so check kind before trusting them. The value owns its children, and copying it
// copies the whole tree.
struct JsonValue {
    enum Kind { null, boolean, number, string, array, object } kind = null;
    bool flag = false;
    double numberValue = 0;
    std::string text;
    std::vector<JsonValue> elements;
    // An object's members in document order: keys[i] names values[i].
    std::vector<std::string> keys;
    std::vector<JsonValue> values;

    // The member at a dotted path ("decision.badge"), or none.
    const JsonValue* at(const std::string& path) const {
        // Walks down one key for each turn of the loop. For "decision.badge" the first dot is at
        // 8, so the key is "decision" and start becomes 9; no further dot is found, so "badge" is
        // the last key. A missing key, or a step into something that is not an object, makes value
        // null and ends the walk. Array elements and keys that contain a dot cannot be reached.
        const JsonValue* value = this;
        size_t start = 0;
        while (value) {
            size_t dot = path.find('.', start);
            std::string key = path.substr(start, dot == std::string::npos ? dot : dot - start);
            const JsonValue* found = nullptr;
            if (value->kind == object) {
                for (size_t i = 0; i < value->keys.size(); i++) {
                    // The search does not stop at a match, so of duplicate keys the last one wins.
                    if (value->keys[i] == key) found = &value->values[i];
                }
            }
            value = found;
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
        // Points into this tree, so it is valid only as long as the tree lives unchanged.
        return value;
    }
};

// A recursive descent reader. Each function starts at position_, moves it past what it accepts and
// returns false at the first error. Nothing is undone after an error, because false passes
// straight up to read().
class JsonReader {
public:
    // Keeps a reference, not a copy: the text has to outlive the reader.
    explicit JsonReader(const std::string& text) : text_(text) {}

    // The document, or false when it is not exactly one JSON value.
    bool read(JsonValue* out) {
        // Allows another read of the same text, but out must be a fresh value each time, since
        // elements and members are appended to what it holds.
        position_ = 0;
        if (!value(out, 0)) return false;
        skipSpace();
        // Anything but white space after the value makes the document invalid, such as the second
        // object in "{} {}".
        return position_ == text_.size();
    }

private:
    // JSON knows just these four; isspace() would let vertical tabs and form feeds through as
    // well.
    void skipSpace() {
        while (position_ < text_.size() && (text_[position_] == ' ' || text_[position_] == '\t' ||
                                            text_[position_] == '\n' || text_[position_] == '\r')) {
            position_++;
        }
    }

    bool literal(const char* word) {
        std::string w = word;
        // compare() stops at the end of the text, so a word cut short, such as "nul", does not
        // match. It would throw for a position beyond the end, which the bounds checks before each
        // step prevent.
        if (text_.compare(position_, w.size(), w) != 0) return false;
        position_ += w.size();
        return true;
    }

    bool value(JsonValue* out, int depth) {
        // Limits the recursion, and so the stack. The outermost value has depth 0, so a value
        // inside 65 nested arrays is refused even though the JSON grammar would allow it.
        if (depth > 64) return false;
        skipSpace();
        if (position_ >= text_.size()) return false;
        char c = text_[position_];
        if (c == '{') return objectValue(out, depth);
        if (c == '[') return arrayValue(out, depth);
        if (c == '"') {
            out->kind = JsonValue::string;
            return stringValue(&out->text);
        }
        if (c == 't' || c == 'f') {
            out->kind = JsonValue::boolean;
            out->flag = c == 't';
            return literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            out->kind = JsonValue::null;
            return literal("null");
        }
        return numberValue(out);
    }

    bool numberValue(JsonValue* out) {
        size_t start = position_;
        if (position_ < text_.size() && text_[position_] == '-') position_++;
        if (position_ >= text_.size()) return false;
        // A leading zero stands alone. For "01" the number ends after the 0, and the 1 left over
        // is refused by whoever reads on.
        if (text_[position_] == '0') {
            position_++;
        } else if (text_[position_] >= '1' && text_[position_] <= '9') {
            while (position_ < text_.size() && isDigit(text_[position_])) position_++;
        } else {
            return false;
        }
        if (position_ < text_.size() && text_[position_] == '.') {
            position_++;
            if (!digits()) return false;
        }
        if (position_ < text_.size() && (text_[position_] == 'e' || text_[position_] == 'E')) {
            position_++;
            if (position_ < text_.size() && (text_[position_] == '+' || text_[position_] == '-')) {
                position_++;
            }
            if (!digits()) return false;
        }
        out->kind = JsonValue::number;
        // strtod() alone would accept more than JSON does, such as hex numbers, "inf" or a leading
        // plus, so it gets only the part checked above. Whole numbers above 2^53 may lose digits
        // as a double.
        out->numberValue = std::strtod(text_.substr(start, position_ - start).c_str(), nullptr);
        return true;
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    bool digits() {
        size_t start = position_;
        while (position_ < text_.size() && isDigit(text_[position_])) position_++;
        // At least one digit is required, which refuses "1." and "1e".
        return position_ > start;
    }

    bool hex4(uint32_t* unit) {
        if (position_ + 4 > text_.size()) return false;
        *unit = 0;
        for (int i = 0; i < 4; i++) {
            char c = text_[position_++];
            int digit = isDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                             : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
            if (digit < 0) return false;
            *unit = *unit << 4 | static_cast<uint32_t>(digit);
        }
        return true;
    }

    // Writes one to four bytes depending on the size of the code point. U+20AC takes three: e0 |
    // 2, 80 | 02 and 80 | 2c give e2 82 ac. The caller has already joined surrogate pairs and
    // refused single halves.
    static void appendUtf8(std::string* out, uint32_t codePoint) {
        if (codePoint < 0x80) {
            *out += static_cast<char>(codePoint);
        } else if (codePoint < 0x800) {
            *out += static_cast<char>(0xC0 | codePoint >> 6);
            *out += static_cast<char>(0x80 | (codePoint & 0x3F));
        } else if (codePoint < 0x10000) {
            *out += static_cast<char>(0xE0 | codePoint >> 12);
            *out += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
            *out += static_cast<char>(0x80 | (codePoint & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | codePoint >> 18);
            *out += static_cast<char>(0x80 | (codePoint >> 12 & 0x3F));
            *out += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
            *out += static_cast<char>(0x80 | (codePoint & 0x3F));
        }
    }

    bool stringValue(std::string* out) {
        position_++;  // the opening quote
        out->clear();
        while (position_ < text_.size()) {
            // Where char is signed, bytes from 0x80 up would be negative and fail the control
            // character check below, so UTF-8 text would be refused. Such bytes are copied without
            // checking that they form valid UTF-8.
            unsigned char c = static_cast<unsigned char>(text_[position_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') {
                *out += static_cast<char>(c);
                continue;
            }
            if (position_ >= text_.size()) return false;
            char e = text_[position_++];
            switch (e) {
            case '"': *out += '"'; break;
            case '\\': *out += '\\'; break;
            case '/': *out += '/'; break;
            case 'b': *out += '\b'; break;
            case 'f': *out += '\f'; break;
            case 'n': *out += '\n'; break;
            case 'r': *out += '\r'; break;
            case 't': *out += '\t'; break;
            case 'u': {
                uint32_t unit = 0;
                if (!hex4(&unit)) return false;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    uint32_t low = 0;
                    if (!literal("\\u") || !hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    return false;  // a low surrogate alone
                }
                appendUtf8(out, unit);
                break;
            }
            default: return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }

    bool arrayValue(JsonValue* out, int depth) {
        position_++;
        out->kind = JsonValue::array;
        skipSpace();
        // The empty array is handled here, so that the loop can demand a value after each comma.
        // That is what refuses "[1,]".
        if (position_ < text_.size() && text_[position_] == ']') {
            position_++;
            return true;
        }
        while (true) {
            JsonValue element;
            if (!value(&element, depth + 1)) return false;
            out->elements.push_back(element);
            skipSpace();
            if (position_ >= text_.size()) return false;
            char c = text_[position_++];
            if (c == ']') return true;
            if (c != ',') return false;
        }
    }

    bool objectValue(JsonValue* out, int depth) {
        position_++;
        out->kind = JsonValue::object;
        skipSpace();
        if (position_ < text_.size() && text_[position_] == '}') {
            position_++;
            return true;
        }
        while (true) {
            skipSpace();
            // A key has to be a quoted string, so both {a:1} and a comma before the closing brace
            // fail here.
            if (position_ >= text_.size() || text_[position_] != '"') return false;
            std::string key;
            if (!stringValue(&key)) return false;
            skipSpace();
            if (position_ >= text_.size() || text_[position_++] != ':') return false;
            JsonValue member;
            if (!value(&member, depth + 1)) return false;
            // Key and value are added together, once the member has been read whole, so the two
            // lists keep the same length. Duplicate keys are all kept.
            out->keys.push_back(key);
            out->values.push_back(member);
            skipSpace();
            if (position_ >= text_.size()) return false;
            char c = text_[position_++];
            if (c == '}') return true;
            if (c != ',') return false;
        }
    }

    const std::string& text_;
    size_t position_ = 0;
};

// The document in text, or a value of kind null with ok false.
inline JsonValue readJson(const std::string& text, bool* ok) {
    JsonValue value;
    *ok = JsonReader(text).read(&value);
    // The value is filled while reading, so after an error it may hold the part read so far. Check
    // ok before using it.
    return value;
}
