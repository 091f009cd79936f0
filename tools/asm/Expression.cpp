/*
 * Turns a token run into an expression tree and then computes the tree's value. ParseExpression
 * wraps a Parser that uses precedence climbing: Binary calls Primary for each operand. The Parser
 * shares the caller's position, so parsing resumes just after the expression, and it relies on the
 * lexer's trailing End token to stop. Evaluate walks the tree recursively and resolves symbols
 * through the caller's lookup. Integer results wrap at 64 bits and mixed operands become doubles;
 * ToWord then narrows a value to the stored 32-bit word.
 */
#include "tools/asm/Expression.h"

#include <bit>
#include <cmath>
#include <limits>

namespace p32asm {

namespace {

// Holds references only: pos is the caller's index and is advanced in place, and error is the
// caller's string, so a Parser must not outlive the call that builds it.
struct Parser {
    const std::vector<Token>& tokens;
    size_t& pos;
    const std::string& scope;
    std::string& error;

    // Indexing tokens[pos] stays in range because every token list ends with an End token and no
    // step advances past it.
    bool Is(const char* punct) const {
        return tokens[pos].kind == TokenKind::Punct && tokens[pos].text == punct;
    }

    // Reads one operand: a literal, a symbol, float(...) or int(...), a parenthesised expression,
    // or a unary operator applied to another Primary. Because unary operators take only a Primary,
    // -2*3 parses as (-2)*3.
    bool Primary(ExprPtr& out) {
        const Token& t = tokens[pos];
        auto node = std::make_shared<Expr>();
        if (t.kind == TokenKind::Integer) {
            node->kind = Expr::Kind::Integer;
            node->integer = t.integer;
            ++pos;
        } else if (t.kind == TokenKind::Float) {
            node->kind = Expr::Kind::Float;
            node->real = t.real;
            ++pos;
        } else if (t.kind == TokenKind::Identifier) {
            ++pos;
            // float and int are functions only when '(' follows; otherwise they are ordinary
            // symbol names. The argument is a full expression, so float(1+2) is accepted.
            if ((t.text == "float" || t.text == "int") && Is("(")) {
                ++pos;
                node->kind = Expr::Kind::Function;
                node->name = t.text;
                if (!Binary(0, node->left)) return false;
                if (!Is(")")) {
                    error = "expected ')' after " + t.text + "(...";
                    return false;
                }
                ++pos;
            } else {
                node->kind = Expr::Kind::Symbol;
                // Local names are qualified at parse time, so the tree records the scope the
                // expression was written in.
                node->name = ScopedName(t.text, scope);
            }
        } else if (Is("(")) {
            ++pos;
            if (!Binary(0, out)) return false;
            if (!Is(")")) {
                error = "expected ')' but found " + Describe(tokens[pos]);
                return false;
            }
            ++pos;
            return true;
        } else if (Is("-") || Is("+") || Is("~")) {
            node->kind = Expr::Kind::Unary;
            node->name = t.text;
            ++pos;
            if (!Primary(node->left)) return false;
        } else {
            error = "expected a value but found " + Describe(t);
            return false;
        }
        out = node;
        return true;
    }

    // Anything that is not a binary operator returns -1, including the End token, and that stops
    // Binary's loop. Higher numbers bind tighter.
    static int Precedence(const Token& t) {
        if (t.kind != TokenKind::Punct) return -1;
        const std::string& op = t.text;
        if (op == "|") return 1;
        if (op == "^") return 2;
        if (op == "&") return 3;
        if (op == "<<" || op == ">>") return 4;
        if (op == "+" || op == "-") return 5;
        if (op == "*" || op == "/" || op == "%") return 6;
        return -1;
    }

