// The standard BIOS and the test cartridges, run frame by frame in the headless console.
// Screens are checked through the text they draw with the BIOS font; setting
// TESSARON_SCREENSHOTS to a folder also writes them there as PNG files to look at.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/P32Console.h"
#include "tests/bios/SoftScreen.h"
#include "tools/asm/Assembler.h"
#include "tools/asm/Isa.h"
#include "tools/pack/Rom.h"

namespace {

using ::testing::HasSubstr;

// The top four address bits pick the region: 1 for the BIOS and 2 for the cartridge. InBios and
// InCartridge test these bits on the instruction pointer, and CartridgeString subtracts
// CartridgeStart to index the ROM.
constexpr uint32_t BiosStart = 0x10000000;
constexpr uint32_t CartridgeStart = 0x20000000;
// Frames the logo lasts when no button skips it; the waits for the cartridge to start are measured
// against it.
constexpr int LogoFrames = 90;

// Always eight upper-case hex digits after 0x, so CartridgeStart + 15 prints as 0x2000000F; the
// ten characters and the terminator fit in the buffer.
std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Assembles the source and packs it as a ROM titled "test cartridge". Assembler or packer failures
// are non-fatal expectations, so the test goes on with whatever rom holds, and only the first
// assembler error is printed.
std::vector<uint8_t> CartridgeRom(const std::string& source, std::vector<p32pack::Sound> sounds = {}) {
    p32asm::Result assembled = p32asm::AssembleText("cart.asm", source, nullptr);
    EXPECT_TRUE(assembled.ok) << (assembled.errors.empty() ? "" : assembled.errors[0]);
    p32pack::RomInput input;
    input.title = "test cartridge";
    input.program = assembled.words;
    input.sounds = std::move(sounds);
    std::vector<uint8_t> rom;
    std::string error;
    EXPECT_TRUE(p32pack::BuildRom(input, rom, error)) << error;
    return rom;
}

// The console with the standard BIOS loaded, drawing into a SoftScreen.
class Machine {
public:
    // Messages the console logs are dropped, and its drawing goes to screen_; the first Frame
    // powers it on if it is off.
    Machine() {
        console_->SetLogFunction([](const std::string&) {});
        console_->SetRendererHooks(screen_.Hooks());
        console_->LoadBiosFile(PIXON32_BIOS_PATH);
    }

    P32::P32Console& Console() { return *console_; }
    P32::P32CPU& Cpu() { return console_->CPU; }
    const SoftScreen& Screen() const { return screen_; }
    int Frames() const { return frames_; }

    // The stream reads from rom's bytes, so rom must outlive the load call.
    void InsertRom(const std::vector<uint8_t>& rom) {
        P32::P32MemoryStream stream(rom.data(), rom.size());
        console_->LoadCartridgeFromStream(stream);
    }
    void Insert(const std::string& source) { InsertRom(CartridgeRom(source)); }

    // Powering on here rather than in the constructor lets tests insert a cartridge or connect
    // gamepads before any instruction runs. frames_ counts every frame, including the one that
    // powers on.
    void Frame() {
        if (!console_->IsPowered()) console_->SetPower(true);
        screen_.StartFrame();
        console_->RunNextFrame();
        ++frames_;
    }
    void Run(int frames) {
        for (int i = 0; i < frames; ++i) Frame();
    }
    // Runs frames until `done` holds after one of them; false if it never did.
    bool RunUntil(const std::function<bool()>& done, int maxFrames) {
        // The condition is tested only after a frame, so even one already true costs a frame;
        // after maxFrames frames without it the result is false.
        for (int i = 0; i < maxFrames; ++i) {
            Frame();
            if (done()) return true;
        }
        return false;
    }
    bool InCartridge() const { return (console_->CPU.InstructionPointer >> 28) == 2; }
    bool InBios() const { return (console_->CPU.InstructionPointer >> 28) == 1; }
    uint32_t Ram(uint32_t address) const { return console_->RAM.Memory.at(address); }

