/*
 * Assembles source text into program words in three passes that share one statement list and one
 * symbol table. The reading pass tokenizes each line and follows includes recursively. It turns
 * labels, instructions and directives into Statement records and constants into Symbol entries,
 * leaving their expressions unevaluated. The placing pass walks the statements to give each label
 * its address and to size .org gaps, and Lookup works out constants lazily along the way. The
 * emitting pass evaluates the remaining expressions and encodes the words, whose counts must match
 * what placing added up. Each pass runs only if the passes before it reported no error, and errors
 * are collected as text instead of stopping at the first one.
 */
#include "tools/asm/Assembler.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "tools/asm/Expression.h"
#include "tools/asm/Isa.h"
#include "tools/asm/Lexer.h"

namespace p32asm {

namespace {

// The root file counts as the first entry of the include stack, so an include is refused once the
// stack already holds more than 32 names.
constexpr int MaxIncludeDepth = 32;
// Fail silently drops messages past this count, and reading and emitting both stop once it is
// reached.
constexpr size_t MaxErrors = 50;

struct Location {
    std::string file;
    int line = 0;
    // For example, {"main.s", 12} gives "main.s:12", the prefix of every error message.
    std::string Text() const { return file + ":" + std::to_string(line); }
};

// Only one of the two members is used: Size and Emit treat a non-null expr as one word and
// otherwise take the literal's words.
struct DataItem {
    ExprPtr expr;                   // a value ...
    std::vector<uint32_t> literal;  // ... or the characters of a string
};

// Holds a single line's result as one record with fields for every kind. Each kind reads only its
// own fields, and expressions stay unevaluated until placing and emitting.
struct Statement {
    enum class Kind { Label, Instruction, Data, Org, Space } kind = Kind::Label;
    Location where;
    std::string label;
    // Instruction
    uint32_t opcode = 0, a = 0, b = 0, mode = 0;
    ExprPtr port, immediate;
    bool floatImmediate = false;
    // Data
    std::vector<DataItem> items;
    bool asFloat = false;
    // Org (value) and Space (value = count, fill)
    ExprPtr value, fill;
    // Set only by PlaceStatements, and only for an .org that comes after the first emitted word.
    // Emit then writes this many zeros.
    uint64_t padding = 0;  // zero words an .org inserts, known once labels are placed

