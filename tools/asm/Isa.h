// The Pixon32 instruction set as the assembler sees it: the instruction word's fields, each
// mnemonic's operand form (from the console's instruction table), and the predefined names
// (ports, command values, faults).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/P32Architecture.h"

namespace p32asm {

// The instructions, their opcodes and operand forms: the console's own table.
using P32::InstructionInfo;
using P32::OperandForm;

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