    // A string the cartridge keeps in its ROM, one word per character.
    std::string CartridgeString(uint32_t address) const {
        std::string text;
        // An address below CartridgeStart wraps the unsigned subtraction to a huge offset, so the
        // loop never runs and the result is empty. Otherwise it stops at a zero word or at the end
        // of the ROM, and each word keeps only its low byte as the character.
        for (uint32_t a = address - CartridgeStart; a < console_->Cartridge.Memory.size(); ++a) {
            if (console_->Cartridge.Memory[a] == 0) break;
            text += static_cast<char>(console_->Cartridge.Memory[a]);
        }
        return text;
    }

    void Snapshot(const std::string& name) const {
        // Without TESSARON_SCREENSHOTS this writes nothing, so tests call it unconditionally.
        if (const char* folder = std::getenv("TESSARON_SCREENSHOTS")) {
            EXPECT_TRUE(screen_.WritePng(std::string(folder) + "/" + name + ".png"));
        }
    }

private:
    // screen_ is declared before console_, so it is built first and destroyed last, and the
    // console's hooks into it never outlive it.
    SoftScreen screen_;
    std::unique_ptr<P32::P32Console> console_ = std::make_unique<P32::P32Console>();
    int frames_ = 0;
};

// Stores every register at the cartridge's first instruction, then the pixel budget, then a
// marker, and waits.
const char* const RecordingCartridge = R"(
Start:  Move [0x300], R0
        Move [0x301], R1
        Move [0x302], R2
        Move [0x303], R3
        Move [0x304], R4
        Move [0x305], R5
        Move [0x306], R6
        Move [0x307], R7
        Move [0x308], R8
        Move [0x309], R9
        Move [0x30A], R10
        Move [0x30B], R11
        Move [0x30C], R12
        Move [0x30D], R13
        Move [0x30E], R14
        Move [0x30F], R15
        PortIn R0, GPU_PixelBudget
        Move [0x311], R0
        Move R0, 0x600D
        Move [0x310], R0
.idle:  Wait
        Jump .idle
)";

TEST(Bios, IsTheStandardBios) {
    Machine m;
    EXPECT_EQ(m.Console().BiosTitle, "Pixon32 standard BIOS");
    EXPECT_EQ(m.Console().BiosGameVersion, 1u);
    EXPECT_EQ(m.Console().BiosGameRevision, 0u);
}

TEST(Bios, ShowsTheLogoWithTheChimeThenAsksForACartridge) {
    Machine m;
    m.Run(5);
    // After five frames the chime plays on channel 0 with sound -1 rather than any cartridge
    // sound.
    const P32::P32SPUChannel& chime = m.Console().SPU.Channels[0];
    EXPECT_EQ(chime.ChannelState, P32::ChannelState::Playing);
    EXPECT_EQ(chime.ChannelSound, -1);
    bool sounding = false;
    for (size_t i = 0; i < P32::P32Console::AudioFrameCount * 2; ++i)
        sounding = sounding || m.Console().AudioSamples()[i] != 0;
    EXPECT_TRUE(sounding);

    m.Run(25);
    EXPECT_THAT(m.Screen().Text(), HasSubstr("Pixon32 standard BIOS 1.0"));
    const uint32_t background = m.Screen().Pixel(5, 5);
    int logoPixels = 0;  // the word mark sits in the middle of the screen
    // The box is 246 x 42 = 10,332 pixels; more than 3,000 differing from the corner pixel at (5,
    // 5) means the word mark is drawn.
    for (int y = 140; y < 182; ++y)
        for (int x = 197; x < 443; ++x) logoPixels += m.Screen().Pixel(x, y) != background;
    EXPECT_GT(logoPixels, 3000);
    m.Snapshot("bios-logo");

    // At 5 + 25 + 90 = 120 frames the logo is over: the chime has stopped and the prompt for a
    // cartridge shows.
    m.Run(LogoFrames);
    EXPECT_THAT(m.Screen().Text(), HasSubstr("No cartridge"));
    EXPECT_THAT(m.Screen().Text(), HasSubstr("Insert a Pixon32 cartridge to play."));
    EXPECT_EQ(chime.ChannelState, P32::ChannelState::Stopped);
    m.Snapshot("bios-insert");

    m.Run(60);  // it keeps asking, idle between frames
    EXPECT_THAT(m.Screen().Text(), HasSubstr("No cartridge"));
    EXPECT_TRUE(m.InBios());
    // Waiting but not halted, the BIOS idles until the next frame and can still notice a
    // cartridge.
    EXPECT_TRUE(m.Cpu().Waiting);
    EXPECT_FALSE(m.Cpu().Halted);
    EXPECT_GE(m.Console().GPU.PixelBudget, 0);

    m.Insert(RecordingCartridge);  // a cartridge that arrives later starts at once
    EXPECT_TRUE(m.RunUntil([&] { return m.Ram(0x310) == 0x600D; }, 3));
    // Register Rn is stored at 0x300 + n, so this loop covers R0 to R13, and R15 at 0x30F starts
    // at 0x3FFFFF.
    for (uint32_t r = 0; r < 14; ++r) EXPECT_EQ(m.Ram(0x300 + r), 0u) << "R" << r;
    EXPECT_EQ(m.Ram(0x30F), 0x3FFFFFu);
}

