/*
 * Helpers behind HttpRequest and HttpResponse. Headers are looked up by name with ASCII case
 * ignored, query parameters are read straight from the raw query text with percent-decoding, and
 * the two answer builders set the body together with its content type.
 */
#include "server/common/HttpMessage.h"

namespace server {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A '%' is decoded only when two hex digits follow it: "a%41+b" gives "aA b", while "%4" or "%zz"
// are kept as written.
std::string PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

// Only ASCII letters are folded; every other byte must match exactly.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

const std::string* HttpRequest::Header(std::string_view name) const {
    // The scan is linear in arrival order, so a repeated header gives its first value.
    for (const auto& [key, value] : headers)
        if (SameName(key, name)) return &value;
    return nullptr;
}

// Keys are decoded before comparing, so "a%62=1" matches "ab". The first match wins, and a key
// without "=" gives an empty value, the same as an absent one.
std::string HttpRequest::QueryValue(std::string_view name) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        size_t end = rest.find('&');
        std::string_view pair = rest.substr(0, end);
        size_t equals = pair.find('=');
        std::string_view key = pair.substr(0, equals);
        if (PercentDecode(key) == name)
            return equals == std::string_view::npos ? "" : PercentDecode(pair.substr(equals + 1));
        if (end == std::string_view::npos) break;
        rest = rest.substr(end + 1);
    }
    return "";
}

HttpResponse HttpResponse::Json(int status, std::string body) {
    HttpResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "application/json");
    response.body = std::move(body);
    return response;
}

HttpResponse HttpResponse::Text(int status, std::string body) {
    HttpResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    response.body = std::move(body);
    return response;
}

}  // namespace server
