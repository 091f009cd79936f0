/*
 * Breaks one line of assembly into tokens, scanning left to right and picking each token's kind
 * from its first character. ReadQuoted reads quoted text and resolves escapes; for a character
 * literal, SingleCharacter then turns the bytes into an integer code point. ReadNumber handles 0x
 * and 0b prefixes, '_' separators within prefixed numbers, and decimal integers or floats. Every
 * successful call leaves an End token last, which the expression parser relies on to stop without
 * bounds checks.
 */
#include "tools/asm/Lexer.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace p32asm {

namespace {

// '.' may start a name, so '.loop' or '.org' reads as one identifier; because '.' may also
// continue a name, 'a.b' is a single identifier too.
bool IsIdentifierStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '.';
}
bool IsIdentifierChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
}

// Binary numbers use this too, and reject digits of 2 and above afterwards.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a quoted literal starting at line[i] (the quote); resolves escapes.
bool ReadQuoted(const std::string& line, size_t& i, std::string& out, std::string& error) {
    // On entry line[i] is the opening quote; on success i ends just past the closing one. The
    // other kind of quote needs no escape inside, so a single quote within a double-quoted string
    // is taken literally.
    char quote = line[i++];
    while (i < line.size() && line[i] != quote) {
        char c = line[i++];
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the last character ends the loop and is reported below as an unclosed
        // literal.
        if (i >= line.size()) break;
        char e = line[i++];
        switch (e) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '0':
                out += '\0';
                break;
            case '\\':
                out += '\\';
                break;
            case '"':
                out += '"';
                break;
            case '\'':
                out += '\'';
                break;
            case 'x': {
                // \x needs exactly two hex digits and yields one byte: \x41 gives byte 0x41, while
                // \x4 followed by a non-digit is an error.
                int high = i < line.size() ? HexDigit(line[i]) : -1;
                int low = i + 1 < line.size() ? HexDigit(line[i + 1]) : -1;
                if (high < 0 || low < 0) {
                    error = "expected two hex digits after \\x";
                    return false;
                }
                out += static_cast<char>(high * 16 + low);
                i += 2;
                break;
            }
            default:
                error = std::string("unknown escape \\") + e;
                return false;
        }
    }
    if (i >= line.size()) {
        error = quote == '"' ? "missing closing '\"'" : "missing closing \"'\"";
        return false;
    }
    ++i;
    return true;
}

// Decodes the first UTF-8 character of a character literal; false unless it is exactly one.
bool SingleCharacter(const std::string& bytes, int64_t& code) {
    // The lead byte's high bits give the length: 0xxxxxxx is 1 byte, 110xxxxx is 2, 1110xxxx is 3
    // and 11110xxx is 4. Anything else is refused, and so is a byte count differing from that
    // length, so 'ab' fails. Each following byte must be 10xxxxxx and adds its low 6 bits: 0xC3
    // 0xA9 gives (0x03 << 6) | 0x29 = 0xE9.
    if (bytes.empty()) return false;
    auto b0 = static_cast<unsigned char>(bytes[0]);
    size_t length = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
    if (length == 0 || length != bytes.size()) return false;
    code = length == 1 ? b0 : length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (size_t k = 1; k < length; ++k) {
        auto b = static_cast<unsigned char>(bytes[k]);
        if ((b >> 6) != 2) return false;
        code = code << 6 | (b & 0x3F);
    }
    return true;
}

