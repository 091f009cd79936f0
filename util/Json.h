// A lenient JSON reader producing a tree of plain values, and the quoting helper used when
// composing JSON text by hand. There is no writer: callers concatenate with JsonQuote.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace util {

struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object };

    Kind kind = Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    // Defined out of line, where Json is complete: clang cannot check a pair holding a Json
    // while Json itself is still being defined.
    Json();
    ~Json();
    Json(const Json&);
    Json(Json&&) noexcept;
    Json& operator=(const Json&);
    Json& operator=(Json&&) noexcept;

    // First member with this key, or the shared null value.
    const Json& operator[](const std::string& key) const;
    const Json& operator[](const char* key) const;
    // Item at this index, or the shared null value.
    const Json& operator[](uint64_t index) const;
    const Json& operator[](int index) const { return (*this)[static_cast<uint64_t>(index)]; }

    size_t Size() const { return items.size(); }
    // String: its text; Number: "%.15g"; anything else: empty.
    std::string Text() const;
    // Number: truncated toward zero; String: atoll of the text; anything else: 0.
    int64_t Int() const;

    bool IsNull() const { return kind == Null; }
};

// The shared immutable null that failed lookups return.
const Json& JsonNull();

Json ParseJson(const std::string& text, bool& ok);
std::string JsonQuote(const std::string& text);
// The same JSON string appended to out, for messages built in one allocation.
void AppendJsonQuoted(std::string& out, std::string_view text);

}  // namespace util