TEST(Bios, StartsTheCartridgeOnAMachineAsAtPowerOn) {
    Machine m;
    m.Insert(RecordingCartridge);
    // 200 frames is only a ceiling; the two checks below pin the start to between LogoFrames and
    // LogoFrames + 3 frames.
    ASSERT_TRUE(m.RunUntil([&] { return m.Ram(0x310) == 0x600D; }, 200));
    EXPECT_GE(m.Frames(), LogoFrames);  // the whole logo when nobody skips it
    EXPECT_LE(m.Frames(), LogoFrames + 3);

    for (uint32_t r = 0; r < 14; ++r) EXPECT_EQ(m.Ram(0x300 + r), 0u) << "R" << r;
    EXPECT_EQ(m.Ram(0x30E), 0x3FFFFFu);
    EXPECT_EQ(m.Ram(0x30F), 0x3FFFFFu);
    // 0x311 holds the pixel budget read by the cartridge's first instructions, so the cartridge
    // starts with a whole frame's budget.
    EXPECT_EQ(m.Ram(0x311), static_cast<uint32_t>(P32::P32GPU::FullBudget));  // a fresh frame
    // Apart from the recording area 0x300 to 0x311, every RAM word must be zero, so the BIOS
    // leaves no variables behind.
    for (uint32_t a = 0; a < P32::P32Console::RamWords; ++a) {
        if (a >= 0x300 && a <= 0x311) continue;
        ASSERT_EQ(m.Ram(a), 0u) << "RAM word " << Hex(a) << " was left behind";
    }

    // Everything else as a machine just switched on.
    Machine fresh;
    // A machine switched on but never run for a frame is the reference for every comparison below.
    fresh.Console().SetPower(true);
    const P32::P32GPU &gpu = m.Console().GPU, &reset = fresh.Console().GPU;
    EXPECT_EQ(gpu.ClearColor, reset.ClearColor);
    EXPECT_EQ(gpu.MultiplyColor, reset.MultiplyColor);
    EXPECT_EQ(gpu.BlendMode, reset.BlendMode);
    EXPECT_EQ(gpu.TextureIndex, reset.TextureIndex);
    EXPECT_EQ(gpu.RegionIndex, reset.RegionIndex);
    EXPECT_EQ(gpu.DrawX, reset.DrawX);
    EXPECT_EQ(gpu.DrawY, reset.DrawY);
    EXPECT_EQ(gpu.ScaleX, reset.ScaleX);
    EXPECT_EQ(gpu.ScaleY, reset.ScaleY);
    EXPECT_EQ(gpu.Angle, reset.Angle);
    for (size_t i = 0; i < gpu.BiosRegions.size(); ++i) {
        const P32::P32GPURegion& r = gpu.BiosRegions[i];
        ASSERT_TRUE(r.MinX == 0 && r.MinY == 0 && r.MaxX == 0 && r.MaxY == 0 && r.HotspotX == 0 &&
                    r.HotspotY == 0)
            << "BIOS region " << i << " was left defined";
    }
    const P32::P32SPU &spu = m.Console().SPU, &resetSpu = fresh.Console().SPU;
    EXPECT_EQ(spu.GlobalVolume, resetSpu.GlobalVolume);
    EXPECT_EQ(spu.SoundIndex, resetSpu.SoundIndex);
    EXPECT_EQ(spu.ChannelIndex, resetSpu.ChannelIndex);
    for (int c = 0; c < P32::P32SPU::ChannelCount; ++c) {
        const P32::P32SPUChannel &ch = spu.Channels[c], &want = resetSpu.Channels[c];
        EXPECT_EQ(ch.ChannelState, want.ChannelState) << "channel " << c;
        EXPECT_EQ(ch.ChannelSound, want.ChannelSound) << "channel " << c;
        EXPECT_EQ(ch.ChannelVolume, want.ChannelVolume) << "channel " << c;
        EXPECT_EQ(ch.ChannelSpeed, want.ChannelSpeed) << "channel " << c;
        EXPECT_EQ(ch.ChannelLoops, want.ChannelLoops) << "channel " << c;
        EXPECT_EQ(ch.ChannelPosition, want.ChannelPosition) << "channel " << c;
    }
    EXPECT_EQ(spu.BiosSound.SoundLoops, resetSpu.BiosSound.SoundLoops);
    EXPECT_EQ(spu.BiosSound.SoundLoopStart, resetSpu.BiosSound.SoundLoopStart);
    EXPECT_EQ(spu.BiosSound.SoundLoopEnd, resetSpu.BiosSound.SoundLoopEnd);
    EXPECT_EQ(m.Console().Gamepads.SelectedGamepad, 0u);
    // A matching RNG value means the cartridge starts from the same random state as after a bare
    // power-on.
    EXPECT_EQ(m.Console().RNG.CurrentValue, fresh.Console().RNG.CurrentValue);
}

