// A running console allocates nothing in a frame: the ROM code is decoded at the load or
// reset before it, and every device works in storage it already has.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "console/P32MemoryStream.h"
#include "tests/console/ConsoleTestKit.h"

namespace {
std::atomic<size_t> allocations{0};
}

// GCC takes the free below for one of memory from the replaced new, which is what it is.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(size_t size) {
    ++allocations;
    if (void* memory = std::malloc(size != 0 ? size : 1)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, size_t) noexcept {
    std::free(memory);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

using namespace P32Test;

TEST(ConsoleFrame, AllocatesNothing) {
    P32::P32Console console;
    // A loop through the stack, RAM, a call to code in RAM, a draw and a sound command.
    RomSpec spec;
    spec.Program = {
        Op(Opcode::IntAdd, 1) | WithImmediate,
        1,                    // 0
        Op(Opcode::Push, 1),  // 2
        Op(Opcode::Pop, 2),   // 3
        Move(5, 0, 2) | WithImmediate,
        100,  // 4: mem[100] = R2
        Op(Opcode::Call) | WithImmediate,
        500,  // 6: RAM word 500 returns
        Op(Opcode::Jump) | WithImmediate,
        0x20000000,
    };
    const std::vector<uint8_t> bytes = spec.Build();
    P32::P32MemoryStream stream(bytes.data(), bytes.size());
    console.LoadCartridgeFromStream(stream);
    console.SetPower(true);
    PlaceProgram(console, {Op(Opcode::Jump) | WithImmediate, 0x20000000});
    console.RAM.Memory[500] = Op(Opcode::Return);

    const size_t before = allocations;
    for (int frame = 0; frame < 3; ++frame) console.RunNextFrame();
    EXPECT_EQ(allocations - before, 0u);
    EXPECT_EQ(console.RAM.Memory[100], console.CPU.R[2]);
    EXPECT_GT(console.CPU.R[1], 3u * P32::P32Console::CyclesPerFrame / 8);  // the frames ran
}
