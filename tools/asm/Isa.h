// The Pixon32 instruction set as the assembler sees it: the instruction word's fields,
// each mnemonic's operand form, and the predefined names (ports, command values, faults).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace p32asm {

// How an instruction's operands are written.
enum class OperandForm {
    None,         // Halt
    Target,       // Jump label | Jump R1
    RegValue,     // IntAdd R1, R2 | IntAdd R1, 5
    Reg,          // Push R1
    RegReg,       // Atan2 R1, R2 (the second register only, never an immediate)
    LoadAddress,  // LoadAddress R1, R2 | LoadAddress R1, R2 + 4
    PortIn,       // PortIn R1, GPU_PixelBudget
    PortOut,      // PortOut GPU_Command, R1 | PortOut GPU_Command, GPU_Clear
    Move,         // the eight Move modes
};

struct InstructionInfo {
    const char* name;
    uint32_t opcode;
    OperandForm form;
    bool floatOperand;  // integer immediates are turned into floats
};

// The 64 instructions in opcode order (entry 19 is Move).
const std::vector<InstructionInfo>& Instructions();
// Case-insensitive lookup; null when the mnemonic is unknown.
const InstructionInfo* FindInstruction(const std::string& mnemonic);

constexpr uint32_t MoveOpcode = 19;
constexpr uint32_t MaxPort = 0x3FFF;

// Builds an instruction word from its fields.
constexpr uint32_t EncodeWord(uint32_t opcode, bool hasImmediate, uint32_t a, uint32_t b, uint32_t moveMode,
                              uint32_t port) {
    return (opcode & 63) << 26 | (hasImmediate ? 1u : 0u) << 25 | (a & 15) << 21 | (b & 15) << 17 |
           (moveMode & 7) << 14 | (port & MaxPort);
}

struct PredefinedName {
    const char* name;
    uint32_t value;
};

// Port numbers of every device, command and state values of the GPU and SPU, fault codes and
// the memory map; every source file sees them.
const std::vector<PredefinedName>& PredefinedNames();

}  // namespace p32asm