TEST(Bios, StartOrAOnAnyGamepadSkipsTheLogo) {
    struct Case {
        unsigned pad;
        unsigned button;
    };
    // Pad 0 and pad 3 are both tried, each connected before its press, so the pad's number does
    // not matter.
    for (Case c : {Case{0, P32::ButtonStart}, Case{3, P32::ButtonA}}) {
        SCOPED_TRACE("gamepad " + std::to_string(c.pad) + ", button " + std::to_string(c.button));
        Machine m;
        m.Insert(RecordingCartridge);
        m.Console().SetGamepadConnected(c.pad, true);
        // Ten frames in, the marker is still zero, so the cartridge has not started before the
        // press.
        m.Run(10);
        EXPECT_EQ(m.Ram(0x310), 0u);
        m.Console().SetGamepadButton(c.pad, c.button, true);
        // Within four frames of the press the cartridge runs and the chime has been cut off.
        EXPECT_TRUE(m.RunUntil([&] { return m.Ram(0x310) == 0x600D; }, 4));
        EXPECT_EQ(m.Console().SPU.Channels[0].ChannelState, P32::ChannelState::Stopped);
    }
    Machine m;  // other buttons do not
    m.Insert(RecordingCartridge);
    m.Console().SetGamepadConnected(1, true);
    // The 40 frames stay short of LogoFrames, so a zero marker shows that B did not skip the logo.
    m.Console().SetGamepadButton(1, P32::ButtonB, true);
    m.Run(40);
    EXPECT_EQ(m.Ram(0x310), 0u);
}