    // Precedence climbing; every binary operator is left-associative.
    bool Binary(int minimum, ExprPtr& out) {
        if (!Primary(out)) return false;
        for (;;) {
            int p = Precedence(tokens[pos]);
            // Stops at a non-operator or at an operator that binds looser than this call allows,
            // leaving pos on it for the caller.
            if (p < 0 || p < minimum) return true;
            auto node = std::make_shared<Expr>();
            node->kind = Expr::Kind::Binary;
            node->name = tokens[pos].text;
            ++pos;
            node->left = out;
            // The right side is parsed with minimum p+1, so an operator of the same level ends it
            // and this loop picks it up. For 1-2-3, the right side of the first '-' is just 2, out
            // becomes (1-2), and the next pass builds ((1-2)-3).
            if (!Binary(p + 1, node->right)) return false;
            out = node;
        }
    }
};

// Widens an integer for mixed arithmetic; integers beyond 2^53 in magnitude may lose low bits.
double AsReal(const Value& v) {
    return v.isFloat ? v.real : static_cast<double>(v.integer);
}

// Integer arithmetic is 64-bit with wrap-around, so only the final store range-checks.
int64_t Wrap(uint64_t v) {
    // Callers do the arithmetic on uint64_t, where overflow wraps by definition, and only then
    // convert back: INT64_MAX + 1 becomes INT64_MIN.
    return static_cast<int64_t>(v);
}

}  // namespace

// Only names starting with '.' and longer than one character are prefixed, and only when a scope
// is set. For example, '.loop' in scope 'main' becomes 'main.loop', while '.', 'loop' and any name
// with an empty scope come back unchanged.
std::string ScopedName(const std::string& name, const std::string& scope) {
    if (name.size() > 1 && name[0] == '.' && !scope.empty()) return scope + name;
    return name;
}

bool ParseExpression(const std::vector<Token>& tokens, size_t& pos, const std::string& scope, ExprPtr& out,
                     std::string& error) {
    Parser parser{tokens, pos, scope, error};
    // Minimum 0 accepts every operator. On failure, pos may already have moved past part of the
    // input.
    return parser.Binary(0, out);
}

// The first failing node sets error and stops the recursion. Leaf, unary and function nodes return
// from the switch; binary nodes fall through to the shared code below.
bool Evaluate(const Expr& expr, const SymbolLookup& lookup, Value& out, std::string& error) {
    switch (expr.kind) {
        case Expr::Kind::Integer:
            out = Value::Int(expr.integer);
            return true;
        case Expr::Kind::Float:
            out = Value::Float(expr.real);
            return true;
        case Expr::Kind::Symbol:
            return lookup(expr.name, out, error);
        case Expr::Kind::Function: {
            Value v;
            if (!Evaluate(*expr.left, lookup, v, error)) return false;
            if (expr.name == "float") {
                out = Value::Float(AsReal(v));
            } else if (!v.isFloat) {
                out = v;
            } else if (!std::isfinite(v.real) || std::fabs(v.real) >= 9.2e18) {
                error = "int() of a value out of range";
                return false;
            } else {
                out = Value::Int(static_cast<int64_t>(std::trunc(v.real)));
            }
            return true;
        }
        case Expr::Kind::Unary: {
            Value v;
            if (!Evaluate(*expr.left, lookup, v, error)) return false;
            if (expr.name == "+") {
                out = v;
            } else if (expr.name == "-") {
                // Integer negation goes through unsigned subtraction, so -INT64_MIN wraps to
                // INT64_MIN.
                out = v.isFloat ? Value::Float(-v.real)
                                : Value::Int(Wrap(0 - static_cast<uint64_t>(v.integer)));
            } else {
                if (v.isFloat) {
                    error = "'~' needs an integer, not a float";
                    return false;
                }
                out = Value::Int(~v.integer);
            }
            return true;
        }
        case Expr::Kind::Binary:
            break;
    }
    Value a, b;
    if (!Evaluate(*expr.left, lookup, a, error) || !Evaluate(*expr.right, lookup, b, error)) return false;
    const std::string& op = expr.name;
    // % is grouped with the bitwise operators so that a float remainder is refused.
    bool bitwise = op == "&" || op == "|" || op == "^" || op == "<<" || op == ">>" || op == "%";
    // Any float operand makes the whole operation double arithmetic: 1 + 0.5 gives the float 1.5.
    if (a.isFloat || b.isFloat) {
        if (bitwise) {
            error = "'" + op + "' needs integers, not floats";
            return false;
        }
        double x = AsReal(a), y = AsReal(b);
        if (op == "+") out = Value::Float(x + y);
        if (op == "-") out = Value::Float(x - y);
        if (op == "*") out = Value::Float(x * y);
        if (op == "/") {
            if (y == 0) {
                error = "division by zero";
                return false;
            }
            out = Value::Float(x / y);
        }
        return true;
    }
    // Operands are reinterpreted as unsigned so that + - * wrap instead of overflowing a signed
    // type.
    auto x = static_cast<uint64_t>(a.integer), y = static_cast<uint64_t>(b.integer);
    if (op == "+") out = Value::Int(Wrap(x + y));
    if (op == "-") out = Value::Int(Wrap(x - y));
    if (op == "*") out = Value::Int(Wrap(x * y));
    if (op == "&") out = Value::Int(Wrap(x & y));
    if (op == "|") out = Value::Int(Wrap(x | y));
    if (op == "^") out = Value::Int(Wrap(x ^ y));
    if (op == "<<" || op == ">>") {
        // Shifting a 64-bit value by a count outside 0..63 is undefined, so such counts are
        // refused.
        if (b.integer < 0 || b.integer > 63) {
            error = "shift count " + std::to_string(b.integer) + " is outside 0 to 63";
            return false;
        }
        // << wraps through the unsigned value; >> shifts the signed value, so the sign is kept: -8
        // >> 1 is -4.
        out = Value::Int(op == "<<" ? Wrap(x << b.integer) : a.integer >> b.integer);
    }
    if (op == "/" || op == "%") {
        if (b.integer == 0) {
            error = "division by zero";
            return false;
        }
        // INT64_MIN / -1 would overflow, so it gets its wrapped result directly, with remainder 0.
        if (a.integer == INT64_MIN && b.integer == -1) {
            out = Value::Int(op == "/" ? INT64_MIN : 0);
        } else {
            // Built-in / and % truncate toward zero: -7 / 2 is -3 and -7 % 2 is -1.
            out = Value::Int(op == "/" ? a.integer / b.integer : a.integer % b.integer);
        }
    }
    return true;
}

// A float is rounded to single precision and its bits become the word. Finite values beyond
// float's largest are refused, while infinities and NaN pass through as their float forms.
bool ToWord(const Value& value, uint32_t& out, std::string& error) {
    if (value.isFloat) {
        if (std::isfinite(value.real) && std::fabs(value.real) > std::numeric_limits<float>::max()) {
            error = "float value out of range";
            return false;
        }
        out = std::bit_cast<uint32_t>(static_cast<float>(value.real));
        return true;
    }
    // The range lets one word be written as either signed or unsigned: -1 and 0xFFFFFFFF both
    // store as 0xFFFFFFFF.
    if (value.integer < INT32_MIN || value.integer > static_cast<int64_t>(UINT32_MAX)) {
        error = "value " + std::to_string(value.integer) + " does not fit in 32 bits";
        return false;
    }
    out = static_cast<uint32_t>(value.integer);
    return true;
}

}  // namespace p32asm