    // The word count that placing adds to the address. It must equal what Emit writes: an
    // instruction with an immediate takes 2 words (the encoded word plus the value), and .word 1,
    // "ab" takes 1 + 2 = 3. .org and .space return 0 here because placing sizes them on its own.
    uint64_t Size() const {
        if (kind == Kind::Instruction) return immediate ? 2 : 1;
        if (kind != Kind::Data) return 0;
        uint64_t size = 0;
        for (const DataItem& item : items) size += item.expr ? 1 : item.literal.size();
        return size;
    }
};

// Labels are known only after placing assigns their addresses, constants once Lookup first
// evaluates them, and builtins from the start.
struct Symbol {
    enum class Kind { Builtin, Label, Constant } kind = Kind::Builtin;
    Location where;
    ExprPtr expr;
    bool known = false;       // value is final
    bool evaluating = false;  // guards against a constant defined through itself
    Value value;
};

// Formats in uppercase hexadecimal, so 255 gives "0xFF".
std::string Hex(uint64_t v) {
    std::ostringstream out;
    out << "0x" << std::hex << std::uppercase << v;
    return out.str();
}

// Decodes UTF-8 into one word per character, the console's text convention.
bool DecodeUtf8(const std::string& bytes, std::vector<uint32_t>& out) {
    // Example: "é" is the bytes 0xC3 0xA9. 0xC3 >> 5 is 6, so the length is 2 and the lead byte
    // gives 0xC3 & 0x1F = 3. The continuation byte passes the (b >> 6) == 2 check, and 3 << 6 |
    // 0x29 = 0xE9.
    for (size_t i = 0; i < bytes.size();) {
        auto b0 = static_cast<unsigned char>(bytes[i]);
        size_t length = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
        // Fails on a byte that cannot start a sequence and on a sequence cut off by the end of the
        // string.
        if (length == 0 || i + length > bytes.size()) return false;
        uint32_t code = length == 1   ? b0
                        : length == 2 ? (b0 & 0x1F)
                        : length == 3 ? (b0 & 0x0F)
                                      : (b0 & 0x07);
        for (size_t k = 1; k < length; ++k) {
            auto b = static_cast<unsigned char>(bytes[i + k]);
            if ((b >> 6) != 2) return false;
            code = code << 6 | (b & 0x3F);
        }
        out.push_back(code);
        i += length;
    }
    return true;
}

// A register name: R0 to R15 (any case) or SP for R15. -1 when the token is none; -2 when it
// looks like a register that does not exist (R16).
int RegisterNumber(const Token& t) {
    // Examples: "r7" gives 7, "sp" gives 15, "R16" gives -2, "R100" gives -2 because it has more
    // than two digits, "Rx" gives -1 and a bare "R" gives -1.
    if (t.kind != TokenKind::Identifier) return -1;
    const std::string& s = t.text;
    if (s.size() == 2 && (s[0] == 's' || s[0] == 'S') && (s[1] == 'p' || s[1] == 'P')) return 15;
    if (s.size() < 2 || (s[0] != 'r' && s[0] != 'R')) return -1;
    if (!std::all_of(s.begin() + 1, s.end(), [](char c) { return c >= '0' && c <= '9'; })) return -1;
    // Checking the length before stoi keeps a long run of digits from overflowing the conversion.
    if (s.size() > 3) return -2;
    int n = std::stoi(s.substr(1));
    return n <= 15 ? n : -2;
}

class Assembler {
public:
    // Defines are written after the predefined names, so a define with the same name replaces that
    // value. Both stay of kind Builtin, so a later .const or label with that name is refused.
    Assembler(const IncludeResolver& resolver, const Options& options)
        : resolver_(resolver), options_(options) {
        for (const PredefinedName& p : PredefinedNames()) {
            Symbol& s = symbols_[p.name];
            s.known = true;
            s.value = Value::Int(p.value);
        }
        for (const auto& [name, value] : options.defines) {
            Symbol& s = symbols_[name];
            s.known = true;
            s.value = Value::Int(value);
        }
    }

    // Placing needs every statement and symbol in place, and emitting needs the label addresses,
    // so each step runs only when errors_ is still empty. Words and labels are returned only for a
    // successful run.
    Result Run(const std::string& name, const std::string& text) {
        std::vector<std::string> includeStack{name};
        ReadSource(name, text, includeStack);
        if (errors_.empty()) PlaceStatements();
        if (errors_.empty()) Emit();
        Result result;
        result.errors = errors_;
        result.ok = errors_.empty();
        if (result.ok) {
            result.origin = origin_;
            result.words = std::move(words_);
            for (const auto& [symbolName, symbol] : symbols_)
                if (symbol.kind == Symbol::Kind::Label) result.labels[symbolName] = symbol.value.integer;
        }
        return result;
    }

private:
    const IncludeResolver& resolver_;
    const Options& options_;
    std::vector<Statement> statements_;
    std::map<std::string, Symbol> symbols_;
    std::vector<std::string> errors_;
    // Set by each global label and read when a local label is defined and when expressions are
    // parsed, so ".loop" after "main:" becomes "main.loop".
    std::string scope_;  // the last global label, for local ones
    uint32_t origin_ = 0;
    std::vector<uint32_t> words_;

    // ---- reporting -------------------------------------------------------------------------

    void Fail(const Location& where, const std::string& message) {
        // Messages past MaxErrors are dropped. Callers rely on TooManyErrors to stop work instead.
        if (errors_.size() < MaxErrors) errors_.push_back(where.Text() + ": " + message);
    }
    bool TooManyErrors() const { return errors_.size() >= MaxErrors; }

    // ---- phase 1: read every line (following includes) into statements ------------------

    void ReadSource(const std::string& name, const std::string& text,
                    std::vector<std::string>& includeStack) {
        std::istringstream in(text);
        std::string line;
        Location where{name, 0};
        while (std::getline(in, line) && !TooManyErrors()) {
            ++where.line;
            // Removes the carriage return that CRLF line endings leave after getline.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::vector<Token> tokens;
            std::string error;
            // A line that fails to tokenize is reported and skipped, and reading goes on with the
            // next line so that more errors can be collected.
            if (!TokenizeLine(line, tokens, error)) {
                Fail(where, error);
                continue;
            }
            ReadLine(tokens, where, includeStack);
        }
    }

