#include "util/Json.h"

#include "util/JsonStream.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/Platform.h"

namespace util {

namespace {

constexpr int maxDepth = 64;

class Reader {
public:
    explicit Reader(std::string_view text) : cursor(text.data()), end(text.data() + text.size()) {}

    // The list to hand over item by item instead of keeping (see ParseJsonList).
    const std::string* listKey = nullptr;
    const std::function<void(Json&)>* each = nullptr;

    void ReadValue(Json& value, int depth) {
        SkipSpace();
        if (cursor == end || depth > maxDepth) {
            ok = false;
            return;
        }
        switch (*cursor) {
            case '{':
                return ReadObject(value, depth);
            case '[':
                return ReadArray(value, depth);
            case '"':
                value.kind = Json::String;
                return ReadString(value.text);
            default:
                break;
        }
        if (StartsWith("true")) {
            value.kind = Json::Bool;
            value.boolean = true;
            cursor += 4;
        } else if (StartsWith("false")) {
            value.kind = Json::Bool;
            cursor += 5;
        } else if (StartsWith("null")) {
            cursor += 4;
        } else {
            ReadNumber(value);
        }
    }

    bool ok = true;

private:
    void SkipSpace() {
        while (cursor < end && (*cursor == ' ' || *cursor == '\t' || *cursor == '\n' || *cursor == '\r')) {
            ++cursor;
        }
    }

    bool StartsWith(const char* word) const {
        const char* p = cursor;
        for (; *word; ++word, ++p) {
            if (p == end || *p != *word) return false;
        }
        return true;
    }

    void ReadObject(Json& value, int depth) {
        value.kind = Json::Object;
        ++cursor;
        SkipSpace();
        if (cursor < end && *cursor == '}') {
            ++cursor;
            return;
        }
        for (;;) {
            SkipSpace();
            if (cursor == end || *cursor != '"') {
                ok = false;
                return;
            }
            std::string key;
            ReadString(key);
            SkipSpace();
            if (cursor == end || *cursor != ':') {
                ok = false;
                return;
            }
            ++cursor;
            if (depth == 0 && listKey && !listSeen && key == *listKey) {
                listSeen = true;
                SkipSpace();
                if (cursor < end && *cursor == '[') {
                    HandOverArray(depth + 1);
                } else {
                    Json ignored;
                    ReadValue(ignored, depth + 1);
                }
            } else {
                Json member;
                ReadValue(member, depth + 1);
                // The top level of a handed-over document is checked, not kept.
                if (!listKey || depth > 0) value.members.emplace_back(std::move(key), std::move(member));
            }
            SkipSpace();
            if (cursor < end && *cursor == ',') {
                ++cursor;
                if (!ok) return;
                continue;
            }
            if (cursor < end && *cursor == '}') {
                ++cursor;
                value.members
                    .shrink_to_fit();  // vectors grow by doubling; a big document keeps the spare room
                return;
            }
            ok = false;
            return;
        }
    }

    void ReadArray(Json& value, int depth) {
        value.kind = Json::Array;
        ++cursor;
        SkipSpace();
        if (cursor < end && *cursor == ']') {
            ++cursor;
            return;
        }
        for (;;) {
            Json item;
            ReadValue(item, depth + 1);
            value.items.push_back(std::move(item));
            SkipSpace();
            if (cursor < end && *cursor == ',') {
                ++cursor;
                if (!ok) return;
                continue;
            }
            if (cursor < end && *cursor == ']') {
                ++cursor;
                value.items.shrink_to_fit();
                return;
            }
            ok = false;
            return;
        }
    }

    // An array whose items go to each, one at a time, as soon as each is whole.
    void HandOverArray(int depth) {
        ++cursor;
        SkipSpace();
        if (cursor < end && *cursor == ']') {
            ++cursor;
            return;
        }
        for (;;) {
            Json item;
            ReadValue(item, depth + 1);
            if (!ok) return;
            (*each)(item);
            SkipSpace();
            if (cursor < end && *cursor == ',') {
                ++cursor;
                continue;
            }
            if (cursor < end && *cursor == ']') {
                ++cursor;
                return;
            }
            ok = false;
            return;
        }
    }

    bool listSeen = false;

