// What programs and files see of the Pixon32: the instruction word, the instruction table
// (mnemonics, opcodes, operand forms) and the Move modes, the memory map, every device's port
// numbers with the values its commands and states take, the screen and a frame's timing, the
// CPU's fault codes, the signatures that open each file and ROM section and the limits of a
// ROM. The machine, the core, the assembler, the packer and the build (cmake/Pixon32Rom.cmake
// reads the ROM origins) all take these from here, so they cannot drift apart. Plain
// constants and tables only: the tools include it without linking the machine.
#pragma once

#include <cstdint>
#include <iterator>

namespace P32 {

// Instruction word fields, from bit 31 down: opcode (6 bits), has-immediate (1), register A
// (4), register B (4), Move mode (3), port number (14).
namespace Encoding {
constexpr uint32_t OpcodeShift = 26;
constexpr uint32_t HasImmediateBit = 1u << 25;
constexpr uint32_t RegisterAShift = 21;
constexpr uint32_t RegisterBShift = 17;
constexpr uint32_t MoveModeShift = 14;
constexpr uint32_t PortMask = 0x3FFF;

constexpr uint32_t EncodeWord(uint32_t opcode, bool hasImmediate, uint32_t a, uint32_t b, uint32_t moveMode,
                              uint32_t port) {
    return (opcode & 63) << OpcodeShift | (hasImmediate ? HasImmediateBit : 0u) | (a & 15) << RegisterAShift |
           (b & 15) << RegisterBShift | (moveMode & 7) << MoveModeShift | (port & PortMask);
}
}  // namespace Encoding

// How an instruction's operands are written in assembly (and shown in a disassembly).
enum class OperandForm : uint8_t {
    None,         // Halt
    Target,       // Jump label | Jump R1
    RegValue,     // IntAdd R1, R2 | IntAdd R1, 5
    RegFloat,     // FloatAdd R1, R2 | FloatAdd R1, 2.5 (an integer immediate becomes a float)
    Reg,          // Push R1
    RegReg,       // Atan2 R1, R2 (the second register only, never an immediate)
    LoadAddress,  // LoadAddress R1, R2 | LoadAddress R1, R2 + 4
    PortIn,       // PortIn R1, GPU_PixelBudget
    PortOut,      // PortOut GPU_Command, R1 | PortOut GPU_Command, GPU_Clear
    Move,         // the eight Move modes
};

// Every instruction, in opcode order: X(mnemonic, opcode, operand form). The opcode names,
// the CPU's handler table, the assembler's mnemonics and the disassembly all expand it, so
// an instruction is added or renamed here once.
#define P32_INSTRUCTIONS(X)              \
    X(Halt, 0, None)                     \
    X(Wait, 1, None)                     \
    X(Jump, 2, Target)                   \
    X(Call, 3, Target)                   \
    X(Return, 4, None)                   \
    X(JumpIfTrue, 5, RegValue)           \
    X(JumpIfFalse, 6, RegValue)          \
    X(IntEqual, 7, RegValue)             \
    X(IntNotEqual, 8, RegValue)          \
    X(IntGreater, 9, RegValue)           \
    X(IntGreaterOrEqual, 10, RegValue)   \
    X(IntLess, 11, RegValue)             \
    X(IntLessOrEqual, 12, RegValue)      \
    X(FloatEqual, 13, RegFloat)          \
    X(FloatNotEqual, 14, RegFloat)       \
    X(FloatGreater, 15, RegFloat)        \
    X(FloatGreaterOrEqual, 16, RegFloat) \
    X(FloatLess, 17, RegFloat)           \
    X(FloatLessOrEqual, 18, RegFloat)    \
    X(Move, 19, Move)                    \
    X(LoadAddress, 20, LoadAddress)      \
    X(Push, 21, Reg)                     \
    X(Pop, 22, Reg)                      \
    X(PortIn, 23, PortIn)                \
    X(PortOut, 24, PortOut)              \
    X(CopyString, 25, None)              \
    X(FillString, 26, None)              \
    X(CompareString, 27, Reg)            \
    X(IntToFloat, 28, Reg)               \
    X(FloatToInt, 29, Reg)               \
    X(IntToBool, 30, Reg)                \
    X(FloatToBool, 31, Reg)              \
    X(BitNot, 32, Reg)                   \
    X(BitAnd, 33, RegValue)              \
    X(BitOr, 34, RegValue)               \
    X(BitXor, 35, RegValue)              \
    X(BoolNot, 36, Reg)                  \
    X(Shift, 37, RegValue)               \
    X(IntAdd, 38, RegValue)              \
    X(IntSub, 39, RegValue)              \
    X(IntMul, 40, RegValue)              \
    X(IntDiv, 41, RegValue)              \
    X(IntMod, 42, RegValue)              \
    X(IntNegate, 43, Reg)                \
    X(IntMin, 44, RegValue)              \
    X(IntMax, 45, RegValue)              \
    X(IntAbs, 46, Reg)                   \
    X(FloatAdd, 47, RegFloat)            \
    X(FloatSub, 48, RegFloat)            \
    X(FloatMul, 49, RegFloat)            \
    X(FloatDiv, 50, RegFloat)            \
    X(FloatMod, 51, RegFloat)            \
    X(FloatNegate, 52, Reg)              \
    X(FloatMin, 53, RegFloat)            \
    X(FloatMax, 54, RegFloat)            \
    X(FloatAbs, 55, Reg)                 \
    X(Floor, 56, Reg)                    \
    X(Ceil, 57, Reg)                     \
    X(Round, 58, Reg)                    \
    X(Sin, 59, Reg)                      \
    X(Acos, 60, Reg)                     \
    X(Atan2, 61, RegReg)                 \
    X(Log, 62, Reg)                      \
    X(Pow, 63, RegReg)

namespace Opcode {
enum : uint32_t {
#define P32_OPCODE_NAME(name, opcode, form) name = opcode,
    P32_INSTRUCTIONS(P32_OPCODE_NAME)
#undef P32_OPCODE_NAME
        Count
};
}  // namespace Opcode

struct InstructionInfo {
    const char* Name;
    uint32_t Code;
    OperandForm Form;
};

// The table above as data, indexed by opcode.
inline constexpr InstructionInfo Instructions[] = {
#define P32_INSTRUCTION_INFO(name, opcode, form) {#name, opcode, OperandForm::form},
    P32_INSTRUCTIONS(P32_INSTRUCTION_INFO)
#undef P32_INSTRUCTION_INFO
};

constexpr bool InOpcodeOrder() {
    for (uint32_t i = 0; i < sizeof Instructions / sizeof Instructions[0]; ++i)
        if (Instructions[i].Code != i) return false;
    return true;
}
static_assert(InOpcodeOrder(), "P32_INSTRUCTIONS lists every opcode once, in order");
static_assert(Opcode::Move == 19 && Opcode::Count == 64 && std::size(Instructions) == Opcode::Count);

// Move's addressing modes: A = value, A = B, loads into A, stores of B.
namespace MoveMode {
enum : uint32_t {
    Immediate = 0,        // A = immediate
    Register,             // A = B
    LoadImmediate,        // A = mem[immediate]
    LoadRegister,         // A = mem[B]
    LoadRegisterOffset,   // A = mem[B + immediate]
    StoreImmediate,       // mem[immediate] = B
    StoreRegister,        // mem[A] = B
    StoreRegisterOffset,  // mem[A + immediate] = B
};
}

// Word addresses: bits 28-29 pick the device.
namespace MemoryMap {
constexpr uint32_t RamStart = 0x00000000;
constexpr uint32_t RamWords = 0x400000;  // 16 MiB
constexpr uint32_t BiosStart = 0x10000000;
constexpr uint32_t CartridgeStart = 0x20000000;
constexpr uint32_t MemoryCardStart = 0x30000000;
constexpr uint32_t MemoryCardWords = 0x40000;  // 1 MiB
constexpr uint32_t StackTop = 0x3FFFFF;
constexpr uint32_t BiosFaultHandler = BiosStart;  // BIOS word 0
constexpr uint32_t BiosEntryPoint = BiosStart + 4;
}  // namespace MemoryMap

// Port numbers: bits 8-10 pick the device (in this order on the control bus), bits 0-7 the
// device's own port.
namespace DevicePorts {
constexpr uint32_t Timer = 0x000;
constexpr uint32_t RNG = 0x100;
constexpr uint32_t GPU = 0x200;
constexpr uint32_t SPU = 0x300;
constexpr uint32_t Gamepads = 0x400;
constexpr uint32_t Cartridge = 0x500;
constexpr uint32_t MemoryCard = 0x600;
}  // namespace DevicePorts

namespace TimerPort {
enum : uint32_t { CurrentDate = 0, CurrentTime, FrameCounter, CycleCounter };
}
namespace RNGPort {
enum : uint32_t { CurrentValue = 0 };
}
// Ports 2 to 12 are the buttons, in P32Button order.
namespace GamepadPort {
enum : uint32_t {
    SelectedGamepad = 0,
    Connected,
    Left,
    Right,
    Up,
    Down,
    Start,
    ButtonA,
    ButtonB,
    ButtonX,
    ButtonY,
    ButtonL,
    ButtonR
};
}
namespace CartridgePort {
enum : uint32_t { Connected = 0, ProgramSize, TextureCount, SoundCount };
}
namespace MemoryCardPort {
enum : uint32_t { Connected = 0 };
}

namespace GPUPort {
enum : uint32_t {
    Command = 0,
    PixelBudget,
    ClearColor,
    MultiplyColor,
    BlendMode,
    TextureIndex,
    RegionIndex,
    DrawX,
    DrawY,
    ScaleX,
    ScaleY,
    Angle,
    MinX,
    MinY,
    MaxX,
    MaxY,
    HotspotX,
    HotspotY
};
}
namespace GPUCommand {
enum : uint32_t { Clear = 0x10, Draw, DrawScaled, DrawRotated, DrawScaledRotated };
}
namespace GPUBlend {
enum : uint32_t { Alpha = 0x20, Add, Subtract };
}

namespace SPUPort {
enum : uint32_t {
    Command = 0,
    GlobalVolume,
    SoundIndex,
    ChannelIndex,
    SoundLength,
    SoundLoops,
    SoundLoopStart,
    SoundLoopEnd,
    ChannelState,
    ChannelSound,
    ChannelVolume,
    ChannelSpeed,
    ChannelLoops,
    ChannelPosition
};
}
namespace SPUCommand {
enum : uint32_t { PlayChannel = 0x30, PauseChannel, StopChannel, PauseAll, ResumeAll, StopAll };
}
namespace ChannelState {
enum : int32_t { Stopped = 0x40, Paused, Playing };
}

namespace Screen {
constexpr int32_t Width = 640;
constexpr int32_t Height = 360;
}  // namespace Screen

// A frame's time: its CPU cycles and its stereo samples.
namespace Timing {
constexpr uint32_t FramesPerSecond = 60;
constexpr uint32_t CyclesPerFrame = 250000;
constexpr uint32_t SampleRate = 44100;  // stereo samples a second
constexpr uint32_t SamplesPerFrame = SampleRate / FramesPerSecond;
static_assert(SamplesPerFrame * FramesPerSecond == SampleRate);
}  // namespace Timing

// The value the CPU stores in R0 when it faults: X(name, code), in code order.
#define P32_FAULTS(X)    \
    X(BadMemoryRead, 0)  \
    X(BadMemoryWrite, 1) \
    X(BadPortRead, 2)    \
    X(BadPortWrite, 3)   \
    X(StackFull, 4)      \
    X(StackEmpty, 5)     \
    X(DivideByZero, 6)   \
    X(AcosDomain, 7)     \
    X(Atan2Origin, 8)    \
    X(LogDomain, 9)      \
    X(PowDomain, 10)

enum class CPUFault : uint32_t {
#define P32_FAULT_CODE(name, code) name = code,
    P32_FAULTS(P32_FAULT_CODE)
#undef P32_FAULT_CODE
};

// Fault names by code.
inline constexpr const char* FaultNames[] = {
#define P32_FAULT_NAME(name, code) #name,
    P32_FAULTS(P32_FAULT_NAME)
#undef P32_FAULT_NAME
};
static_assert(std::size(FaultNames) == static_cast<uint32_t>(CPUFault::PowDomain) + 1);

// The eight bytes that open a file or a ROM section.
namespace FileSignature {
constexpr uint32_t Bytes = 8;
constexpr char Bios[] = "P32-BIOS";
constexpr char Cartridge[] = "P32-CART";
constexpr char MemoryCard[] = "P32-MEMC";
constexpr char Program[] = "P32-VBIN";
constexpr char Texture[] = "P32-VTEX";
constexpr char Sound[] = "P32-VSND";
}  // namespace FileSignature

// What a ROM file may hold. Sizes are in words for programs and in stereo sample pairs for
// sounds; a cartridge's limit on samples holds per sound and for all its sounds together.
namespace RomLimits {
constexpr uint32_t HeaderBytes = 128;
constexpr uint32_t TextureSide = 1024;  // widths and heights run from 1 to this
constexpr uint32_t BiosWords = 1048576;
constexpr uint32_t BiosSamples = 1048576;
constexpr uint32_t CartridgeWords = 134217728;
constexpr uint32_t CartridgeSamples = 268435456;
constexpr uint32_t CartridgeTextures = 256;
constexpr uint32_t CartridgeSounds = 1024;
}  // namespace RomLimits

}  // namespace P32
