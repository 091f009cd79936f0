/*
 * Turns one instruction word, plus the word after it as a possible immediate, into assembler text.
 * The Instructions table supplies the name and operand form for the opcode in the top bits, and
 * small helpers format hex numbers, registers, floats and base-plus-offset operands. Move has its
 * own switch over its eight addressing modes. FaultName gives a fault code its table name, or a
 * numbered fallback.
 */
#include "console/P32Disassembly.h"

#include <bit>
#include <cmath>
#include <cstdio>

namespace P32 {

namespace {

// Uppercase hex with a prefix: 255 gives "0xFF".
std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

std::string Register(uint32_t number) {
    return "R" + std::to_string(number);
}

// A finite float in the fewest digits that read back to the same bits, with a point so the
// assembler takes it as a float; other values as their bits.
std::string FloatText(uint32_t bits) {
    const float value = std::bit_cast<float>(bits);
    if (!std::isfinite(value)) return Hex(bits);
    char text[32];
    // Tries 1 to 9 significant digits and stops at the first that parses back to the same bits.
    // For 0.1f that is "0.1"; 1.0f prints "1" and gets ".0" appended. If no width matches, the
    // 9-digit text stays.
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        float back = 0;
        if (std::sscanf(text, "%f", &back) == 1 && std::bit_cast<uint32_t>(back) == bits) break;
    }
    std::string result = text;
    // Text such as "1e+10" already has an exponent and is left as printed.
    if (result.find_first_of(".e") == std::string::npos) result += ".0";
    return result;
}

std::string Offset(uint32_t base, uint32_t offset) {
    return Register(base) + " + " + Hex(offset);
}

}  // namespace

std::string Disassemble(uint32_t word, uint32_t immediate) {
    // Registers A and B are 4-bit fields, so they always name R0 to R15.
    const InstructionInfo& info = Instructions[word >> Encoding::OpcodeShift];
    const bool withImmediate = (word & Encoding::HasImmediateBit) != 0;
    const uint32_t a = (word >> Encoding::RegisterAShift) & 15;
    const uint32_t b = (word >> Encoding::RegisterBShift) & 15;
    const uint32_t port = word & Encoding::PortMask;
    const std::string name = info.Name;
    // The value operand is the immediate when the word's immediate bit is set, otherwise register
    // B.
    const std::string value = withImmediate ? Hex(immediate) : Register(b);
    switch (info.Form) {
        case OperandForm::None:
            return name;
        case OperandForm::Target:
            return name + " " + (withImmediate ? Hex(immediate) : Register(a));
        case OperandForm::RegValue:
            return name + " " + Register(a) + ", " + value;
        case OperandForm::RegFloat:
            return name + " " + Register(a) + ", " + (withImmediate ? FloatText(immediate) : Register(b));
        case OperandForm::Reg:
            return name + " " + Register(a);
        case OperandForm::RegReg:
            return name + " " + Register(a) + ", " + Register(b);
        case OperandForm::LoadAddress:
            // With an immediate, the address is shown as base register B plus the immediate as an
            // offset.
            return name + " " + Register(a) + ", " + (withImmediate ? Offset(b, immediate) : Register(b));
        case OperandForm::PortIn:
            return name + " " + Register(a) + ", " + Hex(port);
        case OperandForm::PortOut:
            return name + " " + Hex(port) + ", " + value;
        case OperandForm::Move:
            break;
    }
    // Move, by mode. A mode that takes an immediate uses the last one fetched when the word
    // carries none, which the word alone cannot tell.
    const uint32_t mode = (word >> Encoding::MoveModeShift) & 7;
    const std::string memory = withImmediate ? Hex(immediate) : "(the last immediate)";
    switch (mode) {
        case MoveMode::Immediate:
            return name + " " + Register(a) + ", " + memory;
        case MoveMode::Register:
            return name + " " + Register(a) + ", " + Register(b);
        case MoveMode::LoadImmediate:
            return name + " " + Register(a) + ", [" + memory + "]";
        case MoveMode::LoadRegister:
            return name + " " + Register(a) + ", [" + Register(b) + "]";
        case MoveMode::LoadRegisterOffset:
            return name + " " + Register(a) + ", [" + Register(b) + " + " + memory + "]";
        case MoveMode::StoreImmediate:
            return name + " [" + memory + "], " + Register(b);
        case MoveMode::StoreRegister:
            return name + " [" + Register(a) + "], " + Register(b);
        default:  // StoreRegisterOffset
            return name + " [" + Register(a) + " + " + memory + "], " + Register(b);
    }
}

std::string FaultName(uint32_t code) {
    // A code past the table's end, such as 99 in a shorter table, reads "fault 99".
    if (code < std::size(FaultNames)) return FaultNames[code];
    return "fault " + std::to_string(code);
}

}  // namespace P32
