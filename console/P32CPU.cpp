#include "console/P32CPU.h"

#include <bit>
#include <cmath>
#include <cstdio>

#include "console/P32Disassembly.h"

namespace P32 {

namespace {

// Registers hold floats bit for bit.
inline int32_t AsInt(uint32_t bits) {
    return static_cast<int32_t>(bits);
}

constexpr float TwoPow23 = 8388608.0f;
constexpr uint32_t DeviceMask = 0xF0000000;  // the device bits, and the two ignored above them
constexpr uint32_t LocalMask = 0x0FFFFFFF;
// ROM code is decoded ahead up to this many words (16 bytes each); the rest of a larger ROM
// runs decoded as it comes.
constexpr uint32_t DecodedWordsLimit = 1u << 20;

// Floats this large are already whole; infinities and NaN keep their exact bits.
// Nearest integer, halves away from zero. Not roundf: mingw-w64's adds one half and floors,
// which takes the float just below 0.5 up to 1, so the Windows build would compute otherwise.
inline float RoundHalfAway(float value) {
    const float whole = std::trunc(value);
    // value - whole is exact: both share sign and exponent range, and it is below one.
    if (std::fabs(value - whole) >= 0.5f) return whole + std::copysign(1.0f, value);
    return whole;
}

inline bool HasFraction(float value) {
    return fabsf(value) < TwoPow23;
}

uint32_t FloatToIntBits(uint32_t bits) {
    const float value = std::bit_cast<float>(bits);
    // NaN fails both tests.
    if (value >= -2147483648.0f && value < 2147483648.0f)
        return static_cast<uint32_t>(static_cast<int32_t>(value));
    return 0x80000000u;
}

uint32_t ShiftBits(uint32_t value, uint32_t count) {
    if (AsInt(count) > 0) return value << (count & 31);
    return value >> ((0u - count) & 31);
}

bool IsWholeExponent(float exponent) {
    return fabsf(exponent) >= TwoPow23 || exponent == truncf(exponent);
}

}  // namespace

P32CPU::P32CPU(P32MemoryBus& memory, P32ControlBus& control, const P32Messages& messages)
    : Memory(memory), Control(control), Messages(messages) {
    Reset();
}

void P32CPU::Reset() {
    CodeChanged();
    LastFaultLogged.reset();
    for (int i = 0; i < 14; ++i) R[i] = 0;
    R[14] = R[15] = StackTop;
    InstructionPointer = BiosEntryPoint;
    Instruction = Immediate = 0;
    Halted = Waiting = false;
}

void P32CPU::CodeChanged() {
    for (DecodedCode& code : Decoded) code.Current = false;
    // Decoded now rather than in the next frame, which then allocates nothing.
    uint32_t noCycles = 0;
    Execute(0, noCycles);
}

void P32CPU::Step() {
    uint32_t cycles = 0;
    Execute(1, cycles);
}

void P32CPU::Run(uint32_t cycles, uint32_t& cycleCounter) {
    if (Halted || Waiting) return;
    try {
        Execute(cycles, cycleCounter);
    } catch (const CPUException&) {
        // The fault handler runs from the next frame on.
        LogFault();
    }
}

void P32CPU::LogFault() {
    // A machine without a fault handler faults the same way in every frame: once is enough.
    const std::array<uint32_t, 4> diagnosis = {R[0], R[1], R[2], R[3]};
    if (diagnosis == LastFaultLogged) return;
    LastFaultLogged = diagnosis;
    char next[16];
    std::snprintf(next, sizeof next, "0x%X", R[1]);
    Messages.Log("CPU fault " + FaultName(R[0]) + " before " + next + ", last instruction \"" +
                 Disassemble(R[2], R[3]) + "\"");
}

void P32CPU::RecordFault(CPUFault fault) {
    R[0] = static_cast<uint32_t>(fault);
    R[1] = InstructionPointer;
    R[2] = Instruction;
    R[3] = Immediate;
    R[14] = R[15] = StackTop;
    InstructionPointer = BiosFaultHandler;
}

struct P32CPU::HandlerTables {
    const void* const* Opcodes;    // by opcode and immediate flag (the top seven bits)
    const void* const* MoveModes;  // by Move mode and immediate flag
    const void* FromWords;         // runs the word as it comes, without the decoded copy
};

void P32CPU::Decode(P32DecodedInstruction& entry, uint32_t word, uint32_t immediate,
                    const HandlerTables& handlers) {
    const uint32_t withImmediate = (word >> 25) & 1;
    entry.Handler = (word >> Encoding::OpcodeShift) == Opcode::Move
                        ? handlers.MoveModes[((word >> Encoding::MoveModeShift) & 7) * 2 + withImmediate]
                        : handlers.Opcodes[word >> 25];
    entry.Immediate = immediate;
    entry.A = static_cast<uint8_t>((word >> Encoding::RegisterAShift) & 15);
    entry.B = static_cast<uint8_t>((word >> Encoding::RegisterBShift) & 15);
    entry.Port = static_cast<uint16_t>(word & Encoding::PortMask);
}

void P32CPU::DecodeRoms(const HandlerTables& handlers) {
    for (uint32_t device = 1; device <= 2; ++device) {
        DecodedCode& code = Decoded[device];
        const P32DirectWords words = Memory.CodeWords(device);
        if (code.Current && code.Words == words.Data && code.WordCount == words.Size) continue;
        code.Current = true;
        code.Words = words.Data;
        code.WordCount = words.Size;
        code.Size = words.Size < DecodedWordsLimit ? words.Size : DecodedWordsLimit;
        std::vector<P32DecodedInstruction>(code.Size).swap(code.Entries);
        for (uint32_t i = 0; i < code.Size; ++i) {
            const uint32_t word = words.Data[i];
            const uint32_t length = word & Encoding::HasImmediateBit ? 2 : 1;
            // An instruction whose successor lies past the decoded words, or whose immediate
            // is missing, runs from the words themselves, as RAM code does.
            if (i + length >= code.Size) {
                code.Entries[i].Handler = handlers.FromWords;
                continue;
            }
            Decode(code.Entries[i], word, length == 2 ? words.Data[i + 1] : 0, handlers);
        }
    }
}

// The interpreter. Speed matters here (up to 15 million instructions a second at full
// speed), so the hot state lives in locals and the common paths are short:
// - the next instruction is an entry of decoded code: its handler's address, its registers,
//   its port and its immediate, so an instruction is one jump to its handler, which ends
//   with the count of the cycle and the jump to the next one. ROM code is decoded ahead (at
//   a load or a reset); code in RAM or on the memory card is decoded one instruction at a
//   time into a scratch entry, followed by entries that fetch the next;
// - a jump inside the decoded window is an index check; anything else finds its device
//   again, faulting past the end of its words;
// - RAM reads and writes are a compare and a load or store; ROM reads take a local table of
//   the devices' words; everything else goes through the bus. A push or pop whose stack top
//   is in RAM is one compare and the load or store;
// - port reads the control bus marks direct (the timer's) are a load; the others call the
//   device.
// Before any call that can fault or reach a memory device, the locals are written back
// (P32_SYNC), so a fault reports what a one-step-at-a-time machine would. Port accesses write
// back only the cycle count, which the timer reports: devices never look at the CPU.
#if !defined(__GNUC__)
#error "The interpreter jumps through label addresses, a GCC and Clang extension."
#endif

// The decoded code holds this function's label addresses: one copy of it only.
#if defined(__clang__)
[[gnu::noinline]]
#else
[[gnu::noinline, gnu::noclone]]
#endif
void P32CPU::Execute(uint32_t cycles, uint32_t& cycleCounter) {
#define P32_PAIR(name) &&name##_0, &&name##_1
    // By opcode, from the instruction table; Move's entry is never used, as Move decodes
    // through the second table, by mode.
#define P32_HANDLER_ENTRY(name, opcode, form) P32_PAIR(name),
    static const void* const OpcodeHandlers[128] = {P32_INSTRUCTIONS(P32_HANDLER_ENTRY)};
#undef P32_HANDLER_ENTRY
    static const void* const MoveHandlers[16] = {P32_PAIR(Move0), P32_PAIR(Move1), P32_PAIR(Move2),
                                                 P32_PAIR(Move3), P32_PAIR(Move4), P32_PAIR(Move5),
                                                 P32_PAIR(Move6), P32_PAIR(Move7)};
#undef P32_PAIR
    const HandlerTables handlers{OpcodeHandlers, MoveHandlers, &&FromWords};
    DecodeRoms(handlers);
    if (cycles == 0) return;

    uint32_t* const ram = Memory.RamWords();
    const uint32_t ramSize = Memory.RamSize();
    const uint32_t popLimit = ramSize < StackTop ? ramSize : StackTop;  // a pop below it is a load
    const P32DirectWords direct[4] = {Memory.DirectWords(0), Memory.DirectWords(1), Memory.DirectWords(2),
                                      Memory.DirectWords(3)};
    const uint32_t* const* const directPorts = Control.DirectReads();
    const uint32_t counterEnd = cycleCounter + cycles;
    // ~(cycles left after the running instruction): an increment to 0 ends the run.
    uint32_t pending = ~cycles + 1;  // the first instruction is counted
    uint32_t immediate = Immediate;
    // The window of decoded code the next entry is in: instruction pointer = codeBase + the
    // entry's index, whose word is codeWords[index]. windowSize 0 for the scratch entry,
    // so any jump from it finds its device again.
    const P32DecodedInstruction* entryBase = nullptr;
    const uint32_t* codeWords = nullptr;
    uint32_t codeBase = 0;
    uint32_t windowSize = 0;
    const P32DecodedInstruction* e = nullptr;
    // Where `enter` finds the next instruction (already counted), and the word of the one
    // before it, which a fetch past the end of a device reports.
    uint32_t address = InstructionPointer;
    uint32_t lastInstruction = Instruction;
    uint32_t stopLength = 0;  // the length of the last instruction, when a run ends after it
    // Code outside the ROMs: one instruction and its words, then entries that fetch the next.
    uint32_t scratchWords[2] = {};
    P32DecodedInstruction scratch[3];
    scratch[1].Handler = scratch[2].Handler = &&NextFromWords;

#define P32_INDEX() static_cast<uint32_t>(e - entryBase)
#define P32_SYNC_AT(ip)                       \
    do {                                      \
        InstructionPointer = (ip);            \
        Instruction = codeWords[P32_INDEX()]; \
        Immediate = immediate;                \
        cycleCounter = counterEnd - ~pending; \
    } while (0)
    // The instruction pointer is already past the instruction and its immediate.
#define P32_SYNC() P32_SYNC_AT(codeBase + P32_INDEX() + length)
#define P32_FAULT(code)             \
    do {                            \
        P32_SYNC();                 \
        RaiseFault(CPUFault::code); \
    } while (0)
#define P32_READ(address, target)                                          \
    do {                                                                   \
        const uint32_t readAddress = (address);                            \
        if (readAddress < ramSize) [[likely]] {                            \
            target = ram[readAddress];                                     \
        } else {                                                           \
            const P32DirectWords& words = direct[(readAddress >> 28) & 3]; \
            const uint32_t local = readAddress & LocalMask;                \
            if (local < words.Size) {                                      \
                target = words.Data[local];                                \
            } else {                                                       \
                P32_SYNC();                                                \
                target = Memory.ReadMemory(readAddress);                   \
            }                                                              \
        }                                                                  \
    } while (0)
#define P32_WRITE(address, value)                      \
    do {                                               \
        const uint32_t writeAddress = (address);       \
        const uint32_t written = (value);              \
        if (writeAddress < ramSize) [[likely]] {       \
            ram[writeAddress] = written;               \
        } else {                                       \
            P32_SYNC();                                \
            Memory.WriteMemory(writeAddress, written); \
        }                                              \
    } while (0)
    // A push: with the new top in RAM (so not below 0 either) a store; else the full checks.
    // The value is taken after the stack pointer moves, as a push of R15 sees it.
#define P32_PUSH(value)                               \
    do {                                              \
        const uint32_t top = R[15] - 1;               \
        R[15] = top;                                  \
        if (top < ramSize) [[likely]] {               \
            ram[top] = (value);                       \
        } else {                                      \
            if (AsInt(top) < 0) P32_FAULT(StackFull); \
            P32_WRITE(top, (value));                  \
        }                                             \
    } while (0)
    // The next instruction: counted, then run.
#define P32_NEXT()                         \
    do {                                   \
        e += length;                       \
        if (++pending == 0) [[unlikely]] { \
            stopLength = length;           \
            goto stop;                     \
        }                                  \
        goto * e->Handler;                 \
    } while (0)
    // Control goes elsewhere.
#define P32_JUMP(target)                                  \
    do {                                                  \
        const uint32_t jumpTarget = (target);             \
        if (++pending == 0) [[unlikely]] {                \
            pending = ~0u; /* no cycles left */           \
            P32_SYNC_AT(jumpTarget);                      \
            return;                                       \
        }                                                 \
        const uint32_t jumpIndex = jumpTarget - codeBase; \
        if (jumpIndex < windowSize) [[likely]] {          \
            e = entryBase + jumpIndex;                    \
            goto * e->Handler;                            \
        }                                                 \
        lastInstruction = codeWords[P32_INDEX()];         \
        address = jumpTarget;                             \
        goto enter;                                       \
    } while (0)
    // The string instructions' repeat: a jump back one word, from just past the instruction.
#define P32_REPEAT() P32_JUMP(codeBase + P32_INDEX() + length - 1)
#define P32_A R[registerA]
#define P32_B R[registerB]
    // The second operand: the immediate when the instruction carries one, else register B.
#define P32_V (withImmediate ? immediate : P32_B)
#define P32_FA std::bit_cast<float>(P32_A)
#define P32_FV std::bit_cast<float>(P32_V)
#define P32_SET_FLOAT(value) P32_A = std::bit_cast<uint32_t>(value)
    // A handler knows at compile time whether the instruction carries an immediate; it
    // takes its register numbers into locals, as stores to the registers could otherwise
    // be taken to change them.
#define P32_HANDLER(label, carriesImmediate, ...)                           \
    label : {                                                               \
        [[maybe_unused]] constexpr bool withImmediate = (carriesImmediate); \
        [[maybe_unused]] constexpr uint32_t length = withImmediate ? 2 : 1; \
        if constexpr (withImmediate) immediate = e->Immediate;              \
        [[maybe_unused]] const uint32_t registerA = e->A;                   \
        [[maybe_unused]] const uint32_t registerB = e->B;                   \
        __VA_ARGS__                                                         \
        P32_NEXT();                                                         \
    }
#define P32_OP(name, ...)                     \
    P32_HANDLER(name##_0, false, __VA_ARGS__) \
    P32_HANDLER(name##_1, true, __VA_ARGS__)
#define P32_MOVE(mode, ...)                         \
    P32_HANDLER(Move##mode##_0, false, __VA_ARGS__) \
    P32_HANDLER(Move##mode##_1, true, __VA_ARGS__)

    goto enter;

    // The end of the cycles, after an instruction of stopLength words.
stop:
    InstructionPointer = codeBase + P32_INDEX();
    Instruction = codeWords[P32_INDEX() - stopLength];
    Immediate = immediate;
    cycleCounter = counterEnd;
    return;

    // A decoded ROM entry whose successor is not decoded: its words run it.
FromWords:
    address = codeBase + P32_INDEX();
    goto enterWords;

    // After the scratch entry: the next word.
NextFromWords:
    address = codeBase + P32_INDEX();
    lastInstruction = scratchWords[0];
    goto enter;

enter : {
    const uint32_t local = address & LocalMask;
    const DecodedCode& code = Decoded[(address >> 28) & 3];
    if (local < code.Size) {
        entryBase = code.Entries.data();
        codeWords = code.Words;
        codeBase = address & DeviceMask;
        windowSize = code.Size;
        e = entryBase + local;
        goto * e->Handler;
    }
}
enterWords : {
    const uint32_t local = address & LocalMask;
    const P32DirectWords words = Memory.CodeWords(address >> 28);
    if (local >= words.Size) {  // nothing there to fetch
        InstructionPointer = address;
        Instruction = lastInstruction;
        Immediate = immediate;
        cycleCounter = counterEnd - ~pending;
        RaiseFault(CPUFault::BadMemoryRead);
    }
    const uint32_t word = words.Data[local];
    if (word & Encoding::HasImmediateBit) {
        if (local + 1 >= words.Size) {  // the immediate would be the word past the last one
            InstructionPointer = address + 1;
            Instruction = word;
            Immediate = immediate;
            cycleCounter = counterEnd - ~pending;
            RaiseFault(CPUFault::BadMemoryRead);
        }
        scratchWords[1] = words.Data[local + 1];
    }
    scratchWords[0] = word;
    Decode(scratch[0], word, scratchWords[1], handlers);
    entryBase = e = scratch;
    codeWords = scratchWords;
    codeBase = address;
    windowSize = 0;
    goto * e->Handler;
}

    P32_OP(Halt, {
        Halted = true;
        P32_SYNC();
        Messages.Log("CPU halted");
        return;
    })
    P32_OP(Wait, {
        Waiting = true;
        P32_SYNC();
        return;
    })
    P32_OP(Jump, { P32_JUMP(withImmediate ? immediate : P32_A); })
    P32_OP(Call, {
        P32_PUSH(codeBase + P32_INDEX() + length);
        P32_JUMP(withImmediate ? immediate : P32_A);
    })
    P32_OP(Return, {
        const uint32_t top = R[15];
        if (top < popLimit) [[likely]] {  // as Pop: a load, and the stack cannot be empty after it
            R[15] = top + 1;
            P32_JUMP(ram[top]);
        }
        uint32_t target;
        P32_READ(top, target);
        R[15] += 1;
        if (AsInt(R[15]) > static_cast<int32_t>(StackTop)) {
            P32_SYNC_AT(target);  // the fault reports the new address
            RaiseFault(CPUFault::StackEmpty);
        }
        P32_JUMP(target);
    })
    P32_OP(JumpIfTrue, {
        if (P32_A != 0) P32_JUMP(P32_V);
    })
    P32_OP(JumpIfFalse, {
        if (P32_A == 0) P32_JUMP(P32_V);
    })
    P32_OP(IntEqual, { P32_A = P32_A == P32_V; })
    P32_OP(IntNotEqual, { P32_A = P32_A != P32_V; })
    P32_OP(IntGreater, { P32_A = AsInt(P32_A) > AsInt(P32_V); })
    P32_OP(IntGreaterOrEqual, { P32_A = AsInt(P32_A) >= AsInt(P32_V); })
    P32_OP(IntLess, { P32_A = AsInt(P32_A) < AsInt(P32_V); })
    P32_OP(IntLessOrEqual, { P32_A = AsInt(P32_A) <= AsInt(P32_V); })
    // IEEE comparisons already give false with a NaN, and true for != .
    P32_OP(FloatEqual, { P32_A = P32_FA == P32_FV; })
    P32_OP(FloatNotEqual, { P32_A = P32_FA != P32_FV; })
    P32_OP(FloatGreater, { P32_A = P32_FA > P32_FV; })
    P32_OP(FloatGreaterOrEqual, { P32_A = P32_FA >= P32_FV; })
    P32_OP(FloatLess, { P32_A = P32_FA < P32_FV; })
    P32_OP(FloatLessOrEqual, { P32_A = P32_FA <= P32_FV; })
    P32_OP(LoadAddress, { P32_A = withImmediate ? P32_B + immediate : P32_B; })
    P32_OP(Push, { P32_PUSH(P32_A); })
    P32_OP(Pop, {
        const uint32_t top = R[15];
        // Below the stack top in RAM one word more cannot empty the stack, unless the word
        // popped went to R15 itself.
        if (registerA != 15 && top < popLimit) [[likely]] {
            P32_A = ram[top];
            R[15] = top + 1;
        } else {
            uint32_t value;
            P32_READ(top, value);
            P32_A = value;
            R[15] += 1;
            if (AsInt(R[15]) > static_cast<int32_t>(StackTop)) P32_FAULT(StackEmpty);
        }
    })
    P32_OP(PortIn, {
        // Devices never look at the CPU, but the timer counts its cycles.
        cycleCounter = counterEnd - ~pending;
        const uint32_t port = e->Port;
        const uint32_t directPort = port & 0x7FF;  // port bits 11-13 select nothing
        if (directPort < P32ControlBus::DirectReadPorts && directPorts[directPort]) {
            P32_A = *directPorts[directPort];
        } else {
            uint32_t value = 0;
            if (!Control.TryReadPort(port, value)) P32_FAULT(BadPortRead);
            P32_A = value;
        }
    })
    P32_OP(PortOut, {
        cycleCounter = counterEnd - ~pending;
        if (!Control.TryWritePort(e->Port, P32_V)) P32_FAULT(BadPortWrite);
    })
    P32_OP(CopyString, {
        uint32_t value;
        P32_READ(R[12], value);
        P32_WRITE(R[13], value);
        R[12] += 1;
        R[13] += 1;
        if (AsInt(R[11]) > 0) {
            R[11] -= 1;
            if (R[11] != 0) P32_REPEAT();
        }
    })
    P32_OP(FillString, {
        P32_WRITE(R[13], R[12]);
        R[13] += 1;
        if (AsInt(R[11]) > 0) {
            R[11] -= 1;
            if (R[11] != 0) P32_REPEAT();
        }
    })
    P32_OP(CompareString, {
        uint32_t value;
        P32_READ(R[13], value);
        P32_A = value;
        P32_READ(R[12], value);
        P32_A -= value;
        if (P32_A == 0) {
            R[12] += 1;
            R[13] += 1;
            if (AsInt(R[11]) > 0) {
                R[11] -= 1;
                if (R[11] != 0) P32_REPEAT();
            }
        }
    })
    P32_OP(IntToFloat, { P32_SET_FLOAT(static_cast<float>(AsInt(P32_A))); })
    P32_OP(FloatToInt, { P32_A = FloatToIntBits(P32_A); })
    P32_OP(IntToBool, { P32_A = P32_A != 0; })
    P32_OP(FloatToBool, { P32_A = P32_FA != 0.0f; })
    P32_OP(BitNot, { P32_A = ~P32_A; })
    P32_OP(BitAnd, { P32_A &= P32_V; })
    P32_OP(BitOr, { P32_A |= P32_V; })
    P32_OP(BitXor, { P32_A ^= P32_V; })
    P32_OP(BoolNot, { P32_A = P32_A == 0; })
    P32_OP(Shift, { P32_A = ShiftBits(P32_A, P32_V); })
    P32_OP(IntAdd, { P32_A += P32_V; })
    P32_OP(IntSub, { P32_A -= P32_V; })
    P32_OP(IntMul, { P32_A *= P32_V; })
    P32_OP(IntDiv, {
        const int32_t divisor = AsInt(P32_V);
        if (divisor == 0) P32_FAULT(DivideByZero);
        // The one quotient that does not fit wraps to itself rather than trapping the host.
        if (divisor == -1)
            P32_A = 0u - P32_A;
        else
            P32_A = static_cast<uint32_t>(AsInt(P32_A) / divisor);
    })
    P32_OP(IntMod, {
        const int32_t divisor = AsInt(P32_V);
        if (divisor == 0) P32_FAULT(DivideByZero);
        if (divisor == -1)
            P32_A = 0;
        else
            P32_A = static_cast<uint32_t>(AsInt(P32_A) % divisor);
    })
    P32_OP(IntNegate, { P32_A = 0u - P32_A; })
    P32_OP(IntMin, {
        const uint32_t value = P32_V;
        if (AsInt(P32_A) > AsInt(value)) P32_A = value;
    })
    P32_OP(IntMax, {
        const uint32_t value = P32_V;
        if (AsInt(P32_A) < AsInt(value)) P32_A = value;
    })
    P32_OP(IntAbs, {  // the most negative value stays as it is
        if (AsInt(P32_A) < 0) P32_A = 0u - P32_A;
    })
    P32_OP(FloatAdd, { P32_SET_FLOAT(P32_FA + P32_FV); })
    P32_OP(FloatSub, { P32_SET_FLOAT(P32_FA - P32_FV); })
    P32_OP(FloatMul, { P32_SET_FLOAT(P32_FA * P32_FV); })
    P32_OP(FloatDiv, {
        const float divisor = P32_FV;
        if (divisor == 0.0f) P32_FAULT(DivideByZero);
        P32_SET_FLOAT(P32_FA / divisor);
    })
    P32_OP(FloatMod, {
        const float divisor = P32_FV;
        if (divisor == 0.0f) P32_FAULT(DivideByZero);
        P32_SET_FLOAT(fmodf(P32_FA, divisor));
    })
    P32_OP(FloatNegate, { P32_A ^= 0x80000000u; })
    P32_OP(FloatMin, {
        const uint32_t value = P32_V;
        if (std::bit_cast<float>(value) < P32_FA) P32_A = value;
    })
    P32_OP(FloatMax, {
        const uint32_t value = P32_V;
        if (std::bit_cast<float>(value) > P32_FA) P32_A = value;
    })
    P32_OP(FloatAbs, { P32_A &= 0x7FFFFFFFu; })
    P32_OP(Floor, {
        if (HasFraction(P32_FA)) P32_SET_FLOAT(floorf(P32_FA));
    })
    P32_OP(Ceil, {
        if (HasFraction(P32_FA)) P32_SET_FLOAT(ceilf(P32_FA));
    })
    P32_OP(Round, { P32_SET_FLOAT(RoundHalfAway(P32_FA)); })
    P32_OP(Sin, { P32_SET_FLOAT(sinf(P32_FA)); })
    P32_OP(Acos, {
        const float value = P32_FA;
        if (value < -1.0f || value > 1.0f) P32_FAULT(AcosDomain);
        P32_SET_FLOAT(acosf(value));
    })
    P32_OP(Atan2, {  // x is always register B
        const float y = P32_FA, x = std::bit_cast<float>(P32_B);
        if (y == 0.0f && x == 0.0f) P32_FAULT(Atan2Origin);
        P32_SET_FLOAT(atan2f(y, x));
    })
    P32_OP(Log, {
        const float value = P32_FA;
        if (value <= 0.0f) P32_FAULT(LogDomain);
        P32_SET_FLOAT(logf(value));
    })
    P32_OP(Pow, {  // the exponent is always register B
        const float base = P32_FA, exponent = std::bit_cast<float>(P32_B);
        if (base < 0.0f && !IsWholeExponent(exponent)) P32_FAULT(PowDomain);
        P32_SET_FLOAT(powf(base, exponent));
    })
    // Move's entry in the opcode table: Decode never takes it.
Move_0:
Move_1:
    goto Move0_0;
    // Move, by mode; mode 0 without an immediate loads the last one.
    P32_MOVE(0, { P32_A = immediate; })
    P32_MOVE(1, { P32_A = P32_B; })
    P32_MOVE(2, {
        uint32_t value;
        P32_READ(immediate, value);
        P32_A = value;
    })
    P32_MOVE(3, {
        uint32_t value;
        P32_READ(P32_B, value);
        P32_A = value;
    })
    P32_MOVE(4, {
        uint32_t value;
        P32_READ(P32_B + immediate, value);
        P32_A = value;
    })
    P32_MOVE(5, { P32_WRITE(immediate, P32_B); })
    P32_MOVE(6, { P32_WRITE(P32_A, P32_B); })
    P32_MOVE(7, { P32_WRITE(P32_A + immediate, P32_B); })

#undef P32_MOVE
#undef P32_OP
#undef P32_HANDLER
#undef P32_SET_FLOAT
#undef P32_FV
#undef P32_FA
#undef P32_V
#undef P32_B
#undef P32_A
#undef P32_REPEAT
#undef P32_JUMP
#undef P32_NEXT
#undef P32_PUSH
#undef P32_WRITE
#undef P32_READ
#undef P32_FAULT
#undef P32_SYNC
#undef P32_SYNC_AT
#undef P32_INDEX
}

}  // namespace P32
