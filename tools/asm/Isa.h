// The Pixon32 instruction set as the assembler sees it: the instruction word's fields,
// each mnemonic's operand form, and the predefined names (ports, command values, faults).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/P32Architecture.h"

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

constexpr uint32_t MoveOpcode = P32::Opcode::Move;
constexpr uint32_t MaxPort = P32::Encoding::PortMask;

// Builds an instruction word from its fields.
using P32::Encoding::EncodeWord;

struct PredefinedName {
    const char* name;
    uint32_t value;
};

// Port numbers of every device, command and state values of the GPU and SPU, fault codes and
// the memory map; every source file sees them.
const std::vector<PredefinedName>& PredefinedNames();

}  // namespace p32asm
