// What programs and files see of the Pixon32: the instruction word and its opcodes and Move
// modes, the memory map, every device's port numbers with the values its commands and states
// take, the CPU's fault codes, the signatures that open each file and ROM section and the
// limits of a ROM. The
// machine, the assembler and the packer all read these from here, so the three cannot drift
// apart. Plain constants only: the tools include it without linking the machine.
#pragma once

#include <cstdint>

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

namespace Opcode {
enum : uint32_t {
    Halt = 0,
    Wait,
    Jump,
    Call,
    Return,
    JumpIfTrue,
    JumpIfFalse,
    IntEqual,
    IntNotEqual,
    IntGreater,
    IntGreaterOrEqual,
    IntLess,
    IntLessOrEqual,
    FloatEqual,
    FloatNotEqual,
    FloatGreater,
    FloatGreaterOrEqual,
    FloatLess,
    FloatLessOrEqual,
    Move,
    LoadAddress,
    Push,
    Pop,
    PortIn,
    PortOut,
    CopyString,
    FillString,
    CompareString,
    IntToFloat,
    FloatToInt,
    IntToBool,
    FloatToBool,
    BitNot,
    BitAnd,
    BitOr,
    BitXor,
    BoolNot,
    Shift,
    IntAdd,
    IntSub,
    IntMul,
    IntDiv,
    IntMod,
    IntNegate,
    IntMin,
    IntMax,
    IntAbs,
    FloatAdd,
    FloatSub,
    FloatMul,
    FloatDiv,
    FloatMod,
    FloatNegate,
    FloatMin,
    FloatMax,
    FloatAbs,
    Floor,
    Ceil,
    Round,
    Sin,
    Acos,
    Atan2,
    Log,
    Pow,
    Count
};
}
static_assert(Opcode::Move == 19 && Opcode::Count == 64);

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

// The value the CPU stores in R0 when it faults.
enum class CPUFault : uint32_t {
    BadMemoryRead = 0,
    BadMemoryWrite = 1,
    BadPortRead = 2,
    BadPortWrite = 3,
    StackFull = 4,
    StackEmpty = 5,
    DivideByZero = 6,
    AcosDomain = 7,
    Atan2Origin = 8,
    LogDomain = 9,
    PowDomain = 10,
};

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
