#include "console/P32Console.h"

#include <array>
#include <cstring>

#include "util/Files.h"

namespace P32 {

namespace {

// Without an owner-supplied writer: the shared atomic write (a whole new file of its own name
// next to the old one, then a rename), so an interrupted save leaves the previous card intact.
bool WriteWholeFile(const std::string& path, const void* data, size_t size) {
    return util::WriteFile(path, data, size);
}

}  // namespace

P32Console::P32Console()
    : GPU(Hooks, Messages),
      MemoryBus(CPU, RAM, BiosROM, Cartridge, MemoryCard),
      ControlBus(CPU, std::array<PixonControlInterface*, 8>{&Timer, &RNG, &GPU, &SPU, &Gamepads, &Cartridge,
                                                            &MemoryCard, &NullController}
                          .data()),
      CPU(MemoryBus, ControlBus, Messages),
      FileWriter(WriteWholeFile) {
    RAM.Memory.assign(RamWords, 0);
    // The timer's ports read its fields, which the CPU may take without a call.
    ControlBus.SetDirectRead(0, &Timer.CurrentDate);
    ControlBus.SetDirectRead(1, &Timer.CurrentTime);
    ControlBus.SetDirectRead(2, &Timer.FrameCounter);
    ControlBus.SetDirectRead(3, &Timer.CycleCounter);
}

P32Console::~P32Console() {
    try {
        UnloadMemoryCard();
    } catch (const std::exception&) {
        // The failure function has reported it; a destructor must not throw.
    }
    UnloadCartridge();
    UnloadBios();
}

void P32Console::SetLogFunction(P32TextFunction log) {
    Messages.LogFunction = std::move(log);
}

void P32Console::SetFailureFunction(P32TextFunction fail) {
    Messages.FailureFunction = std::move(fail);
}

void P32Console::SetRendererHooks(const P32RendererHooks& hooks) {
    Hooks = hooks;
}

void P32Console::SetFileWriter(P32FileWriter writer) {
    FileWriter = writer ? std::move(writer) : P32FileWriter(WriteWholeFile);
}

void P32Console::SetCardStore(P32CardStore* store) {
    CardStore = store;
}

void P32Console::SetPower(bool on) {
    if (Powered == on) return;
    Powered = on;
    if (on) {
        Messages.Log("Console power ON");
        Reset();
    } else {
        Messages.Log("Console power OFF");
        SPU.StopAll();
    }
}

void P32Console::Reset() {
    Messages.Log("Console reset");
    Timer.FrameCounter = 0;
    Timer.CycleCounter = 0;
    RNG.CurrentValue = 1;
    CPU.Reset();
    GPU.Reset();
    SPU.Reset();
    Gamepads.SelectedGamepad = 0;
    // 16 MiB: one memset, whatever the build does to loops.
    std::memset(RAM.Memory.data(), 0, RAM.Memory.size() * sizeof(uint32_t));
}

void P32Console::RunNextFrame() {
    if (!Powered) return;
    Timer.ChangeFrame();
    CPU.ClearWait();
    GPU.RefillPixelBudget();
    SPU.MixFrame();
    Gamepads.ChangeFrame();
    CPU.Run(CyclesPerFrame, Timer.CycleCounter);
    if (MemoryCard.Modified) SaveMemoryCard();
}

void P32Console::SetGamepadConnected(unsigned index, bool connected) {
    Gamepads.SetConnected(index, connected);
}

bool P32Console::IsGamepadConnected(unsigned index) const {
    return Gamepads.IsConnected(index);
}

void P32Console::SetGamepadButton(unsigned index, unsigned button, bool pressed) {
    Gamepads.SetButton(index, button, pressed);
}

void P32Console::SetDate(int year, int dayOfYear) {
    Timer.SetDate(year, dayOfYear);
}

void P32Console::SetTime(int hours, int minutes, int seconds) {
    Timer.SetTime(hours, minutes, seconds);
}

}  // namespace P32