// The fault handler keeps R0 to R3 and shows them.
void ExpectErrorScreen(Machine& m, const std::string& name) {
    // R0 is printed as signed decimal and R1 to R3 in Hex's format, for example "Fault code 6" and
    // "R3 = 0x00000000".
    const P32::P32CPU& cpu = m.Cpu();
    const std::string text = m.Screen().Text();
    EXPECT_TRUE(m.InBios());
    EXPECT_THAT(text, HasSubstr("System error"));
    EXPECT_THAT(text, HasSubstr(name));
    EXPECT_THAT(text, HasSubstr("Fault code " + std::to_string(static_cast<int32_t>(cpu.R[0]))));
    EXPECT_THAT(text, HasSubstr("R1 = " + Hex(cpu.R[1])));
    EXPECT_THAT(text, HasSubstr("R2 = " + Hex(cpu.R[2])));
    EXPECT_THAT(text, HasSubstr("R3 = " + Hex(cpu.R[3])));
}

TEST(Bios, DivisionByZeroShowsTheErrorScreenAndWaits) {
    Machine m;
    // A looping sound is playing when the program faults; the error screen is silent.
    m.InsertRom(CartridgeRom(R"(
        PortOut SPU_SoundIndex, 0
        PortOut SPU_SoundLoops, 1
        PortOut SPU_ChannelIndex, 3
        PortOut SPU_ChannelSound, 0
        PortOut SPU_Command, SPU_PlayChannel
        Wait
        Move R1, 5
        IntDiv R1, 0
        Halt
)",
                             {p32pack::Sound{std::vector<int16_t>(400, 1000)}}));
    // Waits until the cartridge runs, then gives it three frames to get past Wait, fault on the
    // division and have the BIOS draw the error screen.
    ASSERT_TRUE(m.RunUntil([&] { return m.InCartridge(); }, 200));
    m.Run(3);
    const P32::P32CPU& cpu = m.Cpu();
    EXPECT_EQ(cpu.R[0], 6u);  // DivideByZero
    EXPECT_EQ(cpu.R[1], CartridgeStart + 15);
    // R2 is compared with a word built by the assembler's own encoder rather than with a literal
    // number.
    EXPECT_EQ(cpu.R[2], p32asm::EncodeWord(41, true, 1, 0, 0, 0));
    EXPECT_EQ(cpu.R[3], 0u);
    ExpectErrorScreen(m, "DivideByZero");
    EXPECT_EQ(m.Console().SPU.Channels[3].ChannelState, P32::ChannelState::Stopped);
    m.Snapshot("bios-fault");

    // Thirty frames later R0 to R2 are unchanged and the CPU waits, so the error screen is a
    // resting state.
    const uint32_t r1 = cpu.R[1], r2 = cpu.R[2];
    m.Run(30);
    EXPECT_EQ(cpu.R[0], 6u);
    EXPECT_EQ(cpu.R[1], r1);
    EXPECT_EQ(cpu.R[2], r2);
    EXPECT_TRUE(cpu.Waiting);
    ExpectErrorScreen(m, "DivideByZero");
}

