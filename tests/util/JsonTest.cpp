/*
 * Pins down the JSON reader: which texts it accepts, how values keep kinds, order and duplicate
 * keys, how missing lookups fall to one shared null, the depth limit, escapes, the Text and Int
 * accessors, quoting, and the streaming reader that hands over the items of one top-level list.
 * ParseJson reports success through its bool out-parameter and still returns whatever it built
 * before a failure. When the public conformance suite's folder exists, it is checked against a
 * fixed list of invalid files that this reader accepts. The streaming tests compare each
 * piece-wise read with a read of the whole text, using Dump to turn values into comparable
 * strings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "util/Json.h"
#include "util/JsonStream.h"

namespace {

using util::Json;

Json Parse(const std::string& text, bool& ok) {
    return util::ParseJson(text, ok);
}

TEST(JsonTest, OkFollowsTheReaderRules) {
    struct Case {
        std::string text;
        bool ok;
    };
    // Only the first complete value is read, so words after [1] and the x after true pass.
    // Incomplete literals, trailing or doubled commas, unquoted keys and missing separators fail.
    // Numbers go through strtod, which accepts +1, .5, hexadecimal, inf and nan.
    const std::vector<Case> cases = {
        {"", false},
        {"   ", false},
        {" {} ", true},
        {"[1] and more words", true},
        {"true", true},
        {"truex", true},
        {"nul", false},
        {"[1,]", false},
        {"{\"a\":1,}", false},
        {"[", false},
        {"{ ", false},
        {"[1,", false},
        {"{\"a\":1,", false},
        {"{\"a\"", false},
        {"{\"a\":", false},
        {"{\"a\" 1}", false},
        {"{a:1}", false},
        {"[1 2]", false},
        {"\"open", false},
        {"\"ends in backslash\\", false},
        {"-", false},
        {"+1", true},
        {".5", true},
        {"0x1p3", true},
        {"inf", true},
        {"[nan]", true},
        {"\f1", true},  // strtod skips its own whitespace
        {"\x01", false},
        {"[1,,2]", false},
        {"[\"a\" , {\"b\" : [ null , false ] } ]", true},
    };
    for (const auto& c : cases) {
        // Seeding ok with the opposite of the expected verdict makes a reader that never wrote ok
        // fail each case.
        bool ok = !c.ok;
        Parse(c.text, ok);
        EXPECT_EQ(ok, c.ok) << "text: " << c.text;
    }
}

TEST(JsonTest, ValuesKeepKindsOrderAndDuplicates) {
    bool ok = false;
    // The key a appears twice, and both members are kept in place at positions 0 and 6. Lookup by
    // key returns the first, so root["a"] gives 1, not 2.
    Json root = Parse(R"({"a":1,"s":"x","t":true,"f":false,"n":null,"arr":[1,"2",[]],"a":2,"o":{}})", ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(root.kind, Json::Object);
    ASSERT_EQ(root.members.size(), 8u);
    EXPECT_EQ(root.members[0].first, "a");
    EXPECT_EQ(root.members[6].first, "a");
    EXPECT_EQ(root["a"].number, 1);
    EXPECT_EQ(root["s"].kind, Json::String);
    EXPECT_EQ(root["t"].kind, Json::Bool);
    EXPECT_TRUE(root["t"].boolean);
    EXPECT_FALSE(root["f"].boolean);
    EXPECT_EQ(root["f"].kind, Json::Bool);
    EXPECT_EQ(root["n"].kind, Json::Null);
    EXPECT_EQ(root["arr"].Size(), 3u);
    EXPECT_EQ(root["arr"][1].Text(), "2");
    EXPECT_EQ(root["arr"][2].kind, Json::Array);
    EXPECT_EQ(root["o"].kind, Json::Object);
    EXPECT_EQ(root["A"].kind, Json::Null);  // keys are case-sensitive

    // Nested items must still be reachable through a copy of the root.
    Json copy = root;
    EXPECT_EQ(copy["arr"][0].number, 1);
}

TEST(JsonTest, AFailedParseKeepsWhatWasBuilt) {
    bool ok = true;
    // The text ends inside the string "cut", so ok is false. The object built so far still keeps a
    // with its two items and b with the text read before the end.
    Json root = Parse(R"({"a":[1,2],"b":"cut)", ok);
    EXPECT_FALSE(ok);
    ASSERT_EQ(root.kind, Json::Object);
    EXPECT_EQ(root["a"].Size(), 2u);
    EXPECT_EQ(root["b"].text, "cut");

    // The inner array reports two entries, so the failed x still takes a slot. The outer array
    // holds 1 and the inner array, and 3 is never reached.
    root = Parse("[1,[2,x],3]", ok);
    EXPECT_FALSE(ok);
    ASSERT_EQ(root.Size(), 2u);  // stops at the comma after the failed item
    EXPECT_EQ(root[1].Size(), 2u);
}

TEST(JsonTest, MissesGiveTheSharedNullAllTheWayDown) {
    bool ok = false;
    Json root = Parse(R"({"list":[1],"num":5})", ok);
    // Each lookup misses in a different way: an absent key, a key on an array, a key or index on a
    // number, an index past the end, an index on an object, and a chain below a miss. All must
    // give the address of the one shared null, so chained lookups never need checks.
    const Json* misses[] = {&root["missing"],
                            &root["list"]["key"],
                            &root["num"]["key"],
                            &root["num"][0],
                            &root["list"][1],
                            &root[0],
                            &root["missing"]["deeper"][7]};
    for (const Json* miss : misses) {
        EXPECT_EQ(miss, &util::JsonNull());
        EXPECT_EQ(miss->kind, Json::Null);
        EXPECT_EQ(miss->Text(), "");
        EXPECT_EQ(miss->Int(), 0);
        EXPECT_FALSE(miss->boolean);
    }
    // A huge index, 2 to the 63, also lands on the shared null instead of reaching into the list.
    EXPECT_EQ(&root["list"][uint64_t{1} << 63], &util::JsonNull());
}

TEST(JsonTest, DepthLimitIs64) {
    auto nested = [](int levels, const std::string& inner) {
        return std::string(levels, '[') + inner + std::string(levels, ']');
    };
    bool ok = false;
    Parse(nested(65, ""), ok);  // the innermost array is at depth 64
    EXPECT_TRUE(ok);
    Parse(nested(65, "1"), ok);  // the number is at depth 65
    EXPECT_FALSE(ok);
    // 64 arrays put the object at depth 64, so its member value sits at 65 and is refused, like
    // the number above.
    Parse(std::string(64, '[') + "{\"k\":1}" + std::string(64, ']'), ok);
    EXPECT_FALSE(ok);
    // Deep input far past the limit is refused without deep recursion.
    Parse(std::string(1000000, '['), ok);
    EXPECT_FALSE(ok);
}

TEST(JsonTest, StringEscapes) {
    struct Case {
        std::string json;
        std::string text;
    };
    // Hex digits may be upper or lower case, and a surrogate pair becomes one four-byte UTF-8
    // sequence. A lone surrogate is written as its own three-byte sequence. An unknown escape such
    // as \q gives the escaped byte, and raw bytes, including control and non-UTF-8 bytes, are
    // copied unchanged.
    const std::vector<Case> cases = {
        {R"("\u00e9")", "\xC3\xA9"},
        {R"("\u00E9")", "\xC3\xA9"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\ud83dx")", "\xED\xA0\xBDx"},
        {R"("\ude00")", "\xED\xB8\x80"},
        {R"("\u0041\u07ff\u0800")", "A\xDF\xBF\xE0\xA0\x80"},
        {R"("\b\f\n\r\t\"\\\/\q")", "\b\f\n\r\t\"\\/q"},
        {"\"raw \x01\xFF\xC3\xA9 bytes\"", "raw \x01\xFF\xC3\xA9 bytes"},
        {R"("\ud800\u0041")", "\xE2\x91\x81"},  // the second half is not checked: 0x10000 + 0x41 - 0xDC00
    };
    for (const auto& c : cases) {
        bool ok = false;
        Json value = Parse(c.json, ok);
        EXPECT_TRUE(ok) << c.json;
        EXPECT_EQ(value.kind, Json::String);
        EXPECT_EQ(value.text, c.text) << c.json;
    }
}

TEST(JsonTest, EscapesCutShortNeverReadPastTheEnd) {
    // Each text ends inside an escape or before the second half of a surrogate pair, and every one
    // must fail.
    for (const char* text :
         {"\"\\u", "\"\\u1", "\"\\u12", "\"\\ud83d\\u", "\"\\ud83d\\ude0", "\"\\", "[\"\\ud83d"}) {
        bool ok = true;
        Parse(text, ok);
        EXPECT_FALSE(ok) << text;
    }
}

TEST(JsonTest, TextAndIntAccessors) {
    struct Case {
        std::string json;
        std::string text;
        int64_t integer;
    };
    // Text prints a number with at most fifteen significant digits, so 1e21 shows as 1e+21. Int
    // truncates toward zero and clamps to the int64 limits, giving 0 for nan. On a string, Int
    // reads a leading integer after spaces. Other kinds give empty text and 0.
    const std::vector<Case> cases = {
        {"0.3333333333333333", "0.333333333333333", 0},
        {"1e21", "1e+21", 9223372036854775807},
        {"2.5", "2.5", 2},
        {"3", "3", 3},
        {"0.1", "0.1", 0},
        {"3.9", "3.9", 3},
        {"-3.9", "-3.9", -3},
        {"-1e300", "-1e+300", INT64_MIN},
        {"nan", "nan", 0},
        {"\"42abc\"", "42abc", 42},
        {"\"  -7\"", "  -7", -7},
        {"\"abc\"", "abc", 0},
        {"true", "", 0},
        {"null", "", 0},
        {"[1]", "", 0},
    };
    for (const auto& c : cases) {
        bool ok = false;
        Json value = Parse(c.json, ok);
        ASSERT_TRUE(ok) << c.json;
        EXPECT_EQ(value.Text(), c.text) << c.json;
        EXPECT_EQ(value.Int(), c.integer) << c.json;
    }
}

TEST(JsonTest, QuoteEscapesOnlyWhatItMust) {
    EXPECT_EQ(util::JsonQuote(std::string("a\x01\"", 3)), "\"a\\u0001\\\"\"");
    EXPECT_EQ(util::JsonQuote("\xC3\xA9"), "\"\xC3\xA9\"");
    EXPECT_EQ(util::JsonQuote("\\/\n\r\t\b\x1f\x7f"), "\"\\\\/\\n\\r\\t\\u0008\\u001f\x7f\"");
    EXPECT_EQ(util::JsonQuote(std::string("\0", 1)), "\"\\u0000\"");
    EXPECT_EQ(util::JsonQuote(""), "\"\"");

    // Every byte survives a quote and a parse.
    std::string all;
    // All 256 byte values, NUL included, go through one quote and one parse and come back
    // unchanged.
    for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
    bool ok = false;
    EXPECT_EQ(util::ParseJson(util::JsonQuote(all), ok).text, all);
    EXPECT_TRUE(ok);
}

// n_ files of the public suite that this reader accepts by design: text after the first
// complete value is ignored, strtod takes what it takes, escapes are not checked, raw bytes
// are copied, and nothing is read after true, false and null.
const std::set<std::string> acceptedInvalid = {
    // Text after the first complete value.
    "n_array_comma_after_close.json",
    "n_array_extra_close.json",
    "n_multidigit_number_then_00.json",
    "n_object_trailing_comment.json",
    "n_object_trailing_comment_open.json",
    "n_object_trailing_comment_slash_open.json",
    "n_object_trailing_comment_slash_open_incomplete.json",
    "n_object_with_trailing_garbage.json",
    "n_string_with_trailing_garbage.json",
    "n_structure_array_trailing_garbage.json",
    "n_structure_array_with_extra_array_close.json",
    "n_structure_close_unopened_array.json",
    "n_structure_double_array.json",
    "n_structure_number_with_trailing_garbage.json",
    "n_structure_object_followed_by_closing_object.json",
    "n_structure_object_with_trailing_garbage.json",
    "n_structure_trailing_#.json",
    // Numbers strtod reads: signs, bare fractions, leading zeros, hexadecimal, inf and nan.
    "n_number_+1.json",
    "n_number_+Inf.json",
    "n_number_-01.json",
    "n_number_-2..json",
    "n_number_-NaN.json",
    "n_number_.2e-3.json",
    "n_number_0.e1.json",
    "n_number_2.e+3.json",
    "n_number_2.e-3.json",
    "n_number_2.e3.json",
    "n_number_Inf.json",
    "n_number_NaN.json",
    "n_number_hex_1_digit.json",
    "n_number_hex_2_digits.json",
    "n_number_infinity.json",
    "n_number_minus_infinity.json",
    "n_number_neg_int_starting_with_zero.json",
    "n_number_neg_real_without_int_part.json",
    "n_number_real_without_fractional_part.json",
    "n_number_starting_with_dot.json",
    "n_number_with_leading_zero.json",
    // Any escaped byte stands for itself, \u digits are not checked, raw bytes are copied.
    "n_string_backslash_00.json",
    "n_string_escape_x.json",
    "n_string_escaped_ctrl_char_tab.json",
    "n_string_escaped_emoji.json",
    "n_string_incomplete_surrogate_escape_invalid.json",
    "n_string_invalid_backslash_esc.json",
    "n_string_invalid_unicode_escape.json",
    "n_string_invalid_utf8_after_escape.json",
    "n_string_unescaped_ctrl_char.json",
    "n_string_unescaped_newline.json",
    "n_string_unescaped_tab.json",
    "n_string_unicode_CapitalU.json",
};

std::string ReadWhole(const std::filesystem::path& path) {
    // Binary mode hands the file's bytes, carriage returns included, to the reader as they are.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(JsonTest, PublicParsingSuite) {
    std::filesystem::path folder = JSON_SUITE_DIR;
    // Without the suite folder the test is skipped, not failed.
    if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no suite at " << folder;
    std::set<std::string> accepted;
    int valid = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        bool ok = false;
        util::ParseJson(ReadWhole(entry.path()), ok);
        // Every y_ file must parse and is counted. Each n_ file that parses is collected, and the
        // set must equal acceptedInvalid exactly, so an invalid file that is newly accepted or
        // newly refused fails the test. Other prefixes are ignored.
        if (name.rfind("y_", 0) == 0) {
            EXPECT_TRUE(ok) << name;
            ++valid;
        } else if (name.rfind("n_", 0) == 0 && ok) {
            accepted.insert(name);
        }
    }
    // 95 y_ files are expected, so a file missing from the folder shows up here.
    EXPECT_EQ(valid, 95);
    EXPECT_EQ(accepted, acceptedInvalid);
}

// The list is handed over item by item, whole items with their nested members; only the
// top-level object's first member of that name counts, and the rest of the document must
// still be JSON.
TEST(JsonList, HandsOverTheItemsOfOneTopLevelList) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        std::vector<std::string> ids;
    };
    // Cut or broken documents still hand over the items completed before the break and return
    // false. A first games member that is not a list hides a later list, and a list below the top
    // level is never found.
    const Case cases[] = {
        {"items in order",
         R"({"x":1,"games":[{"id":"a","n":{"k":[1]}},{"id":"b"}],"y":2})",
         true,
         {"a", "b"}},
        {"the first member only", R"({"games":[{"id":"a"}],"games":[{"id":"b"}]})", true, {"a"}},
        {"a first member that is no list", R"({"games":{"id":"a"},"games":[{"id":"b"}]})", true, {}},
        {"a list deeper down", R"({"other":{"games":[{"id":"a"}]}})", true, {}},
        {"an empty list", R"({"games":[]})", true, {}},
        {"a document cut after an item", R"({"games":[{"id":"a"},)", false, {"a"}},
        {"broken after the list", R"({"games":[{"id":"a"}],"y":})", false, {"a"}},
        {"not JSON", "<html>", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> ids;
        const bool ok = util::ParseJsonList(c.text, "games", [&](util::Json& item) {
            ids.push_back(item["id"].Text());
            // Only the first document has an n member, so this check runs there and shows that
            // item a arrives with its nested members.
            if (item["id"].Text() == "a" && c.text.find("\"n\"") != std::string::npos) {
                EXPECT_EQ(item["n"]["k"][0].Int(), 1) << c.name;
            }
        });
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(ids, c.ids) << c.name;
    }
}

// The whole value as text, kinds and order included, to compare two parses.
std::string Dump(const Json& value) {
    // Numbers go through Text so that two equal parses print alike; the trailing commas do no
    // harm, since only equality is compared.
    switch (value.kind) {
        case Json::Null:
            return "null";
        case Json::Bool:
            return value.boolean ? "true" : "false";
        case Json::Number:
            return "n:" + value.Text();
        case Json::String:
            return util::JsonQuote(value.text);
        case Json::Array: {
            std::string text = "[";
            for (const Json& item : value.items) text += Dump(item) + ",";
            return text + "]";
        }
        case Json::Object: {
            std::string text = "{";
            for (const auto& [key, member] : value.members)
                text += util::JsonQuote(key) + ":" + Dump(member) + ",";
            return text + "}";
        }
    }
    // Reached only if kind holds a value outside the six listed kinds.
    return "?";
}

// Read in pieces of any size, a document gives what it gives read whole: every value, escape
// and number cut at every place, a number longer than the reader's own pieces, and the same
// verdict on broken text.
TEST(JsonList, ReadInPiecesGivesWhatTheWholeTextGives) {
    // A million and a half digits forces a single number to be gathered across many reads.
    const std::string longNumber = "{\"games\":[" + std::string(1500000, '7') + ".5e-3,{\"n\":-0}]}";
    const std::vector<std::string> documents = {
        R"({"x":1,"games":[{"id":"a","n":{"k":[1,2.5e3,-0.25]}},{"id":"b"}],"y":2})",
        R"({"games":[true,false,null,truex,"A\u00e9\ud83d\ude00\n\"\\",{"a":[{}]},0x1p3,inf,[nan]]})",
        R"({"games":["\ud83d","\u12"]})",
        "  {\n\t\"games\" : [ 1 ,\r\n 2 ] } trailing words",
        R"({"games":[{"id":"a"}],"games":[{"id":"b"}]})",
        R"({"games":{"id":"a"},"games":[{"id":"b"}]})",
        R"({"games":[{"id":"a"},)",
        R"({"games":[{"id":"a"}],"y":})",
        R"({"games":[tru])",
        R"({"games":["open)",
        "{\"games\":[\"ends in backslash\\",
        "<html>",
        "",
        longNumber,
    };
    for (const std::string& document : documents) {
        std::vector<std::string> whole;
        const bool wholeOk =
            util::ParseJsonList(document, "games", [&](Json& item) { whole.push_back(Dump(item)); });
        // Sizes 1, 2, 3 and 7 cut tokens at every offset, while 4096 and the size plus one give a
        // few reads or a single read.
        for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{4096}, document.size() + 1}) {
            size_t offset = 0;
            int calls = 0;
            // Each call copies at most the piece size, the buffer size or what remains. Once the
            // document is used up it returns 0, which is how the reader learns the text has ended.
            auto source = [&](char* buffer, size_t size) {
                ++calls;
                const size_t count = std::min({piece, size, document.size() - offset});
                document.copy(buffer, count, offset);
                offset += count;
                return count;
            };
            std::vector<std::string> pieces;
            const bool ok =
                util::ParseJsonList(source, "games", [&](Json& item) { pieces.push_back(Dump(item)); });
            const std::string name = document.substr(0, 60) + " in pieces of " + std::to_string(piece);
            EXPECT_EQ(ok, wholeOk) << name;
            EXPECT_EQ(pieces, whole) << name;
            // Once the text has ended, the source is not asked again and again.
            EXPECT_LE(calls, static_cast<int>(document.size()) + 1) << name;
        }
    }
}

}  // namespace
