#include "console/P32CPU.h"

#include <cmath>
#include <cstring>

namespace P32 {

namespace {

using Handler = void (*)(P32CPU&);

// Registers hold floats bit for bit.
float AsFloat(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

uint32_t AsBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

int32_t AsInt(uint32_t bits) {
    return static_cast<int32_t>(bits);
}

uint32_t& A(P32CPU& c) {
    return c.R[(c.Instruction >> Encoding::RegisterAShift) & 15];
}
uint32_t& B(P32CPU& c) {
    return c.R[(c.Instruction >> Encoding::RegisterBShift) & 15];
}
bool HasImmediate(const P32CPU& c) {
    return (c.Instruction & Encoding::HasImmediateBit) != 0;
}
// The second operand: the immediate when there is one, else register B.
uint32_t V(P32CPU& c) {
    return HasImmediate(c) ? c.Immediate : B(c);
}
float FA(P32CPU& c) {
    return AsFloat(A(c));
}
float FV(P32CPU& c) {
    return AsFloat(V(c));
}
void SetFloat(P32CPU& c, float value) {
    A(c) = AsBits(value);
}

constexpr float TwoPow23 = 8388608.0f;

void PushWord(P32CPU& c, uint32_t value) {
    c.R[15] -= 1;
    if (AsInt(c.R[15]) < 0) c.RaiseFault(CPUFault::StackFull);
    c.Memory.WriteMemory(c.R[15], value);
}

uint32_t PopWord(P32CPU& c, uint32_t& destination) {
    destination = c.Memory.ReadMemory(c.R[15]);
    c.R[15] += 1;
    if (AsInt(c.R[15]) > static_cast<int32_t>(P32CPU::StackTop)) c.RaiseFault(CPUFault::StackEmpty);
    return destination;
}

// String instructions repeat themselves R11 times by stepping the instruction pointer back.
void RepeatString(P32CPU& c) {
    if (AsInt(c.R[11]) > 0) {
        c.R[11] -= 1;
        if (c.R[11] != 0) c.InstructionPointer -= 1;
    }
}

void OpHalt(P32CPU& c) {
    c.Halted = true;
    c.Messages.Log("CPU halted");
}
void OpWait(P32CPU& c) {
    c.Waiting = true;
}
void OpJump(P32CPU& c) {
    c.InstructionPointer = HasImmediate(c) ? c.Immediate : A(c);
}
void OpCall(P32CPU& c) {
    PushWord(c, c.InstructionPointer);
    c.InstructionPointer = HasImmediate(c) ? c.Immediate : A(c);
}
void OpReturn(P32CPU& c) {
    PopWord(c, c.InstructionPointer);
}
void OpJumpIfTrue(P32CPU& c) {
    if (A(c) != 0) c.InstructionPointer = V(c);
}
void OpJumpIfFalse(P32CPU& c) {
    if (A(c) == 0) c.InstructionPointer = V(c);
}
void OpIntEqual(P32CPU& c) {
    A(c) = A(c) == V(c);
}
void OpIntNotEqual(P32CPU& c) {
    A(c) = A(c) != V(c);
}
void OpIntGreater(P32CPU& c) {
    A(c) = AsInt(A(c)) > AsInt(V(c));
}
void OpIntGreaterOrEqual(P32CPU& c) {
    A(c) = AsInt(A(c)) >= AsInt(V(c));
}
void OpIntLess(P32CPU& c) {
    A(c) = AsInt(A(c)) < AsInt(V(c));
}
void OpIntLessOrEqual(P32CPU& c) {
    A(c) = AsInt(A(c)) <= AsInt(V(c));
}
// IEEE comparisons already give false with a NaN, and true for != .
void OpFloatEqual(P32CPU& c) {
    A(c) = FA(c) == FV(c);
}
void OpFloatNotEqual(P32CPU& c) {
    A(c) = FA(c) != FV(c);
}
void OpFloatGreater(P32CPU& c) {
    A(c) = FA(c) > FV(c);
}
void OpFloatGreaterOrEqual(P32CPU& c) {
    A(c) = FA(c) >= FV(c);
}
void OpFloatLess(P32CPU& c) {
    A(c) = FA(c) < FV(c);
}
void OpFloatLessOrEqual(P32CPU& c) {
    A(c) = FA(c) <= FV(c);
}

void MoveImmediate(P32CPU& c) {
    A(c) = c.Immediate;
}
void MoveRegister(P32CPU& c) {
    A(c) = B(c);
}
void MoveFromImmediateAddress(P32CPU& c) {
    A(c) = c.Memory.ReadMemory(c.Immediate);
}
void MoveFromRegisterAddress(P32CPU& c) {
    A(c) = c.Memory.ReadMemory(B(c));
}
void MoveFromOffsetAddress(P32CPU& c) {
    A(c) = c.Memory.ReadMemory(B(c) + c.Immediate);
}
void MoveToImmediateAddress(P32CPU& c) {
    c.Memory.WriteMemory(c.Immediate, B(c));
}
void MoveToRegisterAddress(P32CPU& c) {
    c.Memory.WriteMemory(A(c), B(c));
}
void MoveToOffsetAddress(P32CPU& c) {
    c.Memory.WriteMemory(A(c) + c.Immediate, B(c));
}

constexpr Handler MoveModes[8] = {MoveImmediate,           MoveRegister,          MoveFromImmediateAddress,
                                  MoveFromRegisterAddress, MoveFromOffsetAddress, MoveToImmediateAddress,
                                  MoveToRegisterAddress,   MoveToOffsetAddress};

void OpMove(P32CPU& c) {
    MoveModes[(c.Instruction >> Encoding::MoveModeShift) & 7](c);
}
void OpLoadAddress(P32CPU& c) {
    A(c) = HasImmediate(c) ? B(c) + c.Immediate : B(c);
}
void OpPush(P32CPU& c) {
    c.R[15] -= 1;
    if (AsInt(c.R[15]) < 0) c.RaiseFault(CPUFault::StackFull);
    c.Memory.WriteMemory(c.R[15], A(c));
}
void OpPop(P32CPU& c) {
    PopWord(c, A(c));
}
void OpPortIn(P32CPU& c) {
    A(c) = c.Control.ReadPort(c.Instruction & Encoding::PortMask);
}
void OpPortOut(P32CPU& c) {
    c.Control.WritePort(c.Instruction & Encoding::PortMask, V(c));
}
void OpCopyString(P32CPU& c) {
    c.Memory.WriteMemory(c.R[13], c.Memory.ReadMemory(c.R[12]));
    c.R[12] += 1;
    c.R[13] += 1;
    RepeatString(c);
}
void OpFillString(P32CPU& c) {
    c.Memory.WriteMemory(c.R[13], c.R[12]);
    c.R[13] += 1;
    RepeatString(c);
}
void OpCompareString(P32CPU& c) {
    A(c) = c.Memory.ReadMemory(c.R[13]);
    A(c) -= c.Memory.ReadMemory(c.R[12]);
    if (A(c) != 0) return;
    c.R[12] += 1;
    c.R[13] += 1;
    RepeatString(c);
}
void OpIntToFloat(P32CPU& c) {
    SetFloat(c, static_cast<float>(AsInt(A(c))));
}
void OpFloatToInt(P32CPU& c) {
    const float value = FA(c);
    // NaN fails both tests.
    if (value >= -2147483648.0f && value < 2147483648.0f)
        A(c) = static_cast<uint32_t>(static_cast<int32_t>(value));
    else
        A(c) = 0x80000000u;
}
void OpIntToBool(P32CPU& c) {
    A(c) = A(c) != 0;
}
void OpFloatToBool(P32CPU& c) {
    A(c) = FA(c) != 0.0f;
}
void OpBitNot(P32CPU& c) {
    A(c) = ~A(c);
}
void OpBitAnd(P32CPU& c) {
    A(c) &= V(c);
}
void OpBitOr(P32CPU& c) {
    A(c) |= V(c);
}
void OpBitXor(P32CPU& c) {
    A(c) ^= V(c);
}
void OpBoolNot(P32CPU& c) {
    A(c) = A(c) == 0;
}
void OpShift(P32CPU& c) {
    const uint32_t count = V(c);
    if (AsInt(count) > 0)
        A(c) <<= (count & 31);
    else
        A(c) >>= ((0u - count) & 31);
}
void OpIntAdd(P32CPU& c) {
    A(c) += V(c);
}
void OpIntSub(P32CPU& c) {
    A(c) -= V(c);
}
void OpIntMul(P32CPU& c) {
    A(c) *= V(c);
}
void OpIntDiv(P32CPU& c) {
    const int32_t divisor = AsInt(V(c));
    if (divisor == 0) c.RaiseFault(CPUFault::DivideByZero);
    // The one quotient that does not fit wraps to itself rather than trapping the host.
    if (divisor == -1)
        A(c) = 0u - A(c);
    else
        A(c) = static_cast<uint32_t>(AsInt(A(c)) / divisor);
}
void OpIntMod(P32CPU& c) {
    const int32_t divisor = AsInt(V(c));
    if (divisor == 0) c.RaiseFault(CPUFault::DivideByZero);
    if (divisor == -1)
        A(c) = 0;
    else
        A(c) = static_cast<uint32_t>(AsInt(A(c)) % divisor);
}
void OpIntNegate(P32CPU& c) {
    A(c) = 0u - A(c);
}
void OpIntMin(P32CPU& c) {
    const uint32_t value = V(c);
    if (AsInt(A(c)) > AsInt(value)) A(c) = value;
}
void OpIntMax(P32CPU& c) {
    const uint32_t value = V(c);
    if (AsInt(A(c)) < AsInt(value)) A(c) = value;
}
void OpIntAbs(P32CPU& c) {
    if (AsInt(A(c)) < 0) A(c) = 0u - A(c);
}
void OpFloatAdd(P32CPU& c) {
    SetFloat(c, FA(c) + FV(c));
}
void OpFloatSub(P32CPU& c) {
    SetFloat(c, FA(c) - FV(c));
}
void OpFloatMul(P32CPU& c) {
    SetFloat(c, FA(c) * FV(c));
}
void OpFloatDiv(P32CPU& c) {
    const float divisor = FV(c);
    if (divisor == 0.0f) c.RaiseFault(CPUFault::DivideByZero);
    SetFloat(c, FA(c) / divisor);
}
void OpFloatMod(P32CPU& c) {
    const float divisor = FV(c);
    if (divisor == 0.0f) c.RaiseFault(CPUFault::DivideByZero);
    SetFloat(c, fmodf(FA(c), divisor));
}
void OpFloatNegate(P32CPU& c) {
    A(c) ^= 0x80000000u;
}
void OpFloatMin(P32CPU& c) {
    const uint32_t value = V(c);
    if (AsFloat(value) < FA(c)) A(c) = value;
}
void OpFloatMax(P32CPU& c) {
    const uint32_t value = V(c);
    if (AsFloat(value) > FA(c)) A(c) = value;
}
void OpFloatAbs(P32CPU& c) {
    A(c) &= 0x7FFFFFFFu;
}
// Floats this large are already whole; infinities and NaN keep their exact bits.
bool HasFraction(float value) {
    return fabsf(value) < TwoPow23;
}
void OpFloor(P32CPU& c) {
    if (HasFraction(FA(c))) SetFloat(c, floorf(FA(c)));
}
void OpCeil(P32CPU& c) {
    if (HasFraction(FA(c))) SetFloat(c, ceilf(FA(c)));
}
void OpRound(P32CPU& c) {
    SetFloat(c, roundf(FA(c)));
}
void OpSin(P32CPU& c) {
    SetFloat(c, sinf(FA(c)));
}
void OpAcos(P32CPU& c) {
    const float value = FA(c);
    if (value < -1.0f || value > 1.0f) c.RaiseFault(CPUFault::AcosDomain);
    SetFloat(c, acosf(value));
}
void OpAtan2(P32CPU& c) {
    const float y = FA(c), x = AsFloat(B(c));
    if (y == 0.0f && x == 0.0f) c.RaiseFault(CPUFault::Atan2Origin);
    SetFloat(c, atan2f(y, x));
}
void OpLog(P32CPU& c) {
    const float value = FA(c);
    if (value <= 0.0f) c.RaiseFault(CPUFault::LogDomain);
    SetFloat(c, logf(value));
}
void OpPow(P32CPU& c) {
    const float base = FA(c), exponent = AsFloat(B(c));
    const bool whole = fabsf(exponent) >= TwoPow23 || exponent == truncf(exponent);
    if (base < 0.0f && !whole) c.RaiseFault(CPUFault::PowDomain);
    SetFloat(c, powf(base, exponent));
}

constexpr Handler Instructions[64] = {
    OpHalt,
    OpWait,
    OpJump,
    OpCall,
    OpReturn,
    OpJumpIfTrue,
    OpJumpIfFalse,
    OpIntEqual,
    OpIntNotEqual,
    OpIntGreater,
    OpIntGreaterOrEqual,
    OpIntLess,
    OpIntLessOrEqual,
    OpFloatEqual,
    OpFloatNotEqual,
    OpFloatGreater,
    OpFloatGreaterOrEqual,
    OpFloatLess,
    OpFloatLessOrEqual,
    OpMove,
    OpLoadAddress,
    OpPush,
    OpPop,
    OpPortIn,
    OpPortOut,
    OpCopyString,
    OpFillString,
    OpCompareString,
    OpIntToFloat,
    OpFloatToInt,
    OpIntToBool,
    OpFloatToBool,
    OpBitNot,
    OpBitAnd,
    OpBitOr,
    OpBitXor,
    OpBoolNot,
    OpShift,
    OpIntAdd,
    OpIntSub,
    OpIntMul,
    OpIntDiv,
    OpIntMod,
    OpIntNegate,
    OpIntMin,
    OpIntMax,
    OpIntAbs,
    OpFloatAdd,
    OpFloatSub,
    OpFloatMul,
    OpFloatDiv,
    OpFloatMod,
    OpFloatNegate,
    OpFloatMin,
    OpFloatMax,
    OpFloatAbs,
    OpFloor,
    OpCeil,
    OpRound,
    OpSin,
    OpAcos,
    OpAtan2,
    OpLog,
    OpPow,
};

}  // namespace

P32CPU::P32CPU(P32MemoryBus& memory, P32ControlBus& control, const P32Messages& messages)
    : Memory(memory), Control(control), Messages(messages) {
    Reset();
}

void P32CPU::Reset() {
    for (int i = 0; i < 14; ++i) R[i] = 0;
    R[14] = R[15] = StackTop;
    InstructionPointer = BiosEntryPoint;
    Instruction = Immediate = 0;
    Halted = Waiting = false;
}

void P32CPU::Step() {
    Instruction = Memory.ReadMemory(InstructionPointer);
    InstructionPointer += 1;
    if (Instruction & Encoding::HasImmediateBit) {
        Immediate = Memory.ReadMemory(InstructionPointer);
        InstructionPointer += 1;
    }
    Instructions[Instruction >> Encoding::OpcodeShift](*this);
}

void P32CPU::RaiseFault(CPUFault fault) {
    R[0] = static_cast<uint32_t>(fault);
    R[1] = InstructionPointer;
    R[2] = Instruction;
    R[3] = Immediate;
    R[14] = R[15] = StackTop;
    InstructionPointer = BiosFaultHandler;
    throw CPUException();
}

}  // namespace P32