    // Reads up to four hex digits (fewer when the text ends); other bytes count as 0.
    uint32_t ReadHex4() {
        uint32_t result = 0;
        for (int i = 0; i < 4 && cursor < end; ++i, ++cursor) {
            char c = *cursor;
            uint32_t digit = 0;
            if (c >= '0' && c <= '9')
                digit = static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                digit = static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                digit = static_cast<uint32_t>(c - 'A' + 10);
            result = result * 16 + digit;
        }
        return result;
    }

    static void AppendUtf8(std::string& out, uint32_t code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            // A pair whose second half is no low surrogate can land past U+10FFFF; the mask
            // keeps the output four bytes long all the same.
            out += static_cast<char>(0xF0 | ((code >> 18) & 0x07));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    void ReadCodePoint(std::string& out) {
        uint32_t code = ReadHex4();
        if (code >= 0xD800 && code <= 0xDBFF && end - cursor >= 6 && cursor[0] == '\\' && cursor[1] == 'u') {
            cursor += 2;
            uint32_t low = ReadHex4();
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        AppendUtf8(out, code);
    }

    void ReadString(std::string& out) {
        ++cursor;
        while (cursor < end) {
            char c = *cursor++;
            if (c == '"') return;
            if (c != '\\' || cursor == end) {
                out += c;
                continue;
            }
            char escape = *cursor++;
            switch (escape) {
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u':
                    ReadCodePoint(out);
                    break;
                default:
                    out += escape;
                    break;
            }
        }
        ok = false;
    }

    void ReadNumber(Json& value) {
        value.kind = Json::Number;
        // The number's characters are copied out first: the text need not end in a NUL (a
        // list read where its bytes lie), and strtod must never read past its end.
        // Every character strtod could take is leading white space, then a letter, a digit or
        // one of "+-.()".
        const char* last = cursor;
        while (last < end && std::isspace(static_cast<unsigned char>(*last))) ++last;
        while (last < end && (std::isalnum(static_cast<unsigned char>(*last)) || *last == '+' ||
                              *last == '-' || *last == '.' || *last == '(' || *last == ')'))
            ++last;
        const std::string digits(cursor, last);
        char* after = nullptr;
        value.number = platform::StrtodC(digits.c_str(), &after);
        if (after == digits.c_str()) ok = false;
        cursor += after - digits.c_str();
    }

    const char* cursor;
    const char* end;
};

}  // namespace

Json::Json() = default;
Json::~Json() = default;
Json::Json(const Json&) = default;
Json::Json(Json&&) noexcept = default;
Json& Json::operator=(const Json&) = default;
Json& Json::operator=(Json&&) noexcept = default;

const Json& JsonNull() {
    // Never destroyed: detached workers may still hold references while the program exits.
    static const Json* null = new Json();
    return *null;
}

const Json& Json::operator[](const std::string& key) const {
    if (kind == Object) {
        for (const auto& member : members) {
            if (member.first == key) return member.second;
        }
    }
    return JsonNull();
}

const Json& Json::operator[](const char* key) const {
    return (*this)[std::string(key)];
}

const Json& Json::operator[](uint64_t index) const {
    if (kind == Array && index < items.size()) return items[index];
    return JsonNull();
}

std::string Json::Text() const {
    if (kind == String) return text;
    if (kind != Number) return "";
    // Same digits as "%.15g", but never a locale's decimal comma.
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::general, 15);
    return std::string(buffer, result.ptr);
}

int64_t Json::Int() const {
    if (kind == String) return std::strtoll(text.c_str(), nullptr, 10);
    if (kind != Number) return 0;
    // Out-of-range values would be undefined to convert: clamp them, and NaN gives 0.
    if (std::isnan(number)) return 0;
    if (number >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (number <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(number);
}

bool ParseJsonList(std::string_view text, const std::string& key,
                   const std::function<void(Json& item)>& each) {
    Reader reader(text);
    reader.listKey = &key;
    reader.each = &each;
    Json root;
    reader.ReadValue(root, 0);
    return reader.ok;
}

Json ParseJson(const std::string& text, bool& ok) {
    Reader reader(text);
    Json root;
    reader.ReadValue(root, 0);
    ok = reader.ok;
    return root;
}

std::string JsonQuote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", byte);
                    out += escape;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace util