    void ReadLine(const std::vector<Token>& t, const Location& where,
                  std::vector<std::string>& includeStack) {
        size_t pos = 0;
        // Reads every leading "name:" pair, so one line can hold several labels before its
        // instruction. The check reads t[pos + 1], so the token list must end in an End token,
        // which stops every scan in this class.
        while (t[pos].kind == TokenKind::Identifier && t[pos + 1].kind == TokenKind::Punct &&
               t[pos + 1].text == ":") {
            if (!DefineLabel(t[pos].text, where)) return;
            pos += 2;
        }
        const Token& head = t[pos];
        if (head.kind == TokenKind::End) return;
        if (head.kind != TokenKind::Identifier) {
            Fail(where, "expected an instruction, a directive or a label but found " + Describe(head));
            return;
        }
        ++pos;
        // Names that start with a dot are directives here. A dotted name followed by ':' was
        // already taken as a local label by the loop above.
        if (head.text[0] == '.') {
            ReadDirective(head.text, t, pos, where, includeStack);
            return;
        }
        const InstructionInfo* info = FindInstruction(head.text);
        if (!info) {
            Fail(where, "unknown instruction '" + head.text + "'");
            return;
        }
        Statement s;
        s.kind = Statement::Kind::Instruction;
        s.where = where;
        s.opcode = info->Code;
        s.floatImmediate = info->Form == OperandForm::RegFloat;
        std::string error;
        // A statement is kept only when its operands parse and nothing follows them. Otherwise the
        // line adds no statement and a single error.
        if (ReadOperands(*info, t, pos, s, error) && ExpectEnd(t, pos, error))
            statements_.push_back(std::move(s));
        else
            Fail(where, error);
    }

    // Wraps the name in a token so that RegisterNumber can check it. Any result other than -1,
    // including a nonexistent register such as R16, makes the name unusable.
    bool CheckNewName(const std::string& name, const Location& where) {
        Token asToken;
        asToken.kind = TokenKind::Identifier;
        asToken.text = name;
        if (RegisterNumber(asToken) != -1) {
            Fail(where, "'" + name + "' is a register name");
            return false;
        }
        if (name == "float" || name == "int") {
            Fail(where, "'" + name + "' is a function name");
            return false;
        }
        auto it = symbols_.find(name);
        if (it == symbols_.end()) return true;
        if (it->second.kind == Symbol::Kind::Builtin)
            Fail(where, "'" + name + "' is a predefined name");
        else
            Fail(where, "'" + name + "' is already defined at " + it->second.where.Text());
        return false;
    }

    // A local label gets the current global label as prefix, and a global label becomes the new
    // scope. The Label statement marks where placing assigns the address.
    bool DefineLabel(const std::string& written, const Location& where) {
        std::string name = written;
        if (written[0] == '.') {
            if (scope_.empty()) {
                Fail(where, "local label '" + written + "' needs a label before it");
                return false;
            }
            name = scope_ + written;
        } else {
            scope_ = written;
        }
        if (!CheckNewName(name, where)) return false;
        Symbol& s = symbols_[name];
        s.kind = Symbol::Kind::Label;
        s.where = where;
        Statement st;
        st.kind = Statement::Kind::Label;
        st.where = where;
        st.label = name;
        statements_.push_back(std::move(st));
        return true;
    }

    bool ExpectEnd(const std::vector<Token>& t, size_t pos, std::string& error) {
        if (t[pos].kind == TokenKind::End) return true;
        error = "unexpected " + Describe(t[pos]) + " after the operands";
        return false;
    }

    static bool IsPunct(const Token& t, const char* text) {
        return t.kind == TokenKind::Punct && t.text == text;
    }

    // `after` names what came before the register in the "expected a register" message.
    bool Register(const std::vector<Token>& t, size_t& pos, uint32_t& out, const std::string& after,
                  std::string& error) {
        int n = RegisterNumber(t[pos]);
        if (n == -2) {
            error = "there is no register " + t[pos].text + " (R0 to R15)";
            return false;
        }
        if (n < 0) {
            error = "expected a register after " + after;
            return false;
        }
        out = static_cast<uint32_t>(n);
        ++pos;
        return true;
    }