// Called with line[i] a digit; leaves i after the number and sets token.text to its spelling.
bool ReadNumber(const std::string& line, size_t& i, Token& token, std::string& error) {
    size_t start = i;
    int base = 10;
    if (line[i] == '0' && i + 1 < line.size() && (line[i + 1] == 'x' || line[i + 1] == 'X')) base = 16;
    if (line[i] == '0' && i + 1 < line.size() && (line[i + 1] == 'b' || line[i + 1] == 'B')) base = 2;
    if (base != 10) {
        i += 2;
        uint64_t value = 0;
        size_t digits = 0;
        while (i < line.size()) {
            int d = HexDigit(line[i]);
            if (line[i] == '_') {
                ++i;
                continue;
            }
            if (d < 0 || d >= base) break;
            // Comparing against UINT64_MAX >> 4 before multiplying keeps value * base within 64
            // bits for both bases.
            if (value > (UINT64_MAX >> 4)) {
                error = "number " + line.substr(start, i - start) + "... is too large";
                return false;
            }
            value = value * base + d;
            ++digits;
            ++i;
        }
        // A prefix with no digits ('0x') or digits running into name characters ('0x1g', '0b12')
        // is refused.
        if (digits == 0 || (i < line.size() && IsIdentifierChar(line[i]))) {
            error = "malformed number '" + line.substr(start, i - start + 1) + "'";
            return false;
        }
        // The result must fit a signed 64-bit integer, so 0xFFFFFFFFFFFFFFFF is refused while
        // 0x7FFFFFFFFFFFFFFF is accepted.
        if (value > static_cast<uint64_t>(INT64_MAX)) {
            error = "number " + line.substr(start, i - start) + " is too large";
            return false;
        }
        token.kind = TokenKind::Integer;
        token.integer = static_cast<int64_t>(value);
        token.text = line.substr(start, i - start);
        return true;
    }
    bool isFloat = false;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
    // '.' makes a float only when a digit follows it. '1.5' is a float, while '1.' and '1.x' fail
    // below because '.' counts as a name character.
    if (i + 1 < line.size() && line[i] == '.' && std::isdigit(static_cast<unsigned char>(line[i + 1]))) {
        isFloat = true;
        ++i;
        while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
    }
    // An exponent counts only if digits follow the optional sign. '1e3' and '2E-1' are floats, but
    // in '1e' the 'e' is left over and triggers the malformed-number error.
    if (i < line.size() && (line[i] == 'e' || line[i] == 'E')) {
        size_t j = i + 1;
        if (j < line.size() && (line[j] == '+' || line[j] == '-')) ++j;
        if (j < line.size() && std::isdigit(static_cast<unsigned char>(line[j]))) {
            isFloat = true;
            i = j;
            while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
        }
    }
    token.text = line.substr(start, i - start);
    if (i < line.size() && IsIdentifierChar(line[i])) {
        error = "malformed number '" + token.text + line[i] + "'";
        return false;
    }
    // errno is cleared so that ERANGE can only come from this strtoll; for example,
    // 9223372036854775808 is reported as too large.
    errno = 0;
    if (isFloat) {
        token.kind = TokenKind::Float;
        token.real = std::strtod(token.text.c_str(), nullptr);
        return true;
    }
    token.kind = TokenKind::Integer;
    token.integer = std::strtoll(token.text.c_str(), nullptr, 10);
    if (errno == ERANGE) {
        error = "number " + token.text + " is too large";
        return false;
    }
    return true;
}

}  // namespace

// Clears tokens first, so a failed call leaves only the tokens read before the error. A ';' met
// between tokens ends the line; one inside quotes is consumed by ReadQuoted and never reaches this
// check.
bool TokenizeLine(const std::string& line, std::vector<Token>& tokens, std::string& error) {
    tokens.clear();
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ';') break;
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        Token token;
        if (IsIdentifierStart(c)) {
            size_t start = i;
            while (i < line.size() && IsIdentifierChar(line[i])) ++i;
            token.kind = TokenKind::Identifier;
            token.text = line.substr(start, i - start);
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            if (!ReadNumber(line, i, token, error)) return false;
        } else if (c == '"') {
            size_t start = i;
            if (!ReadQuoted(line, i, token.bytes, error)) return false;
            token.kind = TokenKind::String;
            token.text = line.substr(start, i - start);
        } else if (c == '\'') {
            size_t start = i;
            std::string bytes;
            if (!ReadQuoted(line, i, bytes, error)) return false;
            token.text = line.substr(start, i - start);
            if (!SingleCharacter(bytes, token.integer)) {
                error = "a character literal holds exactly one character: " + token.text;
                return false;
            }
            // A character literal becomes an ordinary Integer token, so 'A' can appear anywhere a
            // number can.
            token.kind = TokenKind::Integer;
        } else if ((c == '<' || c == '>') && i + 1 < line.size() && line[i + 1] == c) {
            token.kind = TokenKind::Punct;
            token.text = line.substr(i, 2);
            i += 2;
        } else if (std::string("+-*/%&|^~()[],:=").find(c) != std::string::npos) {
            token.kind = TokenKind::Punct;
            token.text = std::string(1, c);
            ++i;
        } else {
            error = std::string("unexpected character '") + c + "'";
            return false;
        }
        tokens.push_back(std::move(token));
    }
    // The default Token has kind End, so this sentinel is appended even to an empty or
    // comment-only line.
    tokens.push_back(Token{});
    return true;
}

std::string Describe(const Token& token) {
    if (token.kind == TokenKind::End) return "the end of the line";
    return "'" + token.text + "'";
}

}  // namespace p32asm
