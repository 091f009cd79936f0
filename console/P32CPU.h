// The Pixon32 processor: sixteen 32-bit registers, 64 one- or two-word instructions, one
// cycle each. Faults store their diagnosis in R0-R3, reset the stack, jump to the BIOS
// fault handler and unwind with CPUException.
//
// Run is the frame's CPU loop and Step a single instruction; both go through one
// interpreter that keeps the instruction pointer, the instruction and the immediate in
// locals and writes them back before anything outside the CPU can look at them (a device
// call, a fault, the end of the run).
#pragma once

#include <cstdint>

#include "console/P32Bus.h"
#include "console/P32Interfaces.h"
#include "console/P32Messages.h"

namespace P32 {

class P32CPU {
public:
    static constexpr uint32_t StackTop = 0x3FFFFF;
    static constexpr uint32_t BiosFaultHandler = 0x10000000;
    static constexpr uint32_t BiosEntryPoint = 0x10000004;

    uint32_t R[16] = {};  // R15 is the stack pointer; R11-R13 count, source, destination
    uint32_t InstructionPointer = BiosEntryPoint;
    uint32_t Instruction = 0;
    uint32_t Immediate = 0;  // the last immediate fetched, kept by instructions without one
    bool Halted = false;     // until the next Reset
    bool Waiting = false;    // until the next frame

    P32CPU(P32MemoryBus& memory, P32ControlBus& control, const P32Messages& messages);

    void Reset();
    void Step();  // may throw CPUException
    // Up to `cycles` instructions while the CPU neither waits nor halts; a fault ends the run
    // early (it is caught here). cycleCounter counts every instruction before it runs, so a
    // program reading it sees its own instruction counted.
    void Run(uint32_t cycles, uint32_t& cycleCounter);
    void ClearWait() { Waiting = false; }
    [[noreturn]] void RaiseFault(CPUFault fault);

    P32MemoryBus& Memory;
    P32ControlBus& Control;
    const P32Messages& Messages;

private:
    void Execute(uint32_t cycles, uint32_t& cycleCounter);
};

// Instruction word fields.
namespace Encoding {
constexpr uint32_t OpcodeShift = 26;
constexpr uint32_t HasImmediateBit = 1u << 25;
constexpr uint32_t RegisterAShift = 21;
constexpr uint32_t RegisterBShift = 17;
constexpr uint32_t MoveModeShift = 14;
constexpr uint32_t PortMask = 0x3FFF;
}  // namespace Encoding

}  // namespace P32