TEST(Bios, EveryFaultIsNamed) {
    struct Case {
        const char* source;
        uint32_t code;
        const char* name;
        uint32_t r1;
    };
    // code is the value expected in R0 and r1 the expected R1, with 0 skipping that check. The
    // last case enters the BIOS directly with R0 = 99 to show how an unlisted code is named.
    const Case cases[] = {
        {"Move R1, [0x0FFFFFFF]", 0, "BadMemoryRead", CartridgeStart + 2},
        {"Move R1, 7\nMove [CART_Start], R1", 1, "BadMemoryWrite", CartridgeStart + 4},
        {"PortIn R1, 0x700", 2, "BadPortRead", CartridgeStart + 1},
        {"PortOut TIM_CurrentDate, 1", 3, "BadPortWrite", CartridgeStart + 2},
        {"Move R15, 0\nPush R1", 4, "StackFull", CartridgeStart + 3},
        {"Pop R1", 5, "StackEmpty", CartridgeStart + 1},
        {"Move R1, 2.0\nAcos R1", 7, "AcosDomain", CartridgeStart + 3},
        {"Move R1, 0\nMove R2, 0\nAtan2 R1, R2", 8, "Atan2Origin", CartridgeStart + 5},
        {"Move R1, 0\nLog R1", 9, "LogDomain", CartridgeStart + 3},
        {"Move R1, -8.0\nMove R2, 0.5\nPow R1, R2", 10, "PowDomain", CartridgeStart + 5},
        {"Move R0, 99\nJump BIOS_Start", 99, "Unknown fault", 0},  // not a fault, but the way in
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        Machine m;
        m.Insert(c.source);
        // LogoFrames + 4 covers the logo, the cartridge's first frame and the frames the BIOS
        // needs to draw its screen.
        m.Run(LogoFrames + 4);  // the cartridge faults in its first frame
        EXPECT_EQ(m.Cpu().R[0], c.code);
        if (c.r1) {
            EXPECT_EQ(m.Cpu().R[1], c.r1);
        }
        ExpectErrorScreen(m, c.name);
    }
}

#ifdef SELFTEST_PATH
// The self-test cartridge sets RAM 0x100 to 1 when done. It keeps its passed, failed and total
// counts at 0x101, 0x102 and 0x107, and describes its first failing check at 0x103 to 0x106.
TEST(SelfTest, EveryCheckPasses) {
    Machine m;
    m.Console().LoadCartridgeFile(SELFTEST_PATH);
    ASSERT_TRUE(m.RunUntil([&] { return m.Ram(0x100) == 1; }, 300)) << "the self-test never finished";
    const uint32_t passed = m.Ram(0x101), failed = m.Ram(0x102), checks = m.Ram(0x107);
    // 0x104 holds the cartridge address of the failing check's name, which CartridgeString reads
    // back.
    EXPECT_EQ(failed, 0u) << "first failing check: #" << m.Ram(0x103) << " in \""
                          << m.CartridgeString(m.Ram(0x104)) << "\": found " << Hex(m.Ram(0x105))
                          << ", wanted " << Hex(m.Ram(0x106));
    EXPECT_EQ(passed, checks);
    EXPECT_GE(passed, 300u);  // every instruction, most of them several times
    EXPECT_TRUE(m.Cpu().Halted);
    EXPECT_THAT(m.Screen().Text(), HasSubstr("PASS"));
    EXPECT_THAT(m.Screen().Text(), HasSubstr("Checks passed: " + std::to_string(passed)));
    m.Snapshot("selftest");
}
#endif

#ifdef BENCHMARK_PATH
// Each of five frames must use exactly CyclesPerFrame cycles without waiting, and the counter at
// 0x100 must gain more than 3,000 per frame.
TEST(Benchmark, UsesEveryCycleOfEveryFrame) {
    Machine m;
    m.Console().LoadCartridgeFile(BENCHMARK_PATH);
    ASSERT_TRUE(m.RunUntil([&] { return m.InCartridge(); }, 200));
    m.Run(2);
    uint32_t before = m.Ram(0x100);
    for (int frame = 0; frame < 5; ++frame) {
        m.Frame();
        EXPECT_EQ(m.Console().Timer.CycleCounter, P32::P32Console::CyclesPerFrame);
        EXPECT_FALSE(m.Cpu().Waiting);
        const uint32_t done = m.Ram(0x100);
        // Unsigned subtraction gives the right step even if the counter wraps past 0xFFFFFFFF
        // between frames.
        EXPECT_GT(done - before, 3000u);
        before = done;
    }
    EXPECT_GT(m.Ram(0x102), 3000u);  // the count it shows for the frame before
    EXPECT_THAT(m.Screen().Text(), HasSubstr("Pixon32 benchmark"));
    EXPECT_THAT(m.Screen().Text(), HasSubstr("Iterations last frame: " + std::to_string(m.Ram(0x102))));
    m.Snapshot("benchmark");
}
#endif

}  // namespace