    bool Comma(const std::vector<Token>& t, size_t& pos, std::string& error) {
        if (IsPunct(t[pos], ",")) {
            ++pos;
            return true;
        }
        // Reads the token before the comma, which always exists because a register or port has
        // just been read.
        error = "expected ',' after " + Describe(t[pos - 1]);
        return false;
    }

    bool Expression(const std::vector<Token>& t, size_t& pos, ExprPtr& out, std::string& error) {
        // Hands the parser the current scope_ so that local names in the expression resolve under
        // the global label in force on this line.
        return ParseExpression(t, pos, scope_, out, error);
    }

    // A register (into `reg`) or an expression (into `immediate`).
    bool ValueOperand(const std::vector<Token>& t, size_t& pos, uint32_t& reg, ExprPtr& immediate,
                      std::string& error) {
        int n = RegisterNumber(t[pos]);
        if (n == -2) {
            error = "there is no register " + t[pos].text + " (R0 to R15)";
            return false;
        }
        if (n >= 0) {
            reg = static_cast<uint32_t>(n);
            ++pos;
            return true;
        }
        if (t[pos].kind == TokenKind::End) {
            error = "expected a register or a value after " + Describe(t[pos - 1]);
            return false;
        }
        // Any token that is neither a register nor End is handed to the expression parser, which
        // reports its own errors.
        return Expression(t, pos, immediate, error);
    }

    // "[expr]", "[Rn]" or "[Rn + expr]" / "[Rn - expr]"; the opening bracket is at pos.
    bool MemoryOperand(const std::vector<Token>& t, size_t& pos, bool& hasRegister, uint32_t& reg,
                       ExprPtr& offset, std::string& error) {
        // Skips the '[' that the caller has already checked.
        ++pos;
        int n = RegisterNumber(t[pos]);
        if (n == -2) {
            error = "there is no register " + t[pos].text + " (R0 to R15)";
            return false;
        }
        hasRegister = n >= 0;
        if (hasRegister) {
            reg = static_cast<uint32_t>(n);
            ++pos;
            // The sign is read as a unary operator of the offset, so [R1 - 4 + 1] means R1 - 3.
            if (IsPunct(t[pos], "+") || IsPunct(t[pos], "-")) {
                // Without a sign the offset stays null, which MoveOperands reads as the plain [Rn]
                // form.
                if (!Expression(t, pos, offset, error)) return false;
            }
        } else if (!Expression(t, pos, offset, error)) {
            return false;
        }
        if (!IsPunct(t[pos], "]")) {
            error = "expected ']' but found " + Describe(t[pos]);
            return false;
        }
        ++pos;
        return true;
    }

    bool Port(const std::vector<Token>& t, size_t& pos, ExprPtr& out, std::string& error) {
        // Registers are refused, including nonexistent ones such as R16, because a port must be an
        // expression.
        if (t[pos].kind == TokenKind::End || RegisterNumber(t[pos]) != -1) {
            error = "expected a port after " + Describe(t[pos - 1]);
            return false;
        }
        return Expression(t, pos, out, error);
    }

    bool ReadOperands(const InstructionInfo& info, const std::vector<Token>& t, size_t& pos, Statement& s,
                      std::string& error) {
        const std::string mnemonic = "'" + std::string(info.Name) + "'";
        switch (info.Form) {
            case OperandForm::None:
                return true;
            case OperandForm::Reg:
                return Register(t, pos, s.a, mnemonic, error);
            case OperandForm::Target:
                if (t[pos].kind == TokenKind::End) {
                    error = "expected a register or an address after " + mnemonic;
                    return false;
                }
                return ValueOperand(t, pos, s.a, s.immediate, error);
            case OperandForm::RegValue:
            case OperandForm::RegFloat:
                return Register(t, pos, s.a, mnemonic, error) && Comma(t, pos, error) &&
                       ValueOperand(t, pos, s.b, s.immediate, error);
            case OperandForm::RegReg:
                return Register(t, pos, s.a, mnemonic, error) && Comma(t, pos, error) &&
                       Register(t, pos, s.b, "','", error);
            case OperandForm::LoadAddress:
                if (!Register(t, pos, s.a, mnemonic, error) || !Comma(t, pos, error) ||
                    !Register(t, pos, s.b, "','", error))
                    return false;
                // The optional offset after the second register goes into the immediate, so the
                // instruction takes a second word only when an offset is written.
                if (IsPunct(t[pos], "+") || IsPunct(t[pos], "-"))
                    return Expression(t, pos, s.immediate, error);
                return true;
            case OperandForm::PortIn:
                return Register(t, pos, s.a, mnemonic, error) && Comma(t, pos, error) &&
                       Port(t, pos, s.port, error);
            case OperandForm::PortOut:
                return Port(t, pos, s.port, error) && Comma(t, pos, error) &&
                       ValueOperand(t, pos, s.b, s.immediate, error);
            case OperandForm::Move:
                return MoveOperands(t, pos, s, error);
        }
        // Reached only for a form value that none of the cases handles.
        return false;
    }

