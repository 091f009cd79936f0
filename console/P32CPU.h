// The Pixon32 processor: sixteen 32-bit registers, 64 one- or two-word instructions, one
// cycle each. Faults store their diagnosis in R0-R3, reset the stack, jump to the BIOS
// fault handler and unwind with CPUException.
//
// Run is the frame's CPU loop and Step a single instruction; both go through one
// interpreter. It runs ROM code from a copy decoded ahead (a handler and operands per word),
// and code in RAM or on the memory card, which programs may rewrite, one word at a time as
// it comes. The instruction pointer, the instruction and the immediate it keeps in locals
// and writes back before anything outside the CPU can look at them (a device call, a fault,
// the end of the run).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "console/P32Architecture.h"
#include "console/P32Bus.h"
#include "console/P32Interfaces.h"
#include "console/P32Messages.h"

namespace P32 {

// A word of code decoded as if an instruction started there.
struct P32DecodedInstruction {
    const void* Handler = nullptr;  // the interpreter's code for its opcode and Move mode
    uint32_t Immediate = 0;         // the next word, when the instruction carries one
    uint8_t A = 0;                  // register numbers
    uint8_t B = 0;
    uint16_t Port = 0;
};

class P32CPU final : public PixonFaultSink {
public:
    static constexpr uint32_t StackTop = MemoryMap::StackTop;
    static constexpr uint32_t BiosFaultHandler = MemoryMap::BiosFaultHandler;
    static constexpr uint32_t BiosEntryPoint = MemoryMap::BiosEntryPoint;

    uint32_t R[16] = {};  // R15 is the stack pointer; R11-R13 count, source, destination
    uint32_t InstructionPointer = BiosEntryPoint;
    uint32_t Instruction = 0;
    uint32_t Immediate = 0;  // the last immediate fetched, kept by instructions without one
    bool Halted = false;     // until the next Reset
    bool Waiting = false;    // until the next frame

    P32CPU(P32MemoryBus& memory, P32ControlBus& control, const P32Messages& messages);

    // The registers only: decoded code is rebuilt from the ROMs, which a state never holds.
    template <P32StateWalk Walk>
    void Transfer(Walk& walk) {
        for (uint32_t& value : R) walk.Fields(value);
        walk.Fields(InstructionPointer, Instruction, Immediate);
        walk.Flag(Halted);
        walk.Flag(Waiting);
    }

    void Reset();  // also decodes the ROM code again
    // The BIOS or cartridge ROM words were replaced or edited: decodes them again. (A ROM
    // whose storage or size changed is noticed without it, at the next run.)
    void CodeChanged();
    void Step();  // may throw CPUException
    // Up to `cycles` instructions while the CPU neither waits nor halts; a fault ends the run
    // early (it is caught here). cycleCounter counts every instruction before it runs, so a
    // program reading it sees its own instruction counted.
    void Run(uint32_t cycles, uint32_t& cycleCounter);
    void ClearWait() { Waiting = false; }

    P32MemoryBus& Memory;
    P32ControlBus& Control;
    const P32Messages& Messages;

private:
    // Stores the diagnosis where the BIOS fault handler reads it, and enters that handler.
    void RecordFault(CPUFault fault) override;
    // A line for the log naming the fault and the instruction, unless it repeats the last.
    void LogFault();

    struct HandlerTables;
    // ROM code decoded ahead, for the BIOS (1) and the cartridge (2); RAM (0) and the card (3)
    // keep Size 0.
    struct DecodedCode {
        std::vector<P32DecodedInstruction> Entries;  // one per word decoded
        const uint32_t* Words = nullptr;             // the words they came from
        uint32_t WordCount = 0;                      // the ROM's size when decoded
        uint32_t Size = 0;  // words decoded: all of them, or the start of a very large ROM
        bool Current = false;
    };

    void Execute(uint32_t cycles, uint32_t& cycleCounter);
    void DecodeRoms(const HandlerTables& handlers);
    static void Decode(P32DecodedInstruction& entry, uint32_t word, uint32_t immediate,
                       const HandlerTables& handlers);

    DecodedCode Decoded[4];
    std::optional<std::array<uint32_t, 4>> LastFaultLogged;  // R0-R3 of the last fault logged
};

}  // namespace P32
