/*
 * Checks the CPU one instruction at a time: each case places a short program at BIOS word 4 with
 * PlaceProgram, sets registers, calls Step and compares registers, RAM or the instruction pointer.
 * Table-driven tests cover binary, unary and transcendental arithmetic, Move addressing modes,
 * jumps, the stack, ports and the repeating string instructions. Faults surface as CPUException,
 * and StepFault returns the code the CPU leaves in R0. The fault tests also check the diagnosis in
 * R1 to R3 and the jump to the handler at BIOS word 0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/console/ConsoleTestKit.h"

using namespace P32Test;
using P32::CPUException;
using P32::CPUFault;

namespace {

// These are bit patterns compared exactly: a quiet NaN, a signalling NaN whose payload must
// survive, both zeros, positive infinity, and the smallest int as an unsigned word.
const uint32_t NaN = 0x7FC00000;
const uint32_t SignallingNaN = 0x7F800001;
const uint32_t PlusZero = 0x00000000;
const uint32_t MinusZero = 0x80000000;
const uint32_t Infinity = 0x7F800000;
const uint32_t IntMin = 0x80000000;
uint32_t I(int32_t value) {
    return static_cast<uint32_t>(value);
}
uint32_t F(float value) {
    return Bits(value);
}

class Cpu : public ::testing::Test {
protected:
    std::vector<std::string> log;  // outlives the console, which logs as it unloads
    P32::P32Console console;
    // Shorthand for the console's CPU; it is declared after console, so the member it binds to is
    // already built.
    P32::P32CPU& cpu = console.CPU;

    void Load(const std::vector<uint32_t>& program) { PlaceProgram(console, program); }
    // Runs one instruction and reports the fault code it raised, or -1.
    int StepFault() {
        try {
            cpu.Step();
        } catch (const CPUException&) {
            // R0 holds the fault code after any CPUException; -1 means the step completed.
            return static_cast<int>(cpu.R[0]);
        }
        return -1;
    }
};

// A = A op V, with V from register B and, separately, from an immediate.
struct BinaryCase {
    const char* name;
    uint32_t opcode, a, v, expected;
};

// A positive shift count shifts left and a negative one shifts right logically, with the count
// taken modulo 32 either way: 33 moves one place, while -32 and IntMin move none. IntDiv and
// IntMod truncate toward zero, and IntMin by -1 wraps to IntMin with remainder 0 instead of
// faulting. FloatMin and FloatMax keep A when A is NaN or both are zeros, and they ignore a NaN in
// B.
const BinaryCase BinaryCases[] = {
    {"IntEqual same", Opcode::IntEqual, 5, 5, 1},
    {"IntEqual differ", Opcode::IntEqual, 5, 6, 0},
    {"IntNotEqual", Opcode::IntNotEqual, 5, 6, 1},
    {"IntGreater is signed", Opcode::IntGreater, I(-1), 1, 0},
    {"IntGreater", Opcode::IntGreater, 1, I(-1), 1},
    {"IntGreaterOrEqual equal", Opcode::IntGreaterOrEqual, 3, 3, 1},
    {"IntLess extremes", Opcode::IntLess, IntMin, 0x7FFFFFFF, 1},
    {"IntLessOrEqual", Opcode::IntLessOrEqual, 4, 3, 0},
    {"FloatEqual NaN itself", Opcode::FloatEqual, NaN, NaN, 0},
    {"FloatEqual signed zeros", Opcode::FloatEqual, PlusZero, MinusZero, 1},
    {"FloatNotEqual NaN", Opcode::FloatNotEqual, NaN, NaN, 1},
    {"FloatNotEqual equal", Opcode::FloatNotEqual, F(2), F(2), 0},
    {"FloatGreater", Opcode::FloatGreater, F(2), F(-3), 1},
    {"FloatGreater NaN", Opcode::FloatGreater, NaN, F(-3), 0},
    {"FloatGreaterOrEqual zeros", Opcode::FloatGreaterOrEqual, MinusZero, PlusZero, 1},
    {"FloatGreaterOrEqual NaN", Opcode::FloatGreaterOrEqual, F(1), NaN, 0},
    {"FloatLess", Opcode::FloatLess, F(-3), F(2), 1},
    {"FloatLess NaN", Opcode::FloatLess, NaN, F(2), 0},
    {"FloatLessOrEqual", Opcode::FloatLessOrEqual, F(2), F(2), 1},
    {"FloatLessOrEqual NaN", Opcode::FloatLessOrEqual, F(2), NaN, 0},
    {"BitAnd", Opcode::BitAnd, 0xF0F0, 0xFF00, 0xF000},
    {"BitOr", Opcode::BitOr, 0xF0F0, 0xFF00, 0xFFF0},
    {"BitXor", Opcode::BitXor, 0xF0F0, 0xFF00, 0x0FF0},
    {"Shift left", Opcode::Shift, 1, 4, 16},
    {"Shift by 0", Opcode::Shift, 0x80000001, 0, 0x80000001},
    {"Shift by 32", Opcode::Shift, 0x12345678, 32, 0x12345678},
    {"Shift by 33", Opcode::Shift, 1, 33, 2},
    {"Shift by -1 is logical", Opcode::Shift, 0x80000000, I(-1), 0x40000000},
    {"Shift by -32", Opcode::Shift, 0x12345678, I(-32), 0x12345678},
    {"Shift by -33", Opcode::Shift, 0x80000000, I(-33), 0x40000000},
    {"Shift by int min", Opcode::Shift, 0x12345678, IntMin, 0x12345678},
    {"IntAdd wraps", Opcode::IntAdd, 0x7FFFFFFF, 1, 0x80000000},
    {"IntSub wraps", Opcode::IntSub, IntMin, 1, 0x7FFFFFFF},
    {"IntMul low bits", Opcode::IntMul, 0x10001, 0x10001, 0x20001},
    {"IntMul signed", Opcode::IntMul, I(-3), 7, I(-21)},
    {"IntDiv truncates", Opcode::IntDiv, I(-7), 2, I(-3)},
    {"IntDiv negative divisor", Opcode::IntDiv, 7, I(-2), I(-3)},
    {"IntDiv int min by -1", Opcode::IntDiv, IntMin, I(-1), IntMin},
    {"IntDiv by -1", Opcode::IntDiv, 5, I(-1), I(-5)},
    {"IntMod sign of dividend", Opcode::IntMod, I(-7), 2, I(-1)},
    {"IntMod negative divisor", Opcode::IntMod, 7, I(-2), 1},
    {"IntMod int min by -1", Opcode::IntMod, IntMin, I(-1), 0},
    {"IntMin", Opcode::IntMin, 5, I(-3), I(-3)},
    {"IntMin keeps", Opcode::IntMin, I(-3), 5, I(-3)},
    {"IntMax", Opcode::IntMax, I(-3), 5, 5},
    {"IntMax keeps", Opcode::IntMax, 5, I(-3), 5},
    {"FloatAdd", Opcode::FloatAdd, F(1.5f), F(2.25f), F(3.75f)},
    {"FloatAdd single precision", Opcode::FloatAdd, F(16777216.0f), F(1.0f), F(16777216.0f)},
    {"FloatSub zeros", Opcode::FloatSub, MinusZero, PlusZero, MinusZero},
    {"FloatSub equal gives plus zero", Opcode::FloatSub, F(2), F(2), PlusZero},
    {"FloatMul", Opcode::FloatMul, F(-1.5f), F(4), F(-6)},
    {"FloatMul overflow", Opcode::FloatMul, F(3e38f), F(10), Infinity},
    {"FloatDiv", Opcode::FloatDiv, F(1), F(4), F(0.25f)},
    {"FloatDiv by NaN", Opcode::FloatDiv, F(1), NaN, NaN},
    {"FloatDiv by infinity", Opcode::FloatDiv, F(-1), Infinity, MinusZero},
    {"FloatMod sign of dividend", Opcode::FloatMod, F(-7), F(2), F(-1)},
    {"FloatMod negative divisor", Opcode::FloatMod, F(7), F(-2), F(1)},
    {"FloatMin", Opcode::FloatMin, F(2), F(1), F(1)},
    {"FloatMin keeps NaN", Opcode::FloatMin, NaN, F(1), NaN},
    {"FloatMin ignores NaN", Opcode::FloatMin, F(1), NaN, F(1)},
    {"FloatMin equal zeros keep A", Opcode::FloatMin, PlusZero, MinusZero, PlusZero},
    {"FloatMax", Opcode::FloatMax, F(1), F(2), F(2)},
    {"FloatMax ignores NaN", Opcode::FloatMax, F(1), NaN, F(1)},
    {"FloatMax equal zeros keep A", Opcode::FloatMax, MinusZero, PlusZero, MinusZero},
};

TEST_F(Cpu, BinaryInstructionsWithRegisterAndImmediate) {
    for (const BinaryCase& test : BinaryCases) {
        // Word 4 runs the register form on R1 with V in R2, and words 5 and 6 run the immediate
        // form on R3, so both operand paths must give the same result.
        Load({Op(test.opcode, 1, 2), Op(test.opcode, 3) | WithImmediate, test.v});
        cpu.R[1] = test.a;
        cpu.R[2] = test.v;
        cpu.R[3] = test.a;
        cpu.Step();
        cpu.Step();
        EXPECT_EQ(cpu.R[1], test.expected) << test.name << " (register)";
        EXPECT_EQ(cpu.R[3], test.expected) << test.name << " (immediate)";
        // R2 must not change, since only register A receives the result.
        EXPECT_EQ(cpu.R[2], test.v) << test.name;
    }
}

struct UnaryCase {
    const char* name;
    uint32_t opcode, a, expected;
};

// FloatToInt truncates, and NaN, infinity and anything outside the int range give IntMin;
// 2147483520 is the largest float below 2^31. IntToFloat rounds ties to even, Round sends halves
// away from zero, and 0.49999997, just under one half, must still round to 0. Floor, Ceil and
// FloatNegate keep a NaN's bits, and negating flips only the sign bit.
const UnaryCase UnaryCases[] = {
    {"IntToFloat", Opcode::IntToFloat, I(-3), F(-3)},
    {"IntToFloat ties to even down", Opcode::IntToFloat, 16777217, F(16777216.0f)},
    {"IntToFloat ties to even up", Opcode::IntToFloat, 16777219, F(16777220.0f)},
    {"IntToFloat int min", Opcode::IntToFloat, IntMin, F(-2147483648.0f)},
    {"FloatToInt truncates", Opcode::FloatToInt, F(-1.5f), I(-1)},
    {"FloatToInt largest", Opcode::FloatToInt, F(2147483520.0f), 2147483520},
    {"FloatToInt 3e9", Opcode::FloatToInt, F(3e9f), IntMin},
    {"FloatToInt -3e9", Opcode::FloatToInt, F(-3e9f), IntMin},
    {"FloatToInt 2^31", Opcode::FloatToInt, F(2147483648.0f), IntMin},
    {"FloatToInt NaN", Opcode::FloatToInt, NaN, IntMin},
    {"FloatToInt infinity", Opcode::FloatToInt, Infinity, IntMin},
    {"IntToBool", Opcode::IntToBool, I(-9), 1},
    {"IntToBool zero", Opcode::IntToBool, 0, 0},
    {"FloatToBool NaN", Opcode::FloatToBool, NaN, 1},
    {"FloatToBool minus zero", Opcode::FloatToBool, MinusZero, 0},
    {"FloatToBool small", Opcode::FloatToBool, F(1e-30f), 1},
    {"BitNot", Opcode::BitNot, 0x0F0F0F0F, 0xF0F0F0F0},
    {"BoolNot zero", Opcode::BoolNot, 0, 1},
    {"BoolNot other", Opcode::BoolNot, 7, 0},
    {"IntNegate", Opcode::IntNegate, 5, I(-5)},
    {"IntNegate int min", Opcode::IntNegate, IntMin, IntMin},
    {"IntAbs", Opcode::IntAbs, I(-5), 5},
    {"IntAbs int min", Opcode::IntAbs, IntMin, IntMin},
    {"FloatNegate zero", Opcode::FloatNegate, PlusZero, MinusZero},
    {"FloatNegate NaN keeps payload", Opcode::FloatNegate, SignallingNaN, SignallingNaN | 0x80000000},
    {"FloatAbs", Opcode::FloatAbs, F(-2.5f), F(2.5f)},
    {"FloatAbs minus zero", Opcode::FloatAbs, MinusZero, PlusZero},
    {"Floor", Opcode::Floor, F(2.7f), F(2)},
    {"Floor -0.5", Opcode::Floor, F(-0.5f), F(-1)},
    {"Floor minus zero", Opcode::Floor, MinusZero, MinusZero},
    {"Floor large", Opcode::Floor, F(1e10f), F(1e10f)},
    {"Floor NaN untouched", Opcode::Floor, SignallingNaN, SignallingNaN},
    {"Floor infinity", Opcode::Floor, Infinity | 0x80000000, Infinity | 0x80000000},
    {"Ceil", Opcode::Ceil, F(2.1f), F(3)},
    {"Ceil -0.5 keeps sign", Opcode::Ceil, F(-0.5f), MinusZero},
    {"Ceil NaN untouched", Opcode::Ceil, SignallingNaN, SignallingNaN},
    {"Round half up", Opcode::Round, F(2.5f), F(3)},
    {"Round half down", Opcode::Round, F(-2.5f), F(-3)},
    {"Round below half", Opcode::Round, F(0.49999997f), PlusZero},
    {"Sin zero", Opcode::Sin, PlusZero, PlusZero},
    {"Sin minus zero", Opcode::Sin, MinusZero, MinusZero},
    {"Acos 1", Opcode::Acos, F(1), PlusZero},
    {"Acos -1", Opcode::Acos, F(-1), F(3.14159274f)},
    {"Acos NaN", Opcode::Acos, NaN, NaN},
    {"Log 1", Opcode::Log, F(1), PlusZero},
    {"Log NaN", Opcode::Log, NaN, NaN},
    {"Log infinity", Opcode::Log, Infinity, Infinity},
};

TEST_F(Cpu, UnaryInstructions) {
    for (const UnaryCase& test : UnaryCases) {
        // The unary form uses register A alone, here R6, for both input and result.
        Load({Op(test.opcode, 6)});
        cpu.R[6] = test.a;
        cpu.Step();
        if (test.expected == NaN) {  // any NaN will do
            EXPECT_TRUE(std::isnan(Float(cpu.R[6]))) << test.name;
        } else {
            EXPECT_EQ(cpu.R[6], test.expected) << test.name << ": " << Float(cpu.R[6]);
        }
    }
}

TEST_F(Cpu, TranscendentalsAreSinglePrecision) {
    struct Case {
        uint32_t opcode;
        float a, b, expected;
    } cases[] = {
        {Opcode::Sin, 1.5707964f, 0, 1.0f},       {Opcode::Log, 2.7182817f, 0, 1.0f},
        {Opcode::Atan2, 1, 0, 1.5707964f},        {Opcode::Atan2, 0, -1, 3.14159274f},
        {Opcode::Atan2, -0.0f, -1, -3.14159274f}, {Opcode::Pow, -8, 3, -512},
        {Opcode::Pow, 2, 0.5f, 1.41421354f},      {Opcode::Pow, -0.0f, 0.5f, 0},
        {Opcode::Pow, -1, 16777216.0f, 1},  // large exponents count as whole
    };
    for (const Case& test : cases) {
        // Atan2 and Pow always take register B; an immediate is fetched and ignored.
        Load({Op(test.opcode, 1, 2) | WithImmediate, F(123.0f)});
        cpu.R[1] = F(test.a);
        cpu.R[2] = F(test.b);
        cpu.Step();
        // Results are compared within 1e-6 to single-precision values; Pow(-8, 3) = -512 shows
        // that a whole exponent allows a negative base.
        EXPECT_NEAR(Float(cpu.R[1]), test.expected, 1e-6f) << test.opcode << " " << test.a << " " << test.b;
        // Two words were consumed, the instruction and its unused immediate, so the pointer stands
        // at word 6.
        EXPECT_EQ(cpu.InstructionPointer, 0x10000006u);
    }
}

TEST_F(Cpu, FaultsStoreDiagnosisAndEnterTheBiosHandler) {
    struct Case {
        const char* name;
        uint32_t opcode, a, b;
        CPUFault fault;
    } cases[] = {
        {"IntDiv by zero", Opcode::IntDiv, 5, 0, CPUFault::DivideByZero},
        {"IntMod by zero", Opcode::IntMod, 5, 0, CPUFault::DivideByZero},
        {"FloatDiv by zero", Opcode::FloatDiv, F(1), PlusZero, CPUFault::DivideByZero},
        {"FloatDiv by minus zero", Opcode::FloatDiv, F(1), MinusZero, CPUFault::DivideByZero},
        {"FloatMod by minus zero", Opcode::FloatMod, F(1), MinusZero, CPUFault::DivideByZero},
        {"Acos above 1", Opcode::Acos, F(1.5f), 0, CPUFault::AcosDomain},
        {"Acos below -1", Opcode::Acos, F(-1.0001f), 0, CPUFault::AcosDomain},
        {"Atan2 origin", Opcode::Atan2, PlusZero, PlusZero, CPUFault::Atan2Origin},
        {"Atan2 signed origin", Opcode::Atan2, MinusZero, MinusZero, CPUFault::Atan2Origin},
        {"Log zero", Opcode::Log, PlusZero, 0, CPUFault::LogDomain},
        {"Log minus zero", Opcode::Log, MinusZero, 0, CPUFault::LogDomain},
        {"Log negative", Opcode::Log, F(-1), 0, CPUFault::LogDomain},
        {"Pow fraction of negative", Opcode::Pow, F(-8), F(0.5f), CPUFault::PowDomain},
        {"Pow NaN exponent of negative", Opcode::Pow, F(-8), NaN, CPUFault::PowDomain},
    };
    // Division by either zero faults for ints and floats. Acos outside [-1, 1], Atan2 at either
    // signed origin, Log of zero or a negative, and Pow of a negative base with a fractional or
    // NaN exponent each raise their own fault.
    for (const auto& test : cases) {
        const uint32_t instruction = Op(test.opcode, 1, 2);
        // Word 4 is Move R0 = 77 with 77 in word 5, and word 6 is the faulting instruction, so
        // after its fetch the pointer reads 0x10000007.
        Load({Op(Opcode::Move) | WithImmediate, 77, instruction});
        cpu.Step();  // leaves 77 as the last immediate
        cpu.R[1] = test.a;
        cpu.R[2] = test.b;
        // Moving R14 and R15 off their reset values shows that the fault puts both back at the top
        // RAM word.
        cpu.R[14] = cpu.R[15] = 100;
        EXPECT_EQ(StepFault(), static_cast<int>(test.fault)) << test.name;
        // The diagnosis is R1 for the address after the faulting instruction, R2 for its word and
        // R3 for the last immediate; execution then goes on at BIOS word 0.
        EXPECT_EQ(cpu.R[1], 0x10000007u) << test.name;
        EXPECT_EQ(cpu.R[2], instruction) << test.name;
        EXPECT_EQ(cpu.R[3], 77u) << test.name;
        EXPECT_EQ(cpu.R[14], 0x3FFFFFu);
        EXPECT_EQ(cpu.R[15], 0x3FFFFFu);
        EXPECT_EQ(cpu.InstructionPointer, 0x10000000u);
    }
}

TEST_F(Cpu, ResetStartsAtBiosWordFourAndFaultsResumeAtWordZero) {
    Load({Op(Opcode::IntDiv, 1, 2)});
    // Filling all sixteen registers shows that Reset zeroes R0 to R13 and sets R14 and R15 to the
    // top RAM word.
    for (int r = 0; r < 16; ++r) cpu.R[r] = 9;
    cpu.Reset();
    for (int r = 0; r < 14; ++r) EXPECT_EQ(cpu.R[r], 0u);
    EXPECT_EQ(cpu.R[14], 0x3FFFFFu);
    EXPECT_EQ(cpu.R[15], 0x3FFFFFu);
    EXPECT_EQ(cpu.InstructionPointer, 0x10000004u);
    // The fault sends execution to word 0, where PlaceProgram put a Wait; running it leaves the
    // pointer at word 1.
    EXPECT_EQ(StepFault(), static_cast<int>(CPUFault::DivideByZero));
    cpu.Step();  // word 0: Wait
    EXPECT_TRUE(cpu.Waiting);
    EXPECT_EQ(cpu.InstructionPointer, 0x10000001u);
}

TEST_F(Cpu, MissingBiosFaultsOnEveryFetch) {
    // With an empty BIOS the handler's fetch fails too, so each step faults, and R1 records where
    // the fetch was tried: first word 4, then word 0.
    console.BiosROM.Memory.clear();
    cpu.Reset();
    EXPECT_EQ(StepFault(), static_cast<int>(CPUFault::BadMemoryRead));
    EXPECT_EQ(cpu.R[1], 0x10000004u);  // the fetch had not advanced
    EXPECT_EQ(StepFault(), static_cast<int>(CPUFault::BadMemoryRead));
    EXPECT_EQ(cpu.R[1], 0x10000000u);
}

TEST_F(Cpu, MoveModes) {
    // Words 100 and 105 are the targets of the mode 2, 3 and 4 loads, given R2 = 100 and an offset
    // of 5.
    console.RAM.Memory[100] = 0xAAAA;
    console.RAM.Memory[105] = 0xBBBB;
    struct Case {
        const char* name;
        std::vector<uint32_t> program;
        uint32_t expectedR1, ramAddress, expectedRam;
    } cases[] = {
        {"0 immediate", {Move(0, 1) | WithImmediate, 42}, 42, 0, 0},
        {"1 register", {Move(1, 1, 2)}, 100, 0, 0},
        {"2 from immediate address", {Move(2, 1) | WithImmediate, 100}, 0xAAAA, 0, 0},
        {"3 from register address", {Move(3, 1, 2)}, 0xAAAA, 0, 0},
        {"4 from offset address", {Move(4, 1, 2) | WithImmediate, 5}, 0xBBBB, 0, 0},
        {"4 offset wraps", {Move(4, 1, 2) | WithImmediate, I(-100)}, 0, 0, 0},
        {"5 to immediate address", {Move(5, 0, 2) | WithImmediate, 200}, 7, 200, 100},
        {"6 to register address", {Move(6, 1, 2)}, 7, 7, 100},
        {"7 to offset address", {Move(7, 1, 2) | WithImmediate, 3}, 7, 10, 100},
    };
    // Modes 0 and 1 take the immediate or register B; modes 2, 3 and 4 load from the immediate
    // address, from B, or from B plus the immediate; modes 5, 6 and 7 store B to the immediate
    // address, to A, or to A plus the immediate. With R1 = 7 and R2 = 100, mode 7 with offset 3
    // writes 100 to word 10, and 100 + (-100) wraps to word 0.
    for (const Case& test : cases) {
        Load(test.program);
        cpu.R[1] = 7;
        cpu.R[2] = 100;
        cpu.Step();
        EXPECT_EQ(cpu.R[1], test.expectedR1) << test.name;
        // A ramAddress of 0 marks a load case, where RAM is not checked.
        if (test.ramAddress) {
            EXPECT_EQ(console.RAM.Memory[test.ramAddress], test.expectedRam) << test.name;
        }
    }
}

TEST_F(Cpu, InstructionsWithoutImmediateSeeTheLastOne) {
    // Move(0, 2) and Move(0, 3) carry no immediate yet still read 5, the last one fetched, even
    // across the Halt; Step itself still executes after Halt.
    Load({Op(Opcode::IntAdd, 1) | WithImmediate, 5, Move(0, 2), Op(Opcode::Halt, 0), Move(0, 3)});
    cpu.Step();
    cpu.Step();
    EXPECT_EQ(cpu.R[1], 5u);
    EXPECT_EQ(cpu.R[2], 5u);
    cpu.Step();  // Halt with no immediate keeps it too
    cpu.Step();
    EXPECT_EQ(cpu.R[3], 5u);
}

TEST_F(Cpu, JumpsAndConditionalJumps) {
    struct Case {
        const char* name;
        std::vector<uint32_t> program;
        uint32_t r1, r2, expectedIp;
    } cases[] = {
        {"Jump immediate", {Op(Opcode::Jump, 1) | WithImmediate, 0x123}, 9, 0, 0x123},
        {"Jump register A", {Op(Opcode::Jump, 1)}, 9, 0, 9},
        {"JumpIfTrue taken", {Op(Opcode::JumpIfTrue, 1, 2)}, 1, 50, 50},
        {"JumpIfTrue not taken", {Op(Opcode::JumpIfTrue, 1, 2)}, 0, 50, 0x10000005},
        {"JumpIfTrue immediate", {Op(Opcode::JumpIfTrue, 1) | WithImmediate, 60}, I(-1), 50, 60},
        {"JumpIfFalse taken", {Op(Opcode::JumpIfFalse, 1, 2)}, 0, 50, 50},
        {"JumpIfFalse not taken", {Op(Opcode::JumpIfFalse, 1) | WithImmediate, 60}, 2, 50, 0x10000006},
    };
    // A jump that is not taken continues past its own words: 0x10000005 without an immediate and
    // 0x10000006 with one. Any nonzero A, such as -1, counts as true.
    for (const Case& test : cases) {
        Load(test.program);
        cpu.R[1] = test.r1;
        cpu.R[2] = test.r2;
        cpu.Step();
        EXPECT_EQ(cpu.InstructionPointer, test.expectedIp) << test.name;
    }
}

TEST_F(Cpu, CallReturnPushPopAndLoadAddress) {
    // 4: Call 8; 6: Halt; 8: Push R1; 9: Pop R2; 10: LoadAddress R3 = R2 + 3; 12: Return
    Load({Op(Opcode::Call) | WithImmediate, 0x10000008, Op(Opcode::Halt), 0, Op(Opcode::Push, 1),
          Op(Opcode::Pop, 2), Op(Opcode::LoadAddress, 3, 2) | WithImmediate, 3, Op(Opcode::Return)});
    cpu.R[1] = 40;
    cpu.Step();
    EXPECT_EQ(cpu.InstructionPointer, 0x10000008u);
    // The stack grows down from 0x3FFFFF: a push moves R15 down a word and stores there, so Call
    // stores its return address, word 6 after the immediate, at 0x3FFFFE.
    EXPECT_EQ(cpu.R[15], 0x3FFFFEu);
    EXPECT_EQ(console.RAM.Memory[0x3FFFFE], 0x10000006u);
    cpu.Step();
    EXPECT_EQ(cpu.R[15], 0x3FFFFDu);
    EXPECT_EQ(console.RAM.Memory[0x3FFFFD], 40u);
    // Pop reads the word at R15 and then moves R15 up one.
    cpu.Step();
    EXPECT_EQ(cpu.R[2], 40u);
    EXPECT_EQ(cpu.R[15], 0x3FFFFEu);
    cpu.Step();
    // LoadAddress adds the immediate to B without touching memory: 40 + 3.
    EXPECT_EQ(cpu.R[3], 43u);
    cpu.Step();
    EXPECT_EQ(cpu.InstructionPointer, 0x10000006u);
    EXPECT_EQ(cpu.R[15], 0x3FFFFFu);

    Load({Op(Opcode::LoadAddress, 3, 2)});
    // With no immediate fetched since the reset, 0xFFFFFFFF comes through unchanged, so the last
    // immediate starts at 0.
    cpu.R[2] = 0xFFFFFFFF;
    cpu.Step();
    EXPECT_EQ(cpu.R[3], 0xFFFFFFFFu);
    Load({Op(Opcode::Call, 5)});
    // Call with no immediate jumps to register A and returns to the word right after the Call.
    cpu.R[5] = 0x20;
    cpu.Step();
    EXPECT_EQ(cpu.InstructionPointer, 0x20u);
    EXPECT_EQ(console.RAM.Memory[0x3FFFFE], 0x10000005u);
}

TEST_F(Cpu, StackLimitsFault) {
    struct Case {
        const char* name;
        uint32_t instruction, stackPointer;
        CPUFault fault;
    } cases[] = {
        {"Push at 0", Op(Opcode::Push, 1), 0, CPUFault::StackFull},
        {"Call at 0", Op(Opcode::Call) | WithImmediate, 0, CPUFault::StackFull},
        {"Pop at top", Op(Opcode::Pop, 1), 0x3FFFFF, CPUFault::StackEmpty},
        {"Return at top", Op(Opcode::Return), 0x3FFFFF, CPUFault::StackEmpty},
    };
    // Push and Call at R15 = 0 have no word below to use, and Pop and Return at 0x3FFFFF find the
    // stack empty.
    for (const Case& test : cases) {
        Load({test.instruction, 0x500});
        console.RAM.Memory[0x3FFFFF] = 0xD00D;
        cpu.R[15] = test.stackPointer;
        EXPECT_EQ(StepFault(), static_cast<int>(test.fault)) << test.name;
    }
    // Pop reads the word before it faults.
    Load({Op(Opcode::Pop, 5)});
    // Pop first stores the word into R5, then finds R15 past the top and faults.
    cpu.R[15] = 0x3FFFFF;
    EXPECT_EQ(StepFault(), static_cast<int>(CPUFault::StackEmpty));
    EXPECT_EQ(cpu.R[5], 0xD00Du);
    // Push and Pop just inside the limits work.
    Load({Op(Opcode::Push, 1), Op(Opcode::Pop, 2)});
    cpu.R[1] = 3;
    // R15 = 1 is the lowest pointer a push accepts, storing at word 0.
    cpu.R[15] = 1;
    cpu.Step();
    EXPECT_EQ(console.RAM.Memory[0], 3u);
    cpu.Step();
    EXPECT_EQ(cpu.R[2], 3u);
}

// The stack through its own pointer, and a stack pointer moved out of RAM.
TEST_F(Cpu, StackOfItsOwnPointerAndOutsideRam) {
    // Push R15 stores the pointer as the push left it; Pop R15 takes the word, then counts it.
    Load({Op(Opcode::Push, 15), Op(Opcode::Pop, 15), Op(Opcode::Pop, 15)});
    // Push R15 moves R15 to 0xFF and stores that new value there.
    cpu.R[15] = 0x100;
    cpu.Step();
    EXPECT_EQ(console.RAM.Memory[0xFF], 0xFFu);
    console.RAM.Memory[0xFF] = 0x3FFFFD;
    // Pop R15 loads 0x3FFFFD into R15 and then adds one, giving 0x3FFFFE.
    cpu.Step();
    EXPECT_EQ(cpu.R[15], 0x3FFFFEu);
    // A popped pointer that lands past the stack top has emptied the stack.
    console.RAM.Memory[0x3FFFFE] = 0x3FFFFF;
    // The next Pop loads 0x3FFFFF, adds one to reach 0x400000, past the top, and raises
    // StackEmpty.
    EXPECT_EQ(StepFault(), static_cast<int>(CPUFault::StackEmpty));

    // Outside RAM a pop reads the device's word and then finds the stack empty; a push
    // into ROM is a refused write.
    Load({Op(Opcode::Pop, 5)});
    // At BIOS word 0 the pop reads the Wait that PlaceProgram put there.
    cpu.R[15] = 0x10000000;
    EXPECT_EQ(StepFault(), static_cast<int>(CPUFault::StackEmpty));
    EXPECT_EQ(cpu.R[5], Op(Opcode::Wait));
    Load({Op(Opcode::Push, 5)});
    // The push goes down to BIOS word 0, which refuses writes.
    cpu.R[15] = 0x10000001;
    EXPECT_EQ(StepFault(), static_cast<int>(CPUFault::BadMemoryWrite));
}

TEST_F(Cpu, HaltAndWaitSetTheirFlags) {
    // The logged line comes from the CPU's own Halt.
    console.SetLogFunction([this](const std::string& text) { log.push_back(text); });
    Load({Op(Opcode::Wait), Op(Opcode::Halt)});
    cpu.Step();
    EXPECT_TRUE(cpu.Waiting);
    EXPECT_FALSE(cpu.Halted);
    cpu.Step();
    EXPECT_TRUE(cpu.Halted);
    EXPECT_EQ(log, std::vector<std::string>{"CPU halted"});
    // ClearWait lowers Waiting again.
    cpu.ClearWait();
    EXPECT_FALSE(cpu.Waiting);
}

TEST_F(Cpu, PortInstructions) {
    // Port 0x100 is the generator. The program reads 1, seeds 1000 from the immediate, and reads
    // it back through 0x3900, whose bits 11-13 are dropped. It then seeds 77 from register B and
    // reads 77.
    Load({PortOp(Opcode::PortIn, 1, 0x100), PortOp(Opcode::PortOut, 0, 0x100) | WithImmediate, 1000,
          PortOp(Opcode::PortIn, 2, 0x3900), Op(Opcode::PortOut, 0, 3) | 0x100,
          PortOp(Opcode::PortIn, 4, 0x100)});
    cpu.Step();
    EXPECT_EQ(cpu.R[1], 1u);  // the generator's first value after reset
    cpu.Step();
    cpu.Step();  // bits 11-13 of the port are ignored
    EXPECT_EQ(cpu.R[2], 1000u);
    cpu.R[3] = 77;
    cpu.Step();
    cpu.Step();
    EXPECT_EQ(cpu.R[4], 77u);

    // The null controller refuses reads, and the timer's port 1, the time of day, refuses writes.
    Load({PortOp(Opcode::PortIn, 1, 0x700)});
    EXPECT_EQ(StepFault(), static_cast<int>(CPUFault::BadPortRead));
    Load({PortOp(Opcode::PortOut, 1, 0x001)});
    EXPECT_EQ(StepFault(), static_cast<int>(CPUFault::BadPortWrite));
}

class StringInstructions : public Cpu {
protected:
    void SetUp() override {
        // RAM words 100 to 107 hold 10 to 17 as the source string.
        for (uint32_t i = 0; i < 8; ++i) console.RAM.Memory[100 + i] = 10 + i;
    }
    // R11 is the count, R12 the source and R13 the destination; a Halt follows, so a finished
    // instruction moves on to word 5.
    void Run(uint32_t instruction, int32_t count, int steps) {
        Load({instruction, Op(Opcode::Halt)});
        cpu.R[11] = I(count);
        cpu.R[12] = 100;
        cpu.R[13] = 200;
        for (int i = 0; i < steps; ++i) cpu.Step();
    }
};

TEST_F(StringInstructions, CopyAndFillRepeatCountTimes) {
    struct Case {
        uint32_t opcode;
        int32_t count;
        int steps;
        uint32_t words, endCount;
    } cases[] = {
        {Opcode::CopyString, 0, 1, 1, 0}, {Opcode::CopyString, 1, 1, 1, 0},
        {Opcode::CopyString, 3, 3, 3, 0}, {Opcode::CopyString, -5, 1, 1, I(-5)},
        {Opcode::FillString, 0, 1, 1, 0}, {Opcode::FillString, 3, 3, 3, 0},
    };
    for (const Case& test : cases) {
        // Clearing words 200-209 first lets the check on the word after the last confirm that
        // nothing more was written.
        std::fill(console.RAM.Memory.begin() + 200, console.RAM.Memory.begin() + 210, 0u);
        Run(Op(test.opcode), test.count, test.steps);
        SCOPED_TRACE(::testing::Message() << test.opcode << " count " << test.count);
        // Each Step moves one word and repeats the instruction while the count stays positive: a
        // count of 3 takes three steps and ends at 0. A count of 0 or -5 still moves one word, and
        // a count that is not positive is left as it was.
        EXPECT_EQ(cpu.R[11], test.endCount);
        EXPECT_EQ(cpu.R[13], 200 + test.words);
        EXPECT_EQ(cpu.InstructionPointer, 0x10000005u);  // done: on to the next instruction
        // FillString writes R12's value, 100, to every destination word, while CopyString copies
        // 10, 11 and 12 from the source.
        for (uint32_t i = 0; i < test.words; ++i)
            EXPECT_EQ(console.RAM.Memory[200 + i], test.opcode == Opcode::CopyString ? 10 + i : 100u);
        EXPECT_EQ(console.RAM.Memory[200 + test.words], 0u);
        // FillString keeps R12 as its fill value, so only CopyString's R12 is expected at 100 plus
        // the words moved.
        if (test.opcode == Opcode::CopyString) {
            EXPECT_EQ(cpu.R[12], 100 + test.words);
        }
    }
}

TEST_F(StringInstructions, CompareStopsAtTheFirstDifference) {
    for (uint32_t i = 0; i < 8; ++i) console.RAM.Memory[200 + i] = 10 + i;
    // CompareString steps while the words match; three equal words end with R1 = 0, the count at 0
    // and both pointers moved on by 3.
    Run(Op(Opcode::CompareString, 1), 3, 3);
    EXPECT_EQ(cpu.R[1], 0u);
    EXPECT_EQ(cpu.R[11], 0u);
    EXPECT_EQ(cpu.R[12], 103u);
    EXPECT_EQ(cpu.R[13], 203u);

    console.RAM.Memory[201] = 5;  // 5 - 11
    // At the second word, 5 - 11 gives -6. That step stops with the count at 2 and both pointers
    // left on the differing words, and the instruction pointer moves on.
    Run(Op(Opcode::CompareString, 1), 3, 2);
    EXPECT_EQ(cpu.R[1], I(-6));
    EXPECT_EQ(cpu.R[11], 2u);
    EXPECT_EQ(cpu.R[12], 101u);
    EXPECT_EQ(cpu.R[13], 201u);
    EXPECT_EQ(cpu.InstructionPointer, 0x10000005u);
}

TEST_F(StringInstructions, FaultPartWay) {
    Run(Op(Opcode::CopyString), 3, 0);
    cpu.R[13] = 0x3FFFFF;  // the second word lands beyond the RAM
    cpu.Step();
    // The word already written before the fault stays in place.
    EXPECT_EQ(StepFault(), static_cast<int>(CPUFault::BadMemoryWrite));
    EXPECT_EQ(console.RAM.Memory[0x3FFFFF], 10u);
}

TEST_F(Cpu, RegisterFieldsReachTheLastRegisters) {
    // A = 15 and B = 14 fill their four-bit fields; after reset both hold 0x3FFFFF, so the sum is
    // 0x7FFFFE.
    Load({Op(Opcode::IntAdd, 15, 14)});
    cpu.Step();
    EXPECT_EQ(cpu.R[15], 0x7FFFFEu);
}

}  // namespace
