#include "console/P32CPU.h"

#include <bit>
#include <cmath>

namespace P32 {

namespace {

// Registers hold floats bit for bit.
inline int32_t AsInt(uint32_t bits) {
    return static_cast<int32_t>(bits);
}

constexpr float TwoPow23 = 8388608.0f;
constexpr uint32_t DeviceMask = 0xF0000000;  // the device bits, and the two ignored above them
constexpr uint32_t LocalMask = 0x0FFFFFFF;

// Floats this large are already whole; infinities and NaN keep their exact bits.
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
    for (int i = 0; i < 14; ++i) R[i] = 0;
    R[14] = R[15] = StackTop;
    InstructionPointer = BiosEntryPoint;
    Instruction = Immediate = 0;
    Halted = Waiting = false;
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
    }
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

// The interpreter. Speed matters here (up to 15 million instructions a second at full
// speed), so the hot state lives in locals and the common paths are short:
// - code is fetched from a window onto the words of the device that holds the instruction
//   pointer, which is kept as an offset into that window. The run is cut into segments that
//   cannot leave the window even if every instruction carried an immediate, so inside a
//   segment a fetch is a plain load. A jump keeps the segment when the rest of it still fits
//   at the target (always backwards; forwards when the window has the room); any other jump
//   ends it, and the next one starts at the target, finding its window again. The memory
//   card's words are fetched directly too: reading them changes nothing;
// - RAM reads and writes are a compare and a load or store; ROM reads take a local table of
//   the devices' words; everything else goes through the bus. A push or pop whose stack top
//   is in RAM is one compare and the load or store;
// - port reads the control bus marks direct (the timer's) are a load; the others call the
//   device;
// - the decode is one jump table on the top eleven bits: opcode, immediate flag and register
//   A. So each handler knows at compile time whether its second operand is the immediate, and
//   finds register A with one mask (Push and Pop have a handler per register A). Move goes on
//   to a second table on its mode and register B. With GCC or Clang the handlers jump to each
//   other through the table (each ends with the next fetch); elsewhere a switch does the same.
// Before any call that can fault or reach a memory device, the locals are written back
// (P32_SYNC), so a fault reports what a one-step-at-a-time machine would. Port accesses write
// back only the cycle count, which the timer reports: devices never look at the CPU.
#if defined(__GNUC__) && !defined(P32_SWITCH_DISPATCH)
#define P32_THREADED 1
#else
#define P32_THREADED 0
#endif

void P32CPU::Execute(uint32_t cycles, uint32_t& cycleCounter) {
    uint32_t* const ram = Memory.RamWords();
    const uint32_t ramSize = Memory.RamSize();
    const uint32_t popLimit = ramSize < StackTop ? ramSize : StackTop;  // a pop below it is a load
    const P32DirectWords direct[4] = {Memory.DirectWords(0), Memory.DirectWords(1), Memory.DirectWords(2),
                                      Memory.DirectWords(3)};
    const uint32_t* const* const directPorts = Control.DirectReads();
    const uint32_t counterEnd = cycleCounter + cycles;
    uint32_t unassigned = cycles;  // cycles not yet given to a segment
    uint32_t pending = ~0u;        // ~(instructions left in this segment): an increment to 0 ends it

    uint32_t instruction = Instruction;
    uint32_t immediate = Immediate;
    uint32_t windowBase = InstructionPointer & DeviceMask;
    size_t offset = InstructionPointer & LocalMask;  // instruction pointer = windowBase + offset
    P32DirectWords window = Memory.CodeWords(InstructionPointer >> 28);
    size_t t = 0;  // instruction >> 21, the dispatch index; register A is its low four bits

#define P32_SYNC()                                                       \
    do {                                                                 \
        InstructionPointer = windowBase + static_cast<uint32_t>(offset); \
        Instruction = instruction;                                       \
        Immediate = immediate;                                           \
        cycleCounter = counterEnd - unassigned - ~pending;               \
    } while (0)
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
#if P32_THREADED
#define P32_DISPATCH() goto* Handlers[t]
#else
#define P32_DISPATCH() goto dispatch
#endif
    // The next instruction of this segment, or a new segment.
#define P32_NEXT()                                  \
    do {                                            \
        if (++pending == 0) goto newSegment;        \
        instruction = window.Data[offset++];        \
        t = static_cast<size_t>(instruction) >> 21; \
        P32_DISPATCH();                             \
    } while (0)
    // Control goes elsewhere: the rest of the segment is given back.
#define P32_JUMP(target)                                                            \
    do {                                                                            \
        const size_t jumpedTo = static_cast<uint32_t>((target)-windowBase);         \
        /* The segment goes on at the target while the rest of it still fits        \
           there: always backwards, forwards when the window has room. */           \
        if (jumpedTo <= offset || jumpedTo + 2 * size_t{~pending} <= window.Size) { \
            offset = jumpedTo;                                                      \
            P32_NEXT();                                                             \
        }                                                                           \
        offset = jumpedTo;                                                          \
        unassigned += ~pending;                                                     \
        goto newSegment;                                                            \
    } while (0)
#define P32_A R[t & 15]
#define P32_B R[(instruction >> Encoding::RegisterBShift) & 15]
    // The second operand: the immediate when the instruction carries one, else register B.
#define P32_V (withImmediate ? immediate : P32_B)
#define P32_FA std::bit_cast<float>(P32_A)
#define P32_FV std::bit_cast<float>(P32_V)
#define P32_SET_FLOAT(value) P32_A = std::bit_cast<uint32_t>(value)
    // Each opcode twice: without an immediate, then with one (read before the body runs;
    // the segment guarantees it lies in the window).
#if P32_THREADED
#define P32_LABEL(opcode, withImmediate) Op##opcode##_##withImmediate:
#define P32_LABEL_A(opcode, withImmediate, a) Op##opcode##_##withImmediate##_##a:
#else
#define P32_CASE4(n) \
    case (n):        \
    case (n) + 1:    \
    case (n) + 2:    \
    case (n) + 3:
#define P32_CASE16(n) P32_CASE4(n) P32_CASE4((n) + 4) P32_CASE4((n) + 8) P32_CASE4((n) + 12)
#define P32_LABEL(opcode, withImmediate) P32_CASE16(((opcode)*2 + (withImmediate)) * 16)
#define P32_LABEL_A(opcode, withImmediate, a) case ((opcode)*2 + (withImmediate)) * 16 + (a):
#endif
#define P32_OP(opcode, ...)                                    \
    P32_LABEL(opcode, 0) {                                     \
        [[maybe_unused]] constexpr bool withImmediate = false; \
        __VA_ARGS__                                            \
        P32_NEXT();                                            \
    }                                                          \
    P32_LABEL(opcode, 1) {                                     \
        immediate = window.Data[offset++];                     \
        [[maybe_unused]] constexpr bool withImmediate = true;  \
        __VA_ARGS__                                            \
        P32_NEXT();                                            \
    }

    // The stack instructions have a handler per register A as well (A is the low four bits of
    // the table index), so each takes register A as a constant.
#define P32_OP_FOR_A(opcode, a, ...)                           \
    P32_LABEL_A(opcode, 0, a) {                                \
        [[maybe_unused]] constexpr bool withImmediate = false; \
        [[maybe_unused]] constexpr uint32_t registerA = (a);   \
        __VA_ARGS__                                            \
        P32_NEXT();                                            \
    }                                                          \
    P32_LABEL_A(opcode, 1, a) {                                \
        immediate = window.Data[offset++];                     \
        [[maybe_unused]] constexpr bool withImmediate = true;  \
        [[maybe_unused]] constexpr uint32_t registerA = (a);   \
        __VA_ARGS__                                            \
        P32_NEXT();                                            \
    }
// Expands `each(first, r, ...)` for every register number r, so a handler exists per register.
// clang-format off
#define P32_FOR_REGISTERS(each, first, ...)                                \
    each(first, 0, __VA_ARGS__) each(first, 1, __VA_ARGS__)                \
    each(first, 2, __VA_ARGS__) each(first, 3, __VA_ARGS__)                \
    each(first, 4, __VA_ARGS__) each(first, 5, __VA_ARGS__)                \
    each(first, 6, __VA_ARGS__) each(first, 7, __VA_ARGS__)                \
    each(first, 8, __VA_ARGS__) each(first, 9, __VA_ARGS__)                \
    each(first, 10, __VA_ARGS__) each(first, 11, __VA_ARGS__)              \
    each(first, 12, __VA_ARGS__) each(first, 13, __VA_ARGS__)              \
    each(first, 14, __VA_ARGS__) each(first, 15, __VA_ARGS__)
// clang-format on
#define P32_OP_BY_A(opcode, ...) P32_FOR_REGISTERS(P32_OP_FOR_A, opcode, __VA_ARGS__)
#define P32_RA R[registerA]

    // Move goes on to a second table, on its mode and register B (bits 14-20, read the same
    // way with or without an immediate), so each Move handler knows register B as a constant.
#if P32_THREADED
#define P32_MOVE_DISPATCH() goto* MoveHandlers[(instruction >> Encoding::MoveModeShift) & 127]
#define P32_MOVE_LABEL(mode, b) Move##mode##_##b:
#else
#define P32_MOVE_DISPATCH() goto moveDispatch
#define P32_MOVE_LABEL(mode, b) case (b)*8 + (mode):
#endif
#define P32_MOVE_FOR(mode, b, ...)                           \
    P32_MOVE_LABEL(mode, b) {                                \
        [[maybe_unused]] constexpr uint32_t registerB = (b); \
        __VA_ARGS__                                          \
        P32_NEXT();                                          \
    }
#define P32_MOVE(mode, ...) P32_FOR_REGISTERS(P32_MOVE_FOR, mode, __VA_ARGS__)
#define P32_MB R[registerB]

#if P32_THREADED
#define P32_X16(label)                                                                                       \
    label, label, label, label, label, label, label, label, label, label, label, label, label, label, label, \
        label
#define P32_ENTRIES(opcode) P32_X16(&&Op##opcode##_0), P32_X16(&&Op##opcode##_1)
#define P32_BY_A(opcode, withImmediate)                                           \
    &&Op##opcode##_##withImmediate##_0, &&Op##opcode##_##withImmediate##_1,       \
        &&Op##opcode##_##withImmediate##_2, &&Op##opcode##_##withImmediate##_3,   \
        &&Op##opcode##_##withImmediate##_4, &&Op##opcode##_##withImmediate##_5,   \
        &&Op##opcode##_##withImmediate##_6, &&Op##opcode##_##withImmediate##_7,   \
        &&Op##opcode##_##withImmediate##_8, &&Op##opcode##_##withImmediate##_9,   \
        &&Op##opcode##_##withImmediate##_10, &&Op##opcode##_##withImmediate##_11, \
        &&Op##opcode##_##withImmediate##_12, &&Op##opcode##_##withImmediate##_13, \
        &&Op##opcode##_##withImmediate##_14, &&Op##opcode##_##withImmediate##_15
#define P32_ENTRIES_BY_A(opcode) P32_BY_A(opcode, 0), P32_BY_A(opcode, 1)
    static const void* const Handlers[2048] = {
        P32_ENTRIES(0),  P32_ENTRIES(1),       P32_ENTRIES(2),       P32_ENTRIES(3),  P32_ENTRIES(4),
        P32_ENTRIES(5),  P32_ENTRIES(6),       P32_ENTRIES(7),       P32_ENTRIES(8),  P32_ENTRIES(9),
        P32_ENTRIES(10), P32_ENTRIES(11),      P32_ENTRIES(12),      P32_ENTRIES(13), P32_ENTRIES(14),
        P32_ENTRIES(15), P32_ENTRIES(16),      P32_ENTRIES(17),      P32_ENTRIES(18), P32_ENTRIES(19),
        P32_ENTRIES(20), P32_ENTRIES_BY_A(21), P32_ENTRIES_BY_A(22), P32_ENTRIES(23), P32_ENTRIES(24),
        P32_ENTRIES(25), P32_ENTRIES(26),      P32_ENTRIES(27),      P32_ENTRIES(28), P32_ENTRIES(29),
        P32_ENTRIES(30), P32_ENTRIES(31),      P32_ENTRIES(32),      P32_ENTRIES(33), P32_ENTRIES(34),
        P32_ENTRIES(35), P32_ENTRIES(36),      P32_ENTRIES(37),      P32_ENTRIES(38), P32_ENTRIES(39),
        P32_ENTRIES(40), P32_ENTRIES(41),      P32_ENTRIES(42),      P32_ENTRIES(43), P32_ENTRIES(44),
        P32_ENTRIES(45), P32_ENTRIES(46),      P32_ENTRIES(47),      P32_ENTRIES(48), P32_ENTRIES(49),
        P32_ENTRIES(50), P32_ENTRIES(51),      P32_ENTRIES(52),      P32_ENTRIES(53), P32_ENTRIES(54),
        P32_ENTRIES(55), P32_ENTRIES(56),      P32_ENTRIES(57),      P32_ENTRIES(58), P32_ENTRIES(59),
        P32_ENTRIES(60), P32_ENTRIES(61),      P32_ENTRIES(62),      P32_ENTRIES(63)};
#define P32_MOVE_ROW(b) \
    &&Move0_##b, &&Move1_##b, &&Move2_##b, &&Move3_##b, &&Move4_##b, &&Move5_##b, &&Move6_##b, &&Move7_##b
    static const void* const MoveHandlers[128] = {
        P32_MOVE_ROW(0),  P32_MOVE_ROW(1),  P32_MOVE_ROW(2),  P32_MOVE_ROW(3),
        P32_MOVE_ROW(4),  P32_MOVE_ROW(5),  P32_MOVE_ROW(6),  P32_MOVE_ROW(7),
        P32_MOVE_ROW(8),  P32_MOVE_ROW(9),  P32_MOVE_ROW(10), P32_MOVE_ROW(11),
        P32_MOVE_ROW(12), P32_MOVE_ROW(13), P32_MOVE_ROW(14), P32_MOVE_ROW(15)};
#endif

newSegment:
    // A segment runs without window checks: it is never longer than the cycles left, nor
    // than half the words left in the window (an instruction takes at most two).
    pending = ~0u;
    if (unassigned == 0) {
        P32_SYNC();
        return;
    }
    if (offset >= window.Size) {
        const uint32_t address = windowBase + static_cast<uint32_t>(offset);
        windowBase = address & DeviceMask;
        offset = address & LocalMask;
        window = Memory.CodeWords(address >> 28);
    }
    {
        const uint32_t wordsLeft = offset < window.Size ? window.Size - static_cast<uint32_t>(offset) : 0;
        if (wordsLeft >= 2) {
            const uint32_t length = wordsLeft / 2 < unassigned ? wordsLeft / 2 : unassigned;
            unassigned -= length;
            pending = ~length;
            P32_NEXT();
        }
        // At the very end of the device: one instruction, if it fits, with checks.
        --unassigned;
        if (wordsLeft == 0) P32_FAULT(BadMemoryRead);  // nothing there to fetch
        const uint32_t last = window.Data[offset];
        if (last & Encoding::HasImmediateBit) {
            // Its immediate would be the word past the device's last one.
            instruction = last;
            ++offset;
            P32_FAULT(BadMemoryRead);
        }
        instruction = last;
        ++offset;
        t = static_cast<size_t>(instruction) >> 21;
        P32_DISPATCH();
    }

#if !P32_THREADED
dispatch:
    switch (t) {
#endif
        P32_OP(0, {  // Halt
            Halted = true;
            P32_SYNC();
            Messages.Log("CPU halted");
            return;
        })
        P32_OP(1, {  // Wait
            Waiting = true;
            P32_SYNC();
            return;
        })
        P32_OP(2, { P32_JUMP(withImmediate ? immediate : P32_A); })  // Jump
        P32_OP(3, {                                                  // Call
            P32_PUSH(windowBase + static_cast<uint32_t>(offset));
            P32_JUMP(withImmediate ? immediate : P32_A);
        })
        P32_OP(4, {  // Return
            const uint32_t top = R[15];
            if (top < popLimit) [[likely]] {  // as Pop: a load, and the stack cannot be empty after it
                R[15] = top + 1;
                P32_JUMP(ram[top]);
            }
            uint32_t target;
            P32_READ(top, target);
            R[15] += 1;
            if (AsInt(R[15]) > static_cast<int32_t>(StackTop)) {
                offset = static_cast<uint32_t>(target - windowBase);  // the fault reports the new address
                P32_FAULT(StackEmpty);
            }
            P32_JUMP(target);
        })
        P32_OP(5, {  // JumpIfTrue
            if (P32_A != 0) P32_JUMP(P32_V);
        })
        P32_OP(6, {  // JumpIfFalse
            if (P32_A == 0) P32_JUMP(P32_V);
        })
        P32_OP(7, { P32_A = P32_A == P32_V; })                 // IntEqual
        P32_OP(8, { P32_A = P32_A != P32_V; })                 // IntNotEqual
        P32_OP(9, { P32_A = AsInt(P32_A) > AsInt(P32_V); })    // IntGreater
        P32_OP(10, { P32_A = AsInt(P32_A) >= AsInt(P32_V); })  // IntGreaterOrEqual
        P32_OP(11, { P32_A = AsInt(P32_A) < AsInt(P32_V); })   // IntLess
        P32_OP(12, { P32_A = AsInt(P32_A) <= AsInt(P32_V); })  // IntLessOrEqual
        // IEEE comparisons already give false with a NaN, and true for != .
        P32_OP(13, { P32_A = P32_FA == P32_FV; })  // FloatEqual
        P32_OP(14, { P32_A = P32_FA != P32_FV; })  // FloatNotEqual
        P32_OP(15, { P32_A = P32_FA > P32_FV; })   // FloatGreater
        P32_OP(16, { P32_A = P32_FA >= P32_FV; })  // FloatGreaterOrEqual
        P32_OP(17, { P32_A = P32_FA < P32_FV; })   // FloatLess
        P32_OP(18, { P32_A = P32_FA <= P32_FV; })  // FloatLessOrEqual
        P32_LABEL(19, 0) {
            P32_MOVE_DISPATCH();
        }  // Move
        P32_LABEL(19, 1) {
            immediate = window.Data[offset++];
            P32_MOVE_DISPATCH();
        }
        P32_OP(20, { P32_A = withImmediate ? P32_B + immediate : P32_B; })  // LoadAddress
        P32_OP_BY_A(21, { P32_PUSH(P32_RA); })                              // Push
        P32_OP_BY_A(22, {                                                   // Pop
            const uint32_t top = R[15];
            // Below the stack top in RAM one word more cannot empty the stack, unless the
            // word popped went to R15 itself.
            if (registerA != 15 && top < popLimit) [[likely]] {
                P32_RA = ram[top];
                R[15] = top + 1;
            } else {
                uint32_t value;
                P32_READ(top, value);
                P32_RA = value;
                R[15] += 1;
                if (AsInt(R[15]) > static_cast<int32_t>(StackTop)) P32_FAULT(StackEmpty);
            }
        })
        P32_OP(23, {  // PortIn
            // Devices never look at the CPU, but the timer counts its cycles.
            cycleCounter = counterEnd - unassigned - ~pending;
            const uint32_t port = instruction & Encoding::PortMask;
            const uint32_t directPort = port & 0x7FF;  // port bits 11-13 select nothing
            if (directPort < P32ControlBus::DirectReadPorts && directPorts[directPort]) {
                P32_A = *directPorts[directPort];
            } else {
                uint32_t value = 0;
                if (!Control.TryReadPort(port, value)) P32_FAULT(BadPortRead);
                P32_A = value;
            }
        })
        P32_OP(24, {  // PortOut
            cycleCounter = counterEnd - unassigned - ~pending;
            if (!Control.TryWritePort(instruction & Encoding::PortMask, P32_V)) P32_FAULT(BadPortWrite);
        })
        P32_OP(25, {  // CopyString
            uint32_t value;
            P32_READ(R[12], value);
            P32_WRITE(R[13], value);
            R[12] += 1;
            R[13] += 1;
            // Repeats by stepping back onto itself, R11 times. The word stepped back to was
            // fetched from this window, so the segment stays inside it.
            if (AsInt(R[11]) > 0) {
                R[11] -= 1;
                if (R[11] != 0) --offset;
            }
        })
        P32_OP(26, {  // FillString
            P32_WRITE(R[13], R[12]);
            R[13] += 1;
            if (AsInt(R[11]) > 0) {
                R[11] -= 1;
                if (R[11] != 0) --offset;
            }
        })
        P32_OP(27, {  // CompareString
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
                    if (R[11] != 0) --offset;
                }
            }
        })
        P32_OP(28, { P32_SET_FLOAT(static_cast<float>(AsInt(P32_A))); })  // IntToFloat
        P32_OP(29, { P32_A = FloatToIntBits(P32_A); })                    // FloatToInt
        P32_OP(30, { P32_A = P32_A != 0; })                               // IntToBool
        P32_OP(31, { P32_A = P32_FA != 0.0f; })                           // FloatToBool
        P32_OP(32, { P32_A = ~P32_A; })                                   // BitNot
        P32_OP(33, { P32_A &= P32_V; })                                   // BitAnd
        P32_OP(34, { P32_A |= P32_V; })                                   // BitOr
        P32_OP(35, { P32_A ^= P32_V; })                                   // BitXor
        P32_OP(36, { P32_A = P32_A == 0; })                               // BoolNot
        P32_OP(37, { P32_A = ShiftBits(P32_A, P32_V); })                  // Shift
        P32_OP(38, { P32_A += P32_V; })                                   // IntAdd
        P32_OP(39, { P32_A -= P32_V; })                                   // IntSub
        P32_OP(40, { P32_A *= P32_V; })                                   // IntMul
        P32_OP(41, {                                                      // IntDiv
            const int32_t divisor = AsInt(P32_V);
            if (divisor == 0) P32_FAULT(DivideByZero);
            // The one quotient that does not fit wraps to itself rather than trapping the host.
            if (divisor == -1)
                P32_A = 0u - P32_A;
            else
                P32_A = static_cast<uint32_t>(AsInt(P32_A) / divisor);
        })
        P32_OP(42, {  // IntMod
            const int32_t divisor = AsInt(P32_V);
            if (divisor == 0) P32_FAULT(DivideByZero);
            if (divisor == -1)
                P32_A = 0;
            else
                P32_A = static_cast<uint32_t>(AsInt(P32_A) % divisor);
        })
        P32_OP(43, { P32_A = 0u - P32_A; })  // IntNegate
        P32_OP(44, {                         // IntMin
            const uint32_t value = P32_V;
            if (AsInt(P32_A) > AsInt(value)) P32_A = value;
        })
        P32_OP(45, {  // IntMax
            const uint32_t value = P32_V;
            if (AsInt(P32_A) < AsInt(value)) P32_A = value;
        })
        P32_OP(46, {  // IntAbs; the most negative value stays as it is
            if (AsInt(P32_A) < 0) P32_A = 0u - P32_A;
        })
        P32_OP(47, { P32_SET_FLOAT(P32_FA + P32_FV); })  // FloatAdd
        P32_OP(48, { P32_SET_FLOAT(P32_FA - P32_FV); })  // FloatSub
        P32_OP(49, { P32_SET_FLOAT(P32_FA * P32_FV); })  // FloatMul
        P32_OP(50, {                                     // FloatDiv
            const float divisor = P32_FV;
            if (divisor == 0.0f) P32_FAULT(DivideByZero);
            P32_SET_FLOAT(P32_FA / divisor);
        })
        P32_OP(51, {  // FloatMod
            const float divisor = P32_FV;
            if (divisor == 0.0f) P32_FAULT(DivideByZero);
            P32_SET_FLOAT(fmodf(P32_FA, divisor));
        })
        P32_OP(52, { P32_A ^= 0x80000000u; })  // FloatNegate
        P32_OP(53, {                           // FloatMin
            const uint32_t value = P32_V;
            if (std::bit_cast<float>(value) < P32_FA) P32_A = value;
        })
        P32_OP(54, {  // FloatMax
            const uint32_t value = P32_V;
            if (std::bit_cast<float>(value) > P32_FA) P32_A = value;
        })
        P32_OP(55, { P32_A &= 0x7FFFFFFFu; })  // FloatAbs
        P32_OP(56, {                           // Floor
            if (HasFraction(P32_FA)) P32_SET_FLOAT(floorf(P32_FA));
        })
        P32_OP(57, {  // Ceil
            if (HasFraction(P32_FA)) P32_SET_FLOAT(ceilf(P32_FA));
        })
        P32_OP(58, { P32_SET_FLOAT(roundf(P32_FA)); })  // Round
        P32_OP(59, { P32_SET_FLOAT(sinf(P32_FA)); })    // Sin
        P32_OP(60, {                                    // Acos
            const float value = P32_FA;
            if (value < -1.0f || value > 1.0f) P32_FAULT(AcosDomain);
            P32_SET_FLOAT(acosf(value));
        })
        P32_OP(61, {  // Atan2: x is always register B
            const float y = P32_FA, x = std::bit_cast<float>(P32_B);
            if (y == 0.0f && x == 0.0f) P32_FAULT(Atan2Origin);
            P32_SET_FLOAT(atan2f(y, x));
        })
        P32_OP(62, {  // Log
            const float value = P32_FA;
            if (value <= 0.0f) P32_FAULT(LogDomain);
            P32_SET_FLOAT(logf(value));
        })
        P32_OP(63, {  // Pow: the exponent is always register B
            const float base = P32_FA, exponent = std::bit_cast<float>(P32_B);
            if (base < 0.0f && !IsWholeExponent(exponent)) P32_FAULT(PowDomain);
            P32_SET_FLOAT(powf(base, exponent));
        })
#if !P32_THREADED
    moveDispatch:
        switch ((instruction >> Encoding::MoveModeShift) & 127) {
#endif
            P32_MOVE(0, { P32_A = immediate; })
            P32_MOVE(1, { P32_A = P32_MB; })
            P32_MOVE(2, {
                uint32_t value;
                P32_READ(immediate, value);
                P32_A = value;
            })
            P32_MOVE(3, {
                uint32_t value;
                P32_READ(P32_MB, value);
                P32_A = value;
            })
            P32_MOVE(4, {
                uint32_t value;
                P32_READ(P32_MB + immediate, value);
                P32_A = value;
            })
            P32_MOVE(5, { P32_WRITE(immediate, P32_MB); })
            P32_MOVE(6, { P32_WRITE(P32_A, P32_MB); })
            P32_MOVE(7, { P32_WRITE(P32_A + immediate, P32_MB); })
#if !P32_THREADED
        }
    }
#endif

#undef P32_OP
#undef P32_OP_FOR_A
#undef P32_OP_BY_A
#undef P32_FOR_REGISTERS
#undef P32_RA
#undef P32_LABEL_A
#undef P32_BY_A
#undef P32_ENTRIES_BY_A
#undef P32_MOVE_DISPATCH
#undef P32_MOVE_LABEL
#undef P32_MOVE_FOR
#undef P32_MOVE
#undef P32_MOVE_ROW
#undef P32_MB
#undef P32_LABEL
#undef P32_CASE16
#undef P32_CASE4
#undef P32_ENTRIES
#undef P32_X16
#undef P32_SET_FLOAT
#undef P32_FV
#undef P32_FA
#undef P32_V
#undef P32_B
#undef P32_A
#undef P32_JUMP
#undef P32_PUSH
#undef P32_NEXT
#undef P32_DISPATCH
#undef P32_WRITE
#undef P32_READ
#undef P32_FAULT
#undef P32_SYNC
}

#undef P32_THREADED

}  // namespace P32
