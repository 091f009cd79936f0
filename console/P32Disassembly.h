// One instruction as text, in the assembler's own syntax: the CPU's fault lines and the tests
// read instruction words this way. Mnemonics and operand forms come from the instruction
// table in P32Architecture.h; immediates, addresses and ports are written in hexadecimal, a
// float instruction's immediate as the float it holds.
#pragma once

#include <cstdint>
#include <string>

#include "console/P32Architecture.h"

namespace P32 {

// The immediate is read only when the word says it carries one.
std::string Disassemble(uint32_t word, uint32_t immediate);

// "DivideByZero", or "fault 12" for a code no fault has.
std::string FaultName(uint32_t code);

}  // namespace P32