    bool MoveOperands(const std::vector<Token>& t, size_t& pos, Statement& s, std::string& error) {
        bool hasRegister = false;
        // A leading '[' marks a store. Otherwise the first operand is the destination register of
        // a load or a plain move.
        if (IsPunct(t[pos], "[")) {
            // Stores: [imm] = B, [A] = B, [A + imm] = B.
            if (!MemoryOperand(t, pos, hasRegister, s.a, s.immediate, error)) return false;
            // The mode follows from which parts are present: with no register, [imm] is
            // StoreImmediate; with a register and an offset, StoreRegisterOffset; with a register
            // alone, StoreRegister.
            s.mode = !hasRegister  ? P32::MoveMode::StoreImmediate
                     : s.immediate ? P32::MoveMode::StoreRegisterOffset
                                   : P32::MoveMode::StoreRegister;
            return Comma(t, pos, error) && Register(t, pos, s.b, "','", error);
        }
        if (!Register(t, pos, s.a, "'Move'", error) || !Comma(t, pos, error)) return false;
        if (IsPunct(t[pos], "[")) {
            // Loads: A = [imm], A = [B], A = [B + imm].
            if (!MemoryOperand(t, pos, hasRegister, s.b, s.immediate, error)) return false;
            s.mode = !hasRegister  ? P32::MoveMode::LoadImmediate
                     : s.immediate ? P32::MoveMode::LoadRegisterOffset
                                   : P32::MoveMode::LoadRegister;
            return true;
        }
        if (!ValueOperand(t, pos, s.b, s.immediate, error)) return false;
        // Move R1, R2 gives Register mode and Move R1, 5 gives Immediate mode, which adds a second
        // word.
        s.mode = s.immediate ? P32::MoveMode::Immediate : P32::MoveMode::Register;
        return true;
    }

    void ReadDirective(const std::string& name, const std::vector<Token>& t, size_t pos,
                       const Location& where, std::vector<std::string>& includeStack) {
        std::string error;
        Statement s;
        s.where = where;
        if (name == ".org" || name == ".space") {
            s.kind = name == ".org" ? Statement::Kind::Org : Statement::Kind::Space;
            // `return Fail(...)` is allowed because both functions return void. It reports the
            // error and drops the statement.
            if (!Expression(t, pos, s.value, error)) return Fail(where, error);
            // The fill value is optional and is allowed only for .space. An .org followed by a
            // comma ends up at ExpectEnd and is reported there.
            if (s.kind == Statement::Kind::Space && IsPunct(t[pos], ",")) {
                ++pos;
                if (!Expression(t, pos, s.fill, error)) return Fail(where, error);
            }
        } else if (name == ".word" || name == ".float" || name == ".string") {
            s.kind = Statement::Kind::Data;
            s.asFloat = name == ".float";
            if (!DataItems(t, pos, s, name, error)) return Fail(where, error);
            // Adds a terminating zero word, so .string "ab" takes 3 words.
            if (name == ".string") s.items.push_back(DataItem{nullptr, {0}});
        } else if (name == ".const") {
            // Constants and includes create no statement of their own. A constant lives only in
            // the symbol table, and an include adds the included file's statements.
            return ReadConstant(t, pos, where);
        } else if (name == ".include") {
            return ReadInclude(t, pos, where, includeStack);
        } else {
            return Fail(where, "unknown directive '" + name + "'");
        }
        if (!ExpectEnd(t, pos, error)) return Fail(where, error);
        statements_.push_back(std::move(s));
    }

