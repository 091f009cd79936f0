// The frame loop runs instructions in stretches that skip the per-fetch checks; these tests
// hold it to what one instruction at a time gives: at the ends of devices, across devices,
// at every cycle budget, and for the cycle counter a program reads.
#include <gtest/gtest.h>

#include <algorithm>

#include "console/P32MemoryStream.h"
#include "tests/console/ConsoleTestKit.h"

using namespace P32Test;
using P32::CPUException;
using P32::CPUFault;

namespace {

constexpr uint32_t Bios = 0x10000000;
constexpr uint32_t Cartridge = 0x20000000;
constexpr uint32_t Card = 0x30000000;

constexpr uint32_t JumpTo = Op(Opcode::Jump) | WithImmediate;  // then the target word

// Everything a run leaves behind that a program or a fault handler could see.
struct Outcome {
    uint32_t R[16], ip, instruction, immediate, cycles;
    bool halted, waiting;
    std::vector<uint32_t> ram;  // words 0-255 and the top of the stack

    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    out << "ip " << std::hex << o.ip << " instruction " << o.instruction << " immediate " << o.immediate
        << std::dec << " cycles " << o.cycles << " halted " << o.halted << " waiting " << o.waiting << " R";
    for (uint32_t r : o.R) out << ' ' << r;
    return out;
}

Outcome Observe(const P32::P32Console& console, uint32_t cycles) {
    Outcome o{};
    for (int r = 0; r < 16; ++r) o.R[r] = console.CPU.R[r];
    o.ip = console.CPU.InstructionPointer;
    o.instruction = console.CPU.Instruction;
    o.immediate = console.CPU.Immediate;
    o.cycles = cycles;
    o.halted = console.CPU.Halted;
    o.waiting = console.CPU.Waiting;
    o.ram.assign(console.RAM.Memory.begin(), console.RAM.Memory.begin() + 256);
    o.ram.insert(o.ram.end(), console.RAM.Memory.end() - 16, console.RAM.Memory.end());
    return o;
}

// A console holding a program: BIOS (fault handler Wait at word 0, program from word 4),
// cartridge and memory-card words as given.
struct Rig {
    P32::P32Console console;
    Rig(const std::vector<uint32_t>& bios, const std::vector<uint32_t>& cartridge,
        const std::vector<uint32_t>& card) {
        console.Cartridge.Memory = cartridge;
        console.MemoryCard.Memory = card;
        Restart(bios);
    }
    void Restart(const std::vector<uint32_t>& bios) {
        console.Reset();
        PlaceProgram(console, bios);
    }
    ~Rig() { console.MemoryCard.Modified = false; }  // no card file behind these words

