/*
 * Reads a request body's string fields into one name-to-value store, from either JSON or a
 * URL-encoded form. The media type chooses between the two, and with no type the choice rests on
 * whether the body starts with {. Get answers empty for a missing field.
 */
#include "server/signin/RequestFields.h"

#include <cctype>

#include "util/Json.h"

namespace signin {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Drops parameters after ';' along with all blanks, then lowercases: " Application/JSON;
// charset=utf-8" gives "application/json".
std::string LowerMediaType(const std::string& contentType) {
    std::string type = contentType.substr(0, contentType.find(';'));
    std::string lower;
    for (char c : type) {
        if (c != ' ' && c != '\t') lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

// A % turns into a byte only when two hex digits follow it; otherwise it stays literal, so "%4"
// and "%zz" pass through unchanged.
std::string Decode(const std::string& text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+' && plusIsSpace) {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string FormDecode(const std::string& text) {
    return Decode(text, true);
}

std::string PercentDecode(const std::string& text) {
    return Decode(text, false);
}

bool RequestFields::Read(const std::string& contentType, const std::string& body) {
    std::string type = LowerMediaType(contentType);
    // Any +json suffix counts, such as application/ld+json. The size check rules out a bare
    // "+json".
    bool json = type == "application/json" || (type.size() > 5 && type.ends_with("+json"));
    if (type.empty()) {
        size_t first = body.find_first_not_of(" \t\r\n");
        json = first != std::string::npos && body[first] == '{';
    }
    return json ? ReadJson(body) : ReadForm(body);
}

bool RequestFields::ReadForm(const std::string& body) {
    size_t start = 0;
    // The <= lets the last piece after the final & be read. Empty pieces from "&&" or a trailing &
    // are skipped. Example: "a=1&b" gives a as 1 and b as empty.
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        std::string pair = body.substr(start, end - start);
        if (!pair.empty()) {
            size_t equals = pair.find('=');
            std::string name = FormDecode(pair.substr(0, equals));
            std::string value = equals == std::string::npos ? "" : FormDecode(pair.substr(equals + 1));
            values_.emplace(std::move(name), std::move(value));
        }
        start = end + 1;
    }
    return true;
}

bool RequestFields::ReadJson(const std::string& body) {
    bool ok = false;
    util::Json root = util::ParseJson(body, ok);
    // Anything but a JSON object is refused. Members that are not strings are dropped, so a
    // numeric field reads as missing.
    if (!ok || root.kind != util::Json::Object) return false;
    for (const auto& [name, value] : root.members) {
        if (value.kind == util::Json::String) values_.emplace(name, value.text);
    }
    return true;
}

const std::string& RequestFields::Get(const std::string& name) const {
    // A missing field reads as empty text, the same as one sent empty. The static lets the
    // returned reference outlive the call.
    static const std::string kEmpty;
    auto found = values_.find(name);
    return found == values_.end() ? kEmpty : found->second;
}

}  // namespace signin
