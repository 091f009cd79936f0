// Constant expressions: integers, floats, symbols, unary - + ~, the binary operators
// * / % + - << >> & ^ | with C precedence, parentheses, and float(x) / int(x).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/asm/Lexer.h"

namespace p32asm {

struct Value {
    bool isFloat = false;
    int64_t integer = 0;
    double real = 0;

    static Value Int(int64_t v) { return Value{false, v, 0}; }
    static Value Float(double v) { return Value{true, 0, v}; }
};

struct Expr {
    enum class Kind { Integer, Float, Symbol, Unary, Binary, Function } kind = Kind::Integer;
    int64_t integer = 0;
    double real = 0;
    std::string name;  // symbol (already scoped for local labels), operator or function
    std::shared_ptr<const Expr> left, right;
};
using ExprPtr = std::shared_ptr<const Expr>;

// Reads an expression from tokens[pos...]; advances pos. `scope` qualifies local names that
// start with '.'. False with `error` when no well-formed expression starts there.
bool ParseExpression(const std::vector<Token>& tokens, size_t& pos, const std::string& scope, ExprPtr& out,
                     std::string& error);

// Looks up a symbol's value; false with `error` when it has none (yet).
using SymbolLookup = std::function<bool(const std::string& name, Value& out, std::string& error)>;

bool Evaluate(const Expr& expr, const SymbolLookup& lookup, Value& out, std::string& error);

// The 32-bit word a value is stored as: integers must lie in -2^31 .. 2^32-1, floats are
// stored as single-precision bits.
bool ToWord(const Value& value, uint32_t& out, std::string& error);

// Qualifies a local name (".loop") with the label scope it was written in.
std::string ScopedName(const std::string& name, const std::string& scope);

}  // namespace p32asm