    // The timer's counter, so that programs reading it see the count of the run.
    Outcome RunFrameLoop(uint32_t cycles) {
        uint32_t& counter = console.Timer.CycleCounter;
        counter = 0;
        console.CPU.Run(cycles, counter);
        return Observe(console, counter);
    }
    // The frame loop written out one instruction at a time.
    Outcome RunStepByStep(uint32_t cycles) {
        uint32_t& counter = console.Timer.CycleCounter;
        counter = 0;
        while (counter < cycles && !console.CPU.Waiting && !console.CPU.Halted) {
            ++counter;
            try {
                console.CPU.Step();
            } catch (const CPUException&) {
                break;
            }
        }
        return Observe(console, counter);
    }
};

struct Program {
    const char* name;
    std::vector<uint32_t> bios, cartridge, card;
};

std::vector<Program> Programs() {
    // A loop with immediates, a call, the stack, a string copy that repeats, and the cycle
    // counter kept in RAM word 0.
    std::vector<uint32_t> loop = {
        Move(0, 1) | WithImmediate,
        0,  // 4: R1 = 0
        Op(Opcode::IntAdd, 1) | WithImmediate,
        1,  // 6: R1 += 1
        Op(Opcode::Call) | WithImmediate,
        Bios + 24,                         // 8
        PortOp(Opcode::PortIn, 2, 0x003),  // 10: R2 = cycle counter
        Move(5, 0, 2) | WithImmediate,
        0,  // 11: mem[0] = R2
        Move(0, 11) | WithImmediate,
        5,  // 13: copy 5 words 100.. to 200..
        Move(0, 12) | WithImmediate,
        100,  // 15
        Move(0, 13) | WithImmediate,
        200,                     // 17
        Op(Opcode::CopyString),  // 19
        Op(Opcode::JumpIfTrue, 1) | WithImmediate,
        Bios + 6,             // 20
        Op(Opcode::Halt),     // 22
        0,                    // 23
        Op(Opcode::Push, 1),  // 24
        Op(Opcode::Pop, 3),   // 25
        Op(Opcode::IntMul, 3) | WithImmediate,
        3,                   // 26
        Op(Opcode::Return),  // 28
    };
    // Code in each device: BIOS to cartridge to memory card to RAM (copied there first) and
    // back, through an address with the ignored top bits set.
    std::vector<uint32_t> tour = {
        Move(0, 1) | WithImmediate,
        0xCAFE,  // 4
        Move(5, 0, 1) | WithImmediate,
        50,  // 6: mem[50] = R1 (the RAM code's data)
        Move(0, 4) | WithImmediate,
        Op(Opcode::IntAdd, 1) | WithImmediate,
        Move(5, 0, 4) | WithImmediate,
        60,  // RAM 60: IntAdd R1, 7
        Move(0, 4) | WithImmediate,
        7,
        Move(5, 0, 4) | WithImmediate,
        61,
        Move(0, 4) | WithImmediate,
        JumpTo,
        Move(5, 0, 4) | WithImmediate,
        62,  // RAM 62: Jump 0x50000004 (BIOS word 4, aliased)
        Move(0, 4) | WithImmediate,
        0x5000001A,
        Move(5, 0, 4) | WithImmediate,
        63,
        JumpTo,
        Cartridge,         // 28
        Op(Opcode::Wait),  // 26 (0x5000001A lands here)
    };
    std::vector<uint32_t> tourCartridge = {Op(Opcode::IntAdd, 1) | WithImmediate, 1, JumpTo, Card + 2};
    std::vector<uint32_t> tourCard = {0, 0, Op(Opcode::IntAdd, 1) | WithImmediate, 2, JumpTo, 60};
    // The last word of the cartridge needs an immediate that is not there.
    std::vector<uint32_t> offTheEnd = {JumpTo, Cartridge};
    std::vector<uint32_t> endCartridge = {Op(Opcode::IntAdd, 1) | WithImmediate, 1, Op(Opcode::IntAdd, 2),
                                          Op(Opcode::IntAdd, 1) | WithImmediate};
    // The last word has no immediate and runs; the next fetch is past the end.
    std::vector<uint32_t> lastWord = {JumpTo, Cartridge};
    std::vector<uint32_t> lastCartridge = {Op(Opcode::IntAdd, 1) | WithImmediate, 1,
                                           Op(Opcode::IntAdd, 2, 1)};
    // Straight-line code with and without immediates, longer than any budget here.
    std::vector<uint32_t> straight;
    for (int i = 0; i < 600; ++i) {
        straight.push_back(Op(Opcode::IntAdd, 1) | WithImmediate);
        straight.push_back(static_cast<uint32_t>(i));
        straight.push_back(Op(Opcode::IntAdd, 2, 1));
    }
    // A function placed before its caller: returns go forward, jumps back, near the end.
    std::vector<uint32_t> returnForward = {JumpTo,
                                           Bios + 7,
                                           Op(Opcode::Return),
                                           Op(Opcode::Call) | WithImmediate,
                                           Bios + 6,
                                           Op(Opcode::IntAdd, 1) | WithImmediate,
                                           1,
                                           JumpTo,
                                           Bios + 7};
    // A fault part-way: divide by zero after a few instructions.
    std::vector<uint32_t> fault = {Move(0, 1) | WithImmediate,
                                   9,
                                   Op(Opcode::IntSub, 1) | WithImmediate,
                                   1,
                                   Op(Opcode::IntDiv, 2, 1),
                                   Op(Opcode::JumpIfTrue, 1) | WithImmediate,
                                   Bios + 6};
    return {
        {"loop", loop, {}, {}},
        {"tour of devices", tour, tourCartridge, std::vector<uint32_t>(tourCard)},
        {"immediate past the end", offTheEnd, endCartridge, {}},
        {"last word", lastWord, lastCartridge, {}},
        {"straight line", straight, {}, {}},
        {"fault", fault, {}, {}},
        {"return forward", returnForward, {}, {}},
    };
}

TEST(Interpreter, FrameLoopMatchesOneInstructionAtATime) {
    for (const Program& program : Programs()) {
        Rig byFrame(program.bios, program.cartridge, program.card);
        Rig bySteps(program.bios, program.cartridge, program.card);
        for (uint32_t cycles : {1u, 2u, 3u, 7u, 10u, 31u, 64u, 100u, 999u, 5000u}) {
            byFrame.Restart(program.bios);
            bySteps.Restart(program.bios);
            // A second run picks up where the first stopped.
            Outcome frame = byFrame.RunFrameLoop(cycles);
            Outcome steps = bySteps.RunStepByStep(cycles);
            ASSERT_EQ(frame, steps) << program.name << ", " << cycles << " cycles";
            byFrame.console.CPU.ClearWait();
            bySteps.console.CPU.ClearWait();
            ASSERT_EQ(byFrame.RunFrameLoop(cycles), bySteps.RunStepByStep(cycles))
                << program.name << ", second run of " << cycles << " cycles";
        }
    }
}

TEST(Interpreter, CodeRunsInEveryDeviceAndFaultsPastTheirEnds) {
    const std::vector<Program> programs = Programs();
    {
        Rig rig(programs[1].bios, programs[1].cartridge, programs[1].card);
        rig.RunFrameLoop(1000);
        EXPECT_TRUE(rig.console.CPU.Waiting);
        EXPECT_EQ(rig.console.CPU.R[1], 0xCAFEu + 1 + 2 + 7);
        EXPECT_EQ(rig.console.CPU.InstructionPointer, 0x5000001Bu);  // the alias is kept
    }
    {
        Rig rig(programs[2].bios, programs[2].cartridge, {});
        rig.RunFrameLoop(1000);
        EXPECT_EQ(rig.console.CPU.R[0], static_cast<uint32_t>(CPUFault::BadMemoryRead));
        EXPECT_EQ(rig.console.CPU.R[1], Cartridge + 4);  // where the immediate would be
        EXPECT_EQ(rig.console.CPU.R[2], Op(Opcode::IntAdd, 1) | WithImmediate);
        EXPECT_EQ(rig.console.CPU.R[3], 1u);  // the last immediate read
    }
    {
        Rig rig(programs[3].bios, programs[3].cartridge, {});
        rig.console.CPU.R[2] = 10;
        uint32_t cycles = 0;
        rig.console.CPU.Run(1000, cycles);
        EXPECT_EQ(cycles, 4u);  // Jump, IntAdd, IntAdd, then the fetch past the end
        EXPECT_EQ(rig.console.CPU.R[0], static_cast<uint32_t>(CPUFault::BadMemoryRead));
        EXPECT_EQ(rig.console.CPU.R[1], Cartridge + 3);
        EXPECT_EQ(rig.console.CPU.R[2], Op(Opcode::IntAdd, 2, 1));  // the last one that ran
        EXPECT_EQ(rig.console.CPU.InstructionPointer, Bios);
    }
}

TEST(Interpreter, ProgramsReadTheirOwnCycleCount) {
    P32::P32Console console;
    console.SetPower(true);
    // Cycle 1 jumps, cycles 2 and 3 add, cycle 4 reads the counter, cycle 5 writes the port.
    PlaceProgram(console,
                 {JumpTo, Bios + 6, Op(Opcode::IntAdd, 1) | WithImmediate, 1, Op(Opcode::IntAdd, 1, 1),
                  PortOp(Opcode::PortIn, 5, 0x003), PortOp(Opcode::PortOut, 0, 0x003) | WithImmediate, 0});
    console.RunNextFrame();
    EXPECT_EQ(console.CPU.R[5], 4u);
    EXPECT_EQ(console.Timer.CycleCounter, 5u);  // the refused write counts, then faults
    EXPECT_EQ(console.CPU.R[0], static_cast<uint32_t>(CPUFault::BadPortWrite));
}

TEST(Interpreter, FrameBudgetCutsStraightLineCodeExactly) {
    P32::P32Console console;
    console.SetPower(true);
    // 300,000 one-word instructions, then Wait: the first frame stops after 250,000 of them.
    std::vector<uint32_t> program(300000, Op(Opcode::IntAdd, 1, 2));
    program.push_back(Op(Opcode::Wait));
    console.Cartridge.Memory = program;
    PlaceProgram(console, {JumpTo, Cartridge});
    console.CPU.R[2] = 1;
    console.RunNextFrame();
    EXPECT_EQ(console.Timer.CycleCounter, 250000u);
    EXPECT_EQ(console.CPU.R[1], 249999u);
    EXPECT_EQ(console.CPU.InstructionPointer, Cartridge + 249999);
    console.RunNextFrame();
    EXPECT_EQ(console.Timer.CycleCounter, 50002u);  // the rest, and the Wait
    EXPECT_EQ(console.CPU.R[1], 300000u);
    EXPECT_TRUE(console.CPU.Waiting);
}

// Where code sits decides how the interpreter gets at it (ROM decoded ahead, RAM and the
// card as they come); the repeat rule must step back one word in each, onto the immediate
// word when the string instruction carries one.
TEST(Interpreter, StringRepeatStepsBackOneWordWhereverTheCodeIs) {
    const std::vector<uint32_t> program = {
        Op(Opcode::CopyString) | WithImmediate,
        Op(Opcode::IntAdd, 5, 6),  // the immediate, run as the next instruction by the repeat
        Op(Opcode::Wait),
    };
    struct Place {
        const char* name;
        uint32_t start;
    };
    for (const Place& place : {Place{"BIOS", Bios + 4}, Place{"cartridge", Cartridge}, Place{"RAM", 1000},
                               Place{"memory card", Card + 2}}) {
        std::vector<uint32_t> bios = {JumpTo, place.start};
        std::vector<uint32_t> card = {0, 0};
        card.insert(card.end(), program.begin(), program.end());
        if (place.start == Bios + 4) bios = program;
        Rig rig(bios, program, card);
        P32::P32Console& console = rig.console;
        if (place.start == 1000) std::copy(program.begin(), program.end(), console.RAM.Memory.begin() + 1000);
        console.CPU.R[11] = 3;
        console.CPU.R[12] = 100;
        console.CPU.R[13] = 200;
        console.CPU.R[6] = 1;
        // A run that ends with the string instruction: on the word it steps back to.
        rig.RunFrameLoop(place.start == Bios + 4 ? 1 : 2);
        EXPECT_EQ(console.CPU.Instruction, program[0]) << place.name;
        EXPECT_EQ(console.CPU.InstructionPointer, place.start + 1) << place.name;
        rig.RunFrameLoop(100);
        EXPECT_TRUE(console.CPU.Waiting) << place.name;
        EXPECT_EQ(console.CPU.R[11], 2u) << place.name;  // one copy, then the word stepped back to
        EXPECT_EQ(console.CPU.R[12], 101u) << place.name;
        EXPECT_EQ(console.CPU.R[5], 1u) << place.name;
        EXPECT_EQ(console.CPU.InstructionPointer, place.start + 3) << place.name;
        EXPECT_EQ(console.CPU.Immediate, Op(Opcode::IntAdd, 5, 6)) << place.name;
    }
}

// RAM code may rewrite itself: the next run of a word is of what it holds now.
TEST(Interpreter, CodeInRamRunsWhatItHoldsNow) {
    // FillString writes over itself; its repeat then runs the word it wrote.
    Rig rig({JumpTo, 1000}, {}, {});
    P32::P32Console& console = rig.console;
    console.RAM.Memory[1000] = Op(Opcode::FillString);
    console.RAM.Memory[1001] = Op(Opcode::Wait);
    console.CPU.R[11] = 2;
    console.CPU.R[12] = Op(Opcode::IntAdd, 1, 2);
    console.CPU.R[13] = 1000;
    console.CPU.R[2] = 5;
    rig.RunFrameLoop(100);
    EXPECT_TRUE(console.CPU.Waiting);
    EXPECT_EQ(console.RAM.Memory[1000], Op(Opcode::IntAdd, 1, 2));
    EXPECT_EQ(console.CPU.R[1], 5u);
    EXPECT_EQ(console.CPU.R[11], 1u);
    EXPECT_EQ(console.CPU.InstructionPointer, 1002u);
}

// ROM words replaced by a load, or by hand before a reset, run as they are now, even when
// the new ROM has the old one's size.
TEST(Interpreter, ReplacedRomWordsRunAfterALoadOrAReset) {
    P32::P32Console console;
    PlaceProgram(console, {Move(0, 1) | WithImmediate, 1, Op(Opcode::Wait)});
    uint32_t cycles = 0;
    console.CPU.Run(100, cycles);
    EXPECT_EQ(console.CPU.R[1], 1u);
    PlaceProgram(console, {Move(0, 1) | WithImmediate, 2, Op(Opcode::Wait)});
    console.CPU.Run(100, cycles);
    EXPECT_EQ(console.CPU.R[1], 2u);

    // A cartridge that adds to R1 once a frame; the second, of the same size, adds more.
    auto cartridge = [](uint32_t step) {
        RomSpec spec;
        spec.Program = {Op(Opcode::IntAdd, 1) | WithImmediate, step, Op(Opcode::Wait), JumpTo, Cartridge};
        return spec.Build();
    };
    auto load = [&console](const std::vector<uint8_t>& bytes) {
        P32::P32MemoryStream stream(bytes.data(), bytes.size());
        console.LoadCartridgeFromStream(stream);
    };
    load(cartridge(1));
    PlaceProgram(console, {JumpTo, Cartridge});
    console.CPU.Run(100, cycles);
    EXPECT_EQ(console.CPU.R[1], 1u);
    load(cartridge(10));
    console.CPU.ClearWait();
    console.CPU.Run(100, cycles);
    EXPECT_EQ(console.CPU.R[1], 11u);
}

// A ROM too large to decode ahead whole runs its later words as they come: a loop across
// that boundary, entered on one side and cut by the budget on the other.
TEST(Interpreter, LoopAcrossTheEndOfTheDecodedStartOfALargeRom) {
    constexpr uint32_t Boundary = 1u << 20;
    std::vector<uint32_t> cartridge(Boundary + 8, Op(Opcode::Halt));
    const std::vector<uint32_t> loop = {
        Op(Opcode::IntAdd, 1) | WithImmediate,
        7,                         // Boundary - 3
        Op(Opcode::IntAdd, 1, 2),  // Boundary - 1
        Op(Opcode::IntAdd, 3) | WithImmediate,
        5,  // Boundary
        JumpTo,
        Cartridge + Boundary - 3,  // Boundary + 2
    };
    std::copy(loop.begin(), loop.end(), cartridge.begin() + Boundary - 3);
    Rig rig({JumpTo, Cartridge + Boundary - 3}, cartridge, {});
    rig.console.CPU.R[2] = 1;
    // The BIOS jump, 250 rounds of four, and the first add of the next round.
    const Outcome outcome = rig.RunFrameLoop(1002);
    EXPECT_EQ(outcome.R[1], 250u * 8 + 7);
    EXPECT_EQ(outcome.R[3], 250u * 5);
    EXPECT_EQ(outcome.ip, Cartridge + Boundary - 1);
    EXPECT_EQ(outcome.instruction, Op(Opcode::IntAdd, 1) | WithImmediate);
    EXPECT_EQ(outcome.immediate, 7u);
    Rig bySteps({JumpTo, Cartridge + Boundary - 3}, cartridge, {});
    bySteps.console.CPU.R[2] = 1;
    EXPECT_EQ(bySteps.RunStepByStep(1002), outcome);
}

}  // namespace