    bool DataItems(const std::vector<Token>& t, size_t& pos, Statement& s, const std::string& directive,
                   std::string& error) {
        for (;;) {
            DataItem item;
            // Strings are allowed in .word and .string. For .float a quoted token falls through to
            // the expression parser.
            if (t[pos].kind == TokenKind::String && !s.asFloat) {
                if (!DecodeUtf8(t[pos].bytes, item.literal)) {
                    error = "string " + t[pos].text + " is not valid UTF-8";
                    return false;
                }
                ++pos;
            } else if (directive == ".string") {
                error = "expected a string after '.string'";
                return false;
            } else if (t[pos].kind == TokenKind::End) {
                error = "expected a value after " + Describe(t[pos - 1]);
                return false;
            } else if (!Expression(t, pos, item.expr, error)) {
                return false;
            }
            s.items.push_back(std::move(item));
            // .string takes exactly one string. The other two directives go on for as long as
            // commas follow.
            if (directive == ".string" || !IsPunct(t[pos], ",")) return true;
            ++pos;
        }
    }

    void ReadConstant(const std::vector<Token>& t, size_t pos, const Location& where) {
        // A name starting with a dot is refused because dotted names are local labels or
        // directives.
        if (t[pos].kind != TokenKind::Identifier || t[pos].text[0] == '.') {
            return Fail(where, "expected a name after '.const'");
        }
        std::string name = t[pos++].text;
        if (!IsPunct(t[pos], "=")) return Fail(where, "expected '=' after '" + name + "'");
        ++pos;
        ExprPtr expr;
        std::string error;
        // Syntax errors are reported before the name is checked. The expression is stored
        // unevaluated, so it may use names defined later in the source.
        if (!Expression(t, pos, expr, error) || !ExpectEnd(t, pos, error)) return Fail(where, error);
        if (!CheckNewName(name, where)) return;
        Symbol& s = symbols_[name];
        s.kind = Symbol::Kind::Constant;
        s.where = where;
        s.expr = expr;
    }

    void ReadInclude(const std::vector<Token>& t, size_t pos, const Location& where,
                     std::vector<std::string>& includeStack) {
        if (t[pos].kind != TokenKind::String)
            return Fail(where, "expected a file name in quotes after '.include'");
        std::string requested = t[pos++].bytes;
        std::string error;
        if (!ExpectEnd(t, pos, error)) return Fail(where, error);
        // The stack holds the root file plus every open include.
        if (static_cast<int>(includeStack.size()) > MaxIncludeDepth)
            return Fail(where, "includes are nested too deeply");
        std::string resolved, text;
        // Uses the resolver's own message when it gave one, and otherwise a generic one.
        if (!resolver_ || !resolver_(where.file, requested, resolved, text, error))
            return Fail(where, error.empty() ? "cannot include '" + requested + "'" : error);
        // Cycles are found by comparing the resolved names exactly, so a file reached under two
        // different spellings is not detected as the same file.
        if (std::find(includeStack.begin(), includeStack.end(), resolved) != includeStack.end())
            return Fail(where, "'" + resolved + "' includes itself");
        includeStack.push_back(resolved);
        // Errors in the included text carry the resolved name and its own line numbers. The scope_
        // set by labels in that file stays in force after it returns.
        ReadSource(resolved, text, includeStack);
        includeStack.pop_back();
    }

    // ---- phase 2: give every label its address ----------------------------------------------

    bool Lookup(const std::string& name, Value& out, std::string& error) {
        // Called from expression evaluation, for labels and constants alike.
        auto it = symbols_.find(name);
        if (it == symbols_.end()) {
            error = "undefined name '" + name + "'";
            return false;
        }
        Symbol& s = it->second;
        if (s.known) {
            out = s.value;
            return true;
        }
        // During placing, a label ahead of the current statement is not yet known. An .org or
        // .space count that refers to a later label therefore fails here.
        if (s.kind == Symbol::Kind::Label) {
            error = "label '" + name + "' is used before its address is known";
            return false;
        }
        // Example: with .const A = B and .const B = A, looking up A marks it, evaluates B, reaches
        // A again and stops here instead of recursing without end.
        if (s.evaluating) {
            error = "constant '" + name + "' is defined through itself";
            return false;
        }
        // The flag is cleared whether or not evaluation succeeds. Only a successful value is
        // cached, so a failure is retried on the next use.
        s.evaluating = true;
        bool ok = EvaluateExpr(*s.expr, out, error);
        s.evaluating = false;
        if (ok) {
            s.known = true;
            s.value = out;
        }
        return ok;
    }

