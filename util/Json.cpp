#include "util/Json.h"

#include "util/JsonStream.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/Platform.h"

namespace util {

namespace {

constexpr int maxDepth = 64;

// Bytes asked of a source at a time: small beside a large document, large beside an item.
constexpr size_t pieceBytes = size_t{1} << 20;

class Reader {
public:
    explicit Reader(std::string_view text) : cursor(text.data()), end(text.data() + text.size()) {}
    // The text comes from source a piece at a time; only the unread rest of a piece is held.
    explicit Reader(const JsonSource& from) : cursor(nullptr), end(nullptr), source(&from) {}

    // The list to hand over item by item instead of keeping (see ParseJsonList).
    const std::string* listKey = nullptr;
    const std::function<void(Json&)>* each = nullptr;

    void ReadValue(Json& value, int depth) {
        SkipSpace();
        if (!More() || depth > maxDepth) {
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
    // Whether the text has a byte at the cursor, taking the next piece when this one is read.
    bool More() { return cursor < end || Available(1); }

    // Whether the text has count bytes from the cursor on; the bytes not yet read are moved to
    // the front of the buffer and the next pieces appended, so the cursor may move in memory.
    bool Available(size_t count) {
        if (static_cast<size_t>(end - cursor) >= count) return true;
        if (!source || sourceEnded) return false;
        const size_t kept = static_cast<size_t>(end - cursor);
        if (buffer.size() < count) {
            // Doubled, so a value longer than many pieces is copied a few times, not once a piece.
            std::string larger(std::max(count + pieceBytes, 2 * buffer.size()), '\0');
            if (kept > 0) std::memcpy(larger.data(), cursor, kept);
            buffer.swap(larger);
        } else if (kept > 0 && cursor != buffer.data()) {
            std::memmove(buffer.data(), cursor, kept);
        }
        size_t filled = kept;
        while (filled < count) {
            const size_t got = (*source)(buffer.data() + filled, buffer.size() - filled);
            if (got == 0) {
                sourceEnded = true;
                break;
            }
            filled += std::min(got, buffer.size() - filled);
        }
        cursor = buffer.data();
        end = cursor + filled;
        return filled >= count;
    }

    void SkipSpace() {
        while (More() && (*cursor == ' ' || *cursor == '\t' || *cursor == '\n' || *cursor == '\r')) {
            ++cursor;
        }
    }

    bool StartsWith(const char* word) {
        Available(std::strlen(word));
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
        if (More() && *cursor == '}') {
            ++cursor;
            return;
        }
        for (;;) {
            SkipSpace();
            if (!More() || *cursor != '"') {
                ok = false;
                return;
            }
            std::string key;
            ReadString(key);
            SkipSpace();
            if (!More() || *cursor != ':') {
                ok = false;
                return;
            }
            ++cursor;
            if (depth == 0 && listKey && !listSeen && key == *listKey) {
                listSeen = true;
                SkipSpace();
                if (More() && *cursor == '[') {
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
            if (More() && *cursor == ',') {
                ++cursor;
                if (!ok) return;
                continue;
            }
            if (More() && *cursor == '}') {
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
        if (More() && *cursor == ']') {
            ++cursor;
            return;
        }
        for (;;) {
            Json item;
            ReadValue(item, depth + 1);
            value.items.push_back(std::move(item));
            SkipSpace();
            if (More() && *cursor == ',') {
                ++cursor;
                if (!ok) return;
                continue;
            }
            if (More() && *cursor == ']') {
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
        if (More() && *cursor == ']') {
            ++cursor;
            return;
        }
        for (;;) {
            Json item;
            ReadValue(item, depth + 1);
            if (!ok) return;
            (*each)(item);
            SkipSpace();
            if (More() && *cursor == ',') {
                ++cursor;
                continue;
            }
            if (More() && *cursor == ']') {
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
        for (int i = 0; i < 4 && More(); ++i, ++cursor) {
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
        if (code >= 0xD800 && code <= 0xDBFF && Available(6) && cursor[0] == '\\' && cursor[1] == 'u') {
            cursor += 2;
            uint32_t low = ReadHex4();
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        AppendUtf8(out, code);
    }

    void ReadString(std::string& out) {
        ++cursor;
        while (More()) {
            char c = *cursor++;
            if (c == '"') return;
            if (c != '\\' || !More()) {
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
        // Counted from the cursor, not pointed at: taking the next piece moves the bytes.
        size_t length = 0;
        while (Available(length + 1) && std::isspace(static_cast<unsigned char>(cursor[length]))) ++length;
        while (Available(length + 1) &&
               (std::isalnum(static_cast<unsigned char>(cursor[length])) || cursor[length] == '+' ||
                cursor[length] == '-' || cursor[length] == '.' || cursor[length] == '(' ||
                cursor[length] == ')'))
            ++length;
        const std::string digits(cursor, length);
        char* after = nullptr;
        value.number = platform::StrtodC(digits.c_str(), &after);
        if (after == digits.c_str()) ok = false;
        cursor += after - digits.c_str();
    }

    const char* cursor;
    const char* end;
    const JsonSource* source = nullptr;
    std::string buffer;  // the pieces taken from source
    bool sourceEnded = false;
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

namespace {

// Whole text or a source read in pieces: the same walk over the list.
template <typename Input>
bool ReadList(const Input& input, const std::string& key, const std::function<void(Json& item)>& each) {
    Reader reader(input);
    reader.listKey = &key;
    reader.each = &each;
    Json root;
    reader.ReadValue(root, 0);
    return reader.ok;
}

}  // namespace

bool ParseJsonList(std::string_view text, const std::string& key,
                   const std::function<void(Json& item)>& each) {
    return ReadList(text, key, each);
}

bool ParseJsonList(const JsonSource& source, const std::string& key,
                   const std::function<void(Json& item)>& each) {
    return ReadList(source, key, each);
}

Json ParseJson(const std::string& text, bool& ok) {
    Reader reader(text);
    Json root;
    reader.ReadValue(root, 0);
    ok = reader.ok;
    return root;
}

std::string JsonQuote(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    AppendJsonQuoted(out, text);
    return out;
}

void AppendJsonQuoted(std::string& out, std::string_view text) {
    out += '"';
    size_t plain = 0;  // where the run of bytes that need no escape began
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (byte) {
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
            default: {
                static const char kHex[] = "0123456789abcdef";
                const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
                out.append(escape, sizeof escape);
            }
        }
    }
    out.append(text.data() + plain, text.size() - plain);
    out += '"';
}

}  // namespace util
