// Splits one source line into tokens; a ';' outside quotes starts a comment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace p32asm {

enum class TokenKind { Identifier, Integer, Float, String, Punct, End };

struct Token {
    TokenKind kind = TokenKind::End;
    std::string text;     // identifier, punctuation ("<<", ">>" or one character), or the raw literal
    int64_t integer = 0;  // Integer (character literals too)
    double real = 0;      // Float
    std::string bytes;    // String, escapes resolved (UTF-8)
};

// Fills `tokens` (always ending with an End token); false with `error` on a malformed literal
// or a character that belongs to no token.
bool TokenizeLine(const std::string& line, std::vector<Token>& tokens, std::string& error);

// How a token reads in a message: 'name', "text", or "the end of the line".
std::string Describe(const Token& token);

}  // namespace p32asm