    bool EvaluateExpr(const Expr& expr, Value& out, std::string& error) {
        return Evaluate(
            expr, [this](const std::string& n, Value& v, std::string& e) { return Lookup(n, v, e); }, out,
            error);
    }

    // `what` names the value in the message, for example ".org address must be an integer".
    bool EvaluateInteger(const Expr& expr, const char* what, int64_t& out, std::string& error) {
        Value v;
        if (!EvaluateExpr(expr, v, error)) return false;
        if (v.isFloat) {
            error = std::string(what) + " must be an integer";
            return false;
        }
        out = v.integer;
        return true;
    }

    void PlaceStatements() {
        // Addresses are kept in 64 bits so that running past 0xFFFFFFFF can be detected instead of
        // wrapping around.
        uint64_t address = options_.origin;
        origin_ = options_.origin;
        bool emitted = false;
        for (Statement& s : statements_) {
            std::string error;
            int64_t value = 0;
            switch (s.kind) {
                case Statement::Kind::Label:
                    symbols_[s.label].known = true;
                    symbols_[s.label].value = Value::Int(static_cast<int64_t>(address));
                    break;
                case Statement::Kind::Org:
                    if (!EvaluateInteger(*s.value, ".org address", value, error)) return Fail(s.where, error);
                    if (value < 0 || value > static_cast<int64_t>(UINT32_MAX))
                        return Fail(s.where,
                                    ".org address " + std::to_string(value) + " does not fit in 32 bits");
                    // Until a word is emitted, .org only moves the start of the image. For
                    // example, .org 0x2000 at the top makes the origin 0x2000 with no padding.
                    if (!emitted) {
                        origin_ = static_cast<uint32_t>(value);
                    } else if (static_cast<uint64_t>(value) < address) {
                        return Fail(s.where,
                                    ".org " + Hex(value) + " is below the current address " + Hex(address));
                    } else {
                        // Example: 3 words placed at 0x1000 leave the address at 0x1003, so .org
                        // 0x1010 pads 13 zero words.
                        s.padding = static_cast<uint64_t>(value) - address;
                    }
                    address = static_cast<uint64_t>(value);
                    break;
                case Statement::Kind::Space:
                    if (!EvaluateInteger(*s.value, ".space count", value, error)) return Fail(s.where, error);
                    if (value < 0) return Fail(s.where, ".space count must not be negative");
                    // Checked before the count is added, so a huge count cannot overflow the
                    // address.
                    if (value > MaxProgramWords)
                        return Fail(s.where,
                                    "the program exceeds " + std::to_string(MaxProgramWords) + " words");
                    address += static_cast<uint64_t>(value);
                    emitted = emitted || value > 0;
                    break;
                default:
                    address += s.Size();
                    emitted = emitted || s.Size() > 0;
                    break;
            }
            // Measured from origin_, which an early .org may have moved, so the limit applies to
            // the image as it is written out.
            if (address - origin_ > MaxProgramWords)
                return Fail(s.where, "the program exceeds " + std::to_string(MaxProgramWords) + " words");
            // The address after the last word may be exactly 2^32, which lets the final word sit
            // at 0xFFFFFFFF.
            if (address > static_cast<uint64_t>(UINT32_MAX) + 1)
                return Fail(s.where, "the program runs past address 0xFFFFFFFF");
        }
    }

    // ---- phase 3: encode ------------------------------------------------------------------

    bool Word(const Expr& expr, bool asFloat, uint32_t& out, std::string& error) {
        Value v;
        if (!EvaluateExpr(expr, v, error)) return false;
        // Example: .float 3 is turned into 3.0 before encoding.
        if (asFloat && !v.isFloat) v = Value::Float(static_cast<double>(v.integer));
        return ToWord(v, out, error);
    }

