/*
 * Drives the console both through its CPU and straight through its devices. It checks the memory
 * map, port refusals, the timer, random generator, gamepad, cartridge and memory card devices, and
 * how frames, power and reset behave. The Machine fixture places a tiny BIOS program with
 * PlaceProgram, runs one Step, and turns a thrown CPUException into the fault code the CPU leaves
 * in R0. Port checks skip the CPU: DevicePort picks a device from bits 8-10 of the port and hands
 * it the low byte, so a test sees the device's own accept or refuse answer.
 */
#include <gtest/gtest.h>

#include "tests/console/ConsoleTestKit.h"

using namespace P32Test;
using P32::CPUException;
using P32::CPUFault;

namespace {

class Machine : public ::testing::Test {
protected:
    std::vector<std::string> log;  // outlives the console, which logs as it unloads
    P32::P32Console console;

    void SetUp() override {
        // Every log line lands in log, which PowerAndReset compares line for line.
        console.SetLogFunction([this](const std::string& text) { log.push_back(text); });
    }
    // Reads or writes one word through Move and returns the fault code, or -1.
    int Access(uint32_t instruction, uint32_t immediate, uint32_t r2 = 0) {
        // Word 4 holds the instruction with the immediate flag forced on and word 5 the immediate,
        // so every access takes its address from the immediate; PlaceProgram also resets the CPU,
        // so every register but R2 starts from its reset value.
        PlaceProgram(console, {instruction | WithImmediate, immediate});
        console.CPU.R[2] = r2;
        try {
            console.CPU.Step();
        } catch (const CPUException&) {
            // After a fault the CPU has written its code into R0; a completed access returns -1
            // instead.
            return static_cast<int>(console.CPU.R[0]);
        }
        return -1;
    }
    // Move mode 2 loads R1 from the immediate address.
    int Read(uint32_t address) { return Access(Move(2, 1), address); }
    // Move mode 5 stores register B, here R2 holding the value, to the immediate address.
    int Write(uint32_t address, uint32_t value) { return Access(Move(5, 0, 2), address, value); }
    uint32_t ReadPort(uint32_t port) {
        uint32_t value = 0;
        // A refused read fails the expectation and prints the port in hex.
        EXPECT_TRUE(DevicePort(port, true, value)) << std::hex << port;
        return value;
    }
    // Straight to the device, as the control bus would route the port.
    bool DevicePort(uint32_t port, bool read, uint32_t& value) {
        P32::PixonControlInterface* devices[] = {
            &console.Timer,    &console.RNG,       &console.GPU,        &console.SPU,
            &console.Gamepads, &console.Cartridge, &console.MemoryCard, &console.NullController};
        // Bits 8-10 pick one of the eight devices, so 0x1xx is the RNG, 0x4xx the gamepads and
        // 0x7xx the null controller; the device sees only the low byte.
        P32::PixonControlInterface* device = devices[(port >> 8) & 7];
        return read ? device->ReadPort(port & 0xFF, value) : device->WritePort(port & 0xFF, value);
    }
};

TEST_F(Machine, MemoryMap) {
    console.RAM.Memory[0x3FFFFF] = 11;
    console.RAM.Memory[5] = 12;
    console.Cartridge.Memory = {21, 22};
    EXPECT_EQ(Read(0x403FFFFF), -1);  // bits 30 and 31 are ignored
    EXPECT_EQ(console.CPU.R[1], 11u);
    EXPECT_EQ(Read(0xC0000005), -1);
    EXPECT_EQ(console.CPU.R[1], 12u);
    // BIOS word 4 is the Read instruction that PlaceProgram put there, so R1 gets that instruction
    // word itself.
    EXPECT_EQ(Read(0x10000004), -1);
    EXPECT_EQ(console.CPU.R[1], static_cast<uint32_t>(WithImmediate | Move(2, 1)));
    EXPECT_EQ(Read(0x20000001), -1);
    EXPECT_EQ(console.CPU.R[1], 22u);

    const int badRead = static_cast<int>(CPUFault::BadMemoryRead);
    const int badWrite = static_cast<int>(CPUFault::BadMemoryWrite);
    // 0x0FFFFFFF is in the RAM region but past its last word, 0x3FFFFF, so it faults just like
    // 0x00400000.
    EXPECT_EQ(Read(0x0FFFFFFF), badRead);
    EXPECT_EQ(Read(0x00400000), badRead);
    EXPECT_EQ(Read(0x10000006), badRead);  // beyond the BIOS program
    // The cartridge holds two words, so word 2 is out of range.
    EXPECT_EQ(Read(0x20000002), badRead);
    EXPECT_EQ(Read(0x30000000), badRead);  // no memory card
    // Writes to the BIOS and cartridge are refused, as are writes to the empty memory card and
    // past the end of RAM.
    EXPECT_EQ(Write(0x10000000, 1), badWrite);
    EXPECT_EQ(Write(0x20000000, 1), badWrite);
    EXPECT_EQ(Write(0x30000000, 1), badWrite);
    EXPECT_EQ(Write(0x00400000, 1), badWrite);
    // Bit 31 is dropped, so this store lands on RAM word 0x3FFFFE.
    EXPECT_EQ(Write(0x803FFFFE, 99), -1);
    EXPECT_EQ(console.RAM.Memory[0x3FFFFE], 99u);
}

TEST_F(Machine, MemoryCardIsMappedAndMarkedModifiedOnWrite) {
    console.MemoryCard.Memory.assign(P32::P32Console::MemoryCardWords, 0);
    console.MemoryCard.Memory[0x3FFFF] = 5;
    // With the card sized as assigned above, 0x3003FFFF is its last word and 0x30040000 the first
    // past it.
    EXPECT_EQ(Read(0x3003FFFF), -1);
    EXPECT_EQ(console.CPU.R[1], 5u);
    // The read leaves Modified clear; the refused write below keeps it clear, and only the
    // accepted write sets it.
    EXPECT_FALSE(console.MemoryCard.Modified);
    EXPECT_EQ(Read(0x30040000), static_cast<int>(CPUFault::BadMemoryRead));
    EXPECT_EQ(Write(0x30040000, 1), static_cast<int>(CPUFault::BadMemoryWrite));
    EXPECT_FALSE(console.MemoryCard.Modified);
    EXPECT_EQ(Write(0x30000002, 7), -1);
    EXPECT_EQ(console.MemoryCard.Memory[2], 7u);
    EXPECT_TRUE(console.MemoryCard.Modified);
    console.MemoryCard.Modified = false;  // this card has no file to save to
}

TEST_F(Machine, PortRefusals) {
    struct Case {
        uint32_t port;
        bool read;
    } refused[] = {
        {0x004, true},  {0x000, false}, {0x003, false}, {0x101, true},  {0x101, false}, {0x200, true},
        {0x201, false}, {0x212, true},  {0x212, false}, {0x300, true},  {0x304, false}, {0x308, false},
        {0x30E, true},  {0x30E, false}, {0x40D, true},  {0x401, false}, {0x404, false}, {0x504, true},
        {0x500, false}, {0x601, true},  {0x600, false}, {0x700, true},  {0x700, false}, {0x7FF, true},
    };
    for (const Case& test : refused) {
        uint32_t value = 0;
        EXPECT_FALSE(DevicePort(test.port, test.read, value))
            << std::hex << test.port << " read " << test.read;
    }
    // Through the CPU a refusal faults.
    PlaceProgram(console, {PortOp(Opcode::PortIn, 1, 0x800), PortOp(Opcode::PortIn, 1, 0x700)});
    // Port 0x800 loses bits 11-13 and reaches the timer's port 0, so R1 gets the date.
    console.CPU.Step();
    EXPECT_EQ(console.CPU.R[1], console.Timer.CurrentDate);  // bits 11-13 ignored
    // Port 0x700 goes to the null controller, which refuses the read; the CPU throws and stores
    // BadPortRead in R0.
    EXPECT_THROW(console.CPU.Step(), CPUException);
    EXPECT_EQ(console.CPU.R[0], static_cast<uint32_t>(CPUFault::BadPortRead));
}

TEST_F(Machine, TimerPortsAndClock) {
    console.SetDate(2025, 10);
    console.SetTime(1, 2, 3);
    // Port 0 packs the year in the high half and the day in the low half; port 1 counts seconds of
    // the day: 1*3600 + 2*60 + 3 = 3723.
    EXPECT_EQ(ReadPort(0x000), (2025u << 16) | 10);
    EXPECT_EQ(ReadPort(0x001), 3723u);
    console.SetDate(-5, 400);
    console.SetTime(30, -1, 99);
    // Out-of-range values clamp: year -5 to 0 and day 400 to 365, giving 365; hours 30 to 23,
    // minutes -1 to 0, seconds 99 to 59.
    EXPECT_EQ(console.Timer.CurrentDate, 365u);
    EXPECT_EQ(console.Timer.CurrentTime, 23u * 3600 + 59);
    console.SetDate(40000, -2);
    // Year 40000 clamps to 32767 and day -2 to 0.
    EXPECT_EQ(console.Timer.CurrentDate, 32767u << 16);

    struct Case {
        const char* name;
        uint32_t year, day, expectedDate;
    } rollovers[] = {
        {"ordinary day", 2025, 100, (2025u << 16) | 101},
        {"last day of a common year", 2025, 364, 2026u << 16},
        {"day 364 of a leap year", 2024, 364, (2024u << 16) | 365},
        {"last day of a leap year", 2024, 365, 2025u << 16},
        {"century is common", 2100, 364, 2101u << 16},
        {"fourth century is leap", 2000, 364, (2000u << 16) | 365},
    };
    for (const Case& test : rollovers) {
        // Days count from 0, so day 364 ends a common year and day 365 a leap year; 2100 is common
        // and 2000 is leap.
        console.Timer.CurrentDate = (test.year << 16) | test.day;
        console.Timer.CurrentTime = 86399;
        // From frame 58 the first ChangeFrame reaches 59 and the second 60, where a second passes;
        // 86399 is the day's last second, so the time wraps to 0 and the date advances.
        console.Timer.FrameCounter = 58;
        console.Timer.ChangeFrame();
        EXPECT_EQ(console.Timer.CurrentTime, 86399u) << test.name;  // frame 59: not a second yet
        console.Timer.ChangeFrame();
        EXPECT_EQ(console.Timer.FrameCounter, 60u);
        EXPECT_EQ(console.Timer.CurrentTime, 0u) << test.name;
        EXPECT_EQ(console.Timer.CurrentDate, test.expectedDate) << test.name;
    }
}

TEST_F(Machine, RandomGenerator) {
    console.SetPower(true);
    // Each read returns the generator's state and then multiplies it by 48271 modulo 2^31 - 1;
    // power-on sets the state to 1.
    EXPECT_EQ(ReadPort(0x100), 1u);
    EXPECT_EQ(ReadPort(0x100), 48271u);
    EXPECT_EQ(ReadPort(0x100), 182605794u);  // 48271^2 mod (2^31 - 1)
    uint32_t value = 0;
    EXPECT_TRUE(DevicePort(0x100, false, value));  // zero is accepted and ignored
    // 1291394886 is 48271^3 mod (2^31 - 1), the value that was next anyway, so writing zero left
    // the state alone.
    EXPECT_EQ(ReadPort(0x100), 1291394886u);
    value = 0x7FFFFFFF;
    EXPECT_TRUE(DevicePort(0x100, false, value));
    // A written 0x7FFFFFFF is read back once; 0x7FFFFFFF * 48271 is 0 modulo 2^31 - 1, and 0 then
    // repeats.
    EXPECT_EQ(ReadPort(0x100), 2147483647u);
    EXPECT_EQ(ReadPort(0x100), 0u);
    EXPECT_EQ(ReadPort(0x100), 0u);
    value = 0x80000005;
    EXPECT_TRUE(DevicePort(0x100, false, value));
    // Bit 31 of a written value is dropped, so 0x80000005 seeds 5 and 0x80000000 seeds 0, which
    // then repeats.
    EXPECT_EQ(ReadPort(0x100), 5u);
    value = 0x80000000;
    EXPECT_TRUE(DevicePort(0x100, false, value));
    EXPECT_EQ(ReadPort(0x100), 0u);
    EXPECT_EQ(ReadPort(0x100), 0u);
    console.Reset();
    // Reset puts the state back to 1.
    EXPECT_EQ(ReadPort(0x100), 1u);
}

TEST_F(Machine, GamepadCountersAndSnapshots) {
    console.SetPower(true);
    // Each frame stops at the Wait, and the next frame jumps back to it, so RunNextFrame advances
    // the devices a frame with little CPU work.
    PlaceProgram(console, {Op(Opcode::Wait), Op(Opcode::Jump) | WithImmediate, 0x10000004});
    auto frame = [this] { console.RunNextFrame(); };
    // Ports 0x402 and up hold a signed counter per button of the selected gamepad; 0x401 reports
    // whether that pad is connected.
    auto counter = [this](unsigned button) { return static_cast<int32_t>(ReadPort(0x402 + button)); };
    EXPECT_EQ(ReadPort(0x401), 0u);
    console.SetGamepadButton(0, P32::ButtonA, true);  // not connected: ignored
    console.SetGamepadConnected(0, true);
    EXPECT_TRUE(console.IsGamepadConnected(0));
    EXPECT_FALSE(console.IsGamepadConnected(4));
    frame();
    EXPECT_EQ(ReadPort(0x401), 1u);
    // A connected pad's unpressed buttons start at the floor, -3600.
    EXPECT_EQ(counter(P32::ButtonA), -3600);

    console.SetGamepadButton(0, P32::ButtonA, true);
    frame();
    // A press counts up from 1 on the next frame; after a release the count restarts at -1 and
    // goes down.
    EXPECT_EQ(counter(P32::ButtonA), 1);
    console.SetGamepadButton(0, P32::ButtonA, true);  // still held: no restart
    frame();
    EXPECT_EQ(counter(P32::ButtonA), 2);
    console.SetGamepadButton(0, P32::ButtonA, false);
    frame();
    EXPECT_EQ(counter(P32::ButtonA), -1);
    frame();
    EXPECT_EQ(counter(P32::ButtonA), -2);

    // Opposite directions: pressing Right releases Left.
    console.SetGamepadButton(0, P32::ButtonLeft, true);
    frame();
    // Pressing Right while Left is held releases Left, so the next frame shows Left at -1 and
    // Right at 1; when Down and then Up are pressed in one frame, the later press wins.
    console.SetGamepadButton(0, P32::ButtonRight, true);
    frame();
    EXPECT_EQ(counter(P32::ButtonLeft), -1);
    EXPECT_EQ(counter(P32::ButtonRight), 1);
    console.SetGamepadButton(0, P32::ButtonDown, true);
    console.SetGamepadButton(0, P32::ButtonUp, true);
    frame();
    EXPECT_EQ(counter(P32::ButtonDown), -1);
    EXPECT_EQ(counter(P32::ButtonUp), 1);

    // Counters saturate both ways.
    for (int i = 0; i < 3700; ++i) console.Gamepads.ChangeFrame();
    // 3700 frames are more than 3600, so the held Up stops at 3600 and the released A stays at
    // -3600.
    EXPECT_EQ(counter(P32::ButtonUp), 3600);
    EXPECT_EQ(counter(P32::ButtonA), -3600);

    // Selecting another gamepad; out-of-range selections are ignored.
    uint32_t value = 3;
    // Port 0x400 selects which gamepad the other ports show; 3 is taken and 4 ignored, so the
    // selection stays 3, a pad that is not connected.
    EXPECT_TRUE(DevicePort(0x400, false, value));
    EXPECT_EQ(ReadPort(0x400), 3u);
    value = 4;
    EXPECT_TRUE(DevicePort(0x400, false, value));
    EXPECT_EQ(ReadPort(0x400), 3u);
    EXPECT_EQ(ReadPort(0x401), 0u);
    console.Reset();
    // Reset returns the selection to gamepad 0, whose connection remains.
    EXPECT_EQ(ReadPort(0x400), 0u);
    EXPECT_EQ(ReadPort(0x401), 1u);  // connections survive a reset

    // Disconnecting shows at once and clears the counters.
    console.SetGamepadConnected(0, false);
    EXPECT_EQ(ReadPort(0x401), 0u);
    // Disconnecting shows without a frame, and every counter drops to the floor.
    EXPECT_EQ(counter(P32::ButtonUp), -3600);
    console.SetGamepadConnected(9, true);  // ignored
}

TEST_F(Machine, CartridgeAndMemoryCardStatusPorts) {
    // With no cartridge or card memory, both presence ports read 0.
    EXPECT_EQ(ReadPort(0x500), 0u);
    EXPECT_EQ(ReadPort(0x600), 0u);
    console.Cartridge.Memory = {1, 2, 3};
    console.Cartridge.TextureCount = 4;
    console.Cartridge.SoundCount = 5;
    console.MemoryCard.Memory.assign(16, 0);
    // Port 0x500 reports a cartridge, 0x501 its word count, 0x502 and 0x503 its texture and sound
    // counts; 0x600 reports a memory card.
    EXPECT_EQ(ReadPort(0x500), 1u);
    EXPECT_EQ(ReadPort(0x501), 3u);
    EXPECT_EQ(ReadPort(0x502), 4u);
    EXPECT_EQ(ReadPort(0x503), 5u);
    EXPECT_EQ(ReadPort(0x600), 1u);
}

TEST_F(Machine, FrameRunsTheCpuUntilWaitHaltFaultOrCycleLimit) {
    console.SetPower(true);
    // Wait first: one cycle.
    PlaceProgram(console, {Op(Opcode::Wait), Op(Opcode::Jump) | WithImmediate, 0x10000004});
    console.RunNextFrame();
    // CycleCounter counts only the current frame's cycles: one for the Wait here, then two for
    // Jump and Wait in the next frame.
    EXPECT_EQ(console.Timer.CycleCounter, 1u);
    EXPECT_EQ(console.Timer.FrameCounter, 1u);
    console.RunNextFrame();  // Wait cleared: Jump, then Wait again
    EXPECT_EQ(console.Timer.CycleCounter, 2u);

    // An endless loop stops at 250,000 cycles.
    PlaceProgram(console, {Op(Opcode::Jump) | WithImmediate, 0x10000004});
    console.RunNextFrame();
    // With no Wait, the frame ends at the cycle limit.
    EXPECT_EQ(console.Timer.CycleCounter, 250000u);

    // A fault ends the frame; the next one starts in the fault handler (word 0: Wait).
    PlaceProgram(console, {Op(Opcode::IntAdd, 1) | WithImmediate, 1, Op(Opcode::IntDiv, 1, 2)});
    // R1 becomes 1 and is then divided by R2, which the reset left at 0; the fault on cycle 2 ends
    // the frame with the pointer on the handler.
    console.RunNextFrame();
    EXPECT_EQ(console.Timer.CycleCounter, 2u);
    EXPECT_EQ(console.CPU.InstructionPointer, 0x10000000u);
    console.RunNextFrame();
    EXPECT_EQ(console.Timer.CycleCounter, 1u);
    EXPECT_TRUE(console.CPU.Waiting);

    // Halt lasts until a reset.
    PlaceProgram(console, {Op(Opcode::Halt)});
    console.RunNextFrame();
    // The second frame runs no cycles, because a halted CPU executes nothing.
    console.RunNextFrame();
    EXPECT_EQ(console.Timer.CycleCounter, 0u);
    EXPECT_TRUE(console.CPU.Halted);
}

TEST_F(Machine, PowerAndReset) {
    PlaceProgram(console, {Op(Opcode::Wait)});
    // While unpowered, RunNextFrame leaves even the frame counter at 0.
    console.RunNextFrame();  // off: nothing happens
    EXPECT_EQ(console.Timer.FrameCounter, 0u);
    console.SetPower(true);
    console.SetPower(true);
    // Two power-on calls in a row produce just these two lines.
    EXPECT_EQ(log, (std::vector<std::string>{"Console power ON", "Console reset"}));
    console.RAM.Memory[3] = 4;
    console.Timer.CurrentTime = 500;
    console.Timer.FrameCounter = 9;
    console.Reset();
    // Reset clears RAM and the frame count but not the clock, and points the CPU at BIOS word 4.
    EXPECT_EQ(console.RAM.Memory[3], 0u);
    EXPECT_EQ(console.Timer.FrameCounter, 0u);
    EXPECT_EQ(console.Timer.CurrentTime, 500u);  // the clock keeps running
    EXPECT_EQ(console.CPU.InstructionPointer, 0x10000004u);

    console.SPU.Channels[2].ChannelState = P32::ChannelState::Playing;
    console.SetPower(false);
    EXPECT_EQ(log.back(), "Console power OFF");
    EXPECT_FALSE(console.IsPowered());
    // Power-off stops a playing sound channel.
    EXPECT_EQ(console.SPU.Channels[2].ChannelState, P32::ChannelState::Stopped);
}

}  // namespace