    void Emit() {
        for (const Statement& s : statements_) {
            if (TooManyErrors()) return;
            std::string error;
            switch (s.kind) {
                case Statement::Kind::Label:
                    break;
                case Statement::Kind::Org:
                    // Writes the zeros that PlaceStatements worked out, which keeps the following
                    // words at the addresses their labels were given.
                    words_.resize(words_.size() + s.padding, 0);
                    break;
                case Statement::Kind::Space: {
                    int64_t count = 0;
                    // The count was already checked while placing and the value is cached or
                    // deterministic, so the same count is produced again here.
                    EvaluateInteger(*s.value, ".space count", count, error);
                    uint32_t fill = 0;
                    if (s.fill && !Word(*s.fill, false, fill, error)) {
                        Fail(s.where, error);
                        break;
                    }
                    words_.resize(words_.size() + static_cast<size_t>(count), fill);
                    break;
                }
                case Statement::Kind::Data:
                    for (const DataItem& item : s.items) {
                        if (!item.expr) {
                            words_.insert(words_.end(), item.literal.begin(), item.literal.end());
                            continue;
                        }
                        uint32_t w = 0;
                        // A word is pushed even when evaluation fails, so the image keeps the
                        // length that placing counted.
                        if (!Word(*item.expr, s.asFloat, w, error)) Fail(s.where, error);
                        words_.push_back(w);
                    }
                    break;
                case Statement::Kind::Instruction:
                    EmitInstruction(s);
                    break;
            }
        }
    }

    void EmitInstruction(const Statement& s) {
        std::string error;
        uint32_t port = 0;
        if (s.port) {
            int64_t value = 0;
            if (!EvaluateInteger(*s.port, "a port", value, error)) return Fail(s.where, error);
            if (value < 0 || value > MaxPort)
                return Fail(s.where, "port " + Hex(static_cast<uint64_t>(value)) + " is outside 0 to 0x3FFF");
            port = static_cast<uint32_t>(value);
        }
        // The encoded word records whether an immediate follows, and the immediate comes next.
        // This gives the 2-word size that Statement::Size counts.
        words_.push_back(EncodeWord(s.opcode, s.immediate != nullptr, s.a, s.b, s.mode, port));
        if (!s.immediate) return;
        uint32_t immediate = 0;
        // The immediate is encoded as a float only for the RegFloat form, set while reading.
        if (!Word(*s.immediate, s.floatImmediate, immediate, error)) Fail(s.where, error);
        words_.push_back(immediate);
    }
};

// Keeps the trailing slash: "src/main.s" gives "src/" and "main.s" gives "".
std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

}  // namespace

Result AssembleText(const std::string& name, const std::string& text, const IncludeResolver& resolver,
                    const Options& options) {
    Assembler assembler(resolver, options);
    return assembler.Run(name, text);
}

IncludeResolver FileResolver() {
    return [](const std::string& from, const std::string& name, std::string& resolved, std::string& text,
              std::string& error) {
        // A name starting with '/' is used as it stands. Any other name is taken relative to the
        // including file's folder, and that path also becomes the name used to find cycles.
        resolved = !name.empty() && name[0] == '/' ? name : FolderOf(from) + name;
        std::ifstream in(resolved, std::ios::binary);
        if (!in) {
            error = "cannot read '" + resolved + "'";
            return false;
        }
        std::ostringstream content;
        // Reads the whole file in binary mode, so CRLF line endings reach ReadSource, which strips
        // the '\r'.
        content << in.rdbuf();
        text = content.str();
        return true;
    };
}

Result Assemble(const std::string& path, const Options& options) {
    IncludeResolver resolver = FileResolver();
    std::ifstream in(path, std::ios::binary);
    // The returned result keeps ok false and has only the read error.
    if (!in) {
        Result result;
        result.errors.push_back(path + ": cannot read the file");
        return result;
    }
    std::ostringstream content;
    content << in.rdbuf();
    return AssembleText(path, content.str(), resolver, options);
}

// Four bytes per word, lowest byte first: 0x11223344 gives 44 33 22 11.
std::vector<uint8_t> WordsToBytes(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> bytes;
    bytes.reserve(words.size() * 4);
    for (uint32_t w : words)
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(w >> shift));
    return bytes;
}

}  // namespace p32asm
