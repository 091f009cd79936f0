// Save states: the block's layout, round trips that resume exactly, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "CoreFixture.h"
#include "core/CoreState.h"
#include "core/SaveState.h"
#include "tools/frontend/GlSurface.h"

namespace {

// The block size with no cartridge loaded; each cartridge texture adds kTextureRegions bytes to
// it, as the size and layout tests check.
constexpr size_t kBaseSize = 16893160;
constexpr size_t kTextureRegions = 98304;

// Every frame: RAM word 10 counts frames, word 11 takes a random number, card word 0 counts,
// a sound starts on channel 0, and texture 1 is selected with a region drawn.
TestRom BusyCartridge(const std::string& title = "Busy") {
    TestRom rom;
    rom.title = title;
    std::vector<uint32_t>& p = rom.program;
    // Word 10 is read, incremented and stored back, so after n frames it holds n.
    Asm::Load(p, 1, 10);
    Asm::Add(p, 1, 1);
    Asm::Store(p, 10, 1);
    Asm::PortIn(p, 2, 0x100);
    Asm::Store(p, 11, 2);
    Asm::Load(p, 3, Asm::kMemoryCardStart);
    Asm::Add(p, 3, 1);
    Asm::Store(p, Asm::kMemoryCardStart, 3);
    // Overwrites register 3, which held the card counter, so the saved registers carry no card
    // value.
    Asm::Load(p, 3, 12);           // a state does not hold the card: leave no trace of it in registers
    Asm::PortOut(p, 0x302, 0);     // sound 0
    Asm::PortOut(p, 0x300, 0x30);  // play channel 0
    Asm::PortOut(p, 0x205, 1);     // texture 1
    Asm::PortOut(p, 0x20E, 3);     // MaxX of region 0
    // The value later read back as the GPU's MultiplyColor and checked again after a restore with
    // a renderer.
    Asm::PortOut(p, 0x203, 0x80FFFFFF);
    Asm::PortOut(p, 0x200, 0x11);  // draw
    Asm::WaitAndRestart(p);
    // Two 4x4 textures of 64 RGBA bytes each; these two textures are what grow the block by 2 *
    // kTextureRegions.
    rom.textures.assign(2, {4, 4, std::vector<uint8_t>(64, 0x7F)});
    std::vector<int16_t> sound;
    // 3000 stereo pairs, left i and right -i.
    for (int i = 0; i < 3000; ++i) sound.insert(sound.end(), {int16_t(i), int16_t(-i)});
    rom.sounds.push_back(sound);
    // A single pair, read back in the block as cartridge sound 1's length of 1.
    rom.sounds.push_back({5, 5});
    return rom;
}

// EXPECT rather than ASSERT: a failed serialize still hands back the block at the advertised size,
// so later comparisons also report it.
std::vector<uint8_t> Serialize() {
    std::vector<uint8_t> block(retro_serialize_size(), 0);
    EXPECT_TRUE(retro_serialize(block.data(), block.size()));
    return block;
}

uint32_t At(const std::vector<uint8_t>& block, size_t offset) {
    uint32_t value;
    // memcpy reads the word in host byte order with no alignment requirement on the offset.
    std::memcpy(&value, &block[offset], 4);
    return value;
}

// The block without the four bytes that are never written.
std::vector<uint8_t> Comparable(std::vector<uint8_t> block) {
    // Zeroed in every block before a comparison, so whatever those bytes hold cannot make an exact
    // round trip look different.
    std::memset(&block[16777876], 0, 4);
    return block;
}

using SaveStateTest = CoreTest;

TEST_F(SaveStateTest, SizeFollowsTheCartridgeTextures) {
    ASSERT_TRUE(Start(""));
    EXPECT_EQ(retro_serialize_size(), kBaseSize);
    // The core is stopped before it is started again with a cartridge.
    End();
    ASSERT_TRUE(Start(WriteCartridge(BusyCartridge())));
    EXPECT_EQ(retro_serialize_size(), kBaseSize + 2 * kTextureRegions);
}

TEST_F(SaveStateTest, LaysTheBlockOut) {
    // A 70-character title: the block keeps 63 of them and then a terminator, which the string
    // comparison below stops on.
    TestRom rom = BusyCartridge(std::string(70, 'T'));
    rom.gameVersion = 7;
    rom.gameRevision = 3;
    ASSERT_TRUE(Start(WriteCartridge(rom)));
    // Three frames, so RAM word 10 and the frame counter both read 3.
    for (int i = 0; i < 3; ++i) retro_run();
    std::vector<uint8_t> block = Serialize();

    EXPECT_EQ(std::string(reinterpret_cast<char*>(&block[0])), std::string(63, 'T'));
    EXPECT_EQ(At(block, 64), 7u);
    EXPECT_EQ(At(block, 68), 3u);
    EXPECT_EQ(At(block, 72), rom.program.size());
    EXPECT_EQ(At(block, 76), 2u);
    EXPECT_EQ(At(block, 80), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&block[84])), "Test BIOS");
    EXPECT_EQ(At(block, 148), 1u);
    EXPECT_EQ(At(block, 156), TestBios().program.size());
    EXPECT_EQ(At(block, 160), 1u);
    EXPECT_EQ(At(block, 164), 1u);
    // The offsets 168, 16777384, 16777792 and 16794808 are section starts from the format array in
    // the layout test; each field is checked at a fixed distance into its section.
    EXPECT_EQ(At(block, 168 + 10 * 4), 3u);                    // RAM word 10
    EXPECT_EQ(At(block, 16777384 + 8), 3u);                    // FrameCounter
    EXPECT_EQ(At(block, 16777792 + 17 * 4), 1u << 26);         // CPU Instruction: the Wait
    EXPECT_EQ(At(block, 16777792 + 18 * 4), 0x11u);            // Immediate: the draw command
    EXPECT_EQ(At(block, 16777792 + 20 * 4), 1u);               // Waiting
    EXPECT_EQ(At(block, 16777896 + 0), 0x42u);                 // channel 0 playing
    EXPECT_EQ(At(block, 16778424 + 16), 1u);                   // cartridge sound 1 length
    EXPECT_EQ(At(block, 16794808 + 12), 0x80FFFFFFu);          // GPU MultiplyColor
    EXPECT_EQ(At(block, 16794808 + 20), 1u);                   // TextureIndex
    // Cartridge texture regions follow kBaseSize, one kTextureRegions-sized slot per texture, so
    // texture 1 starts one slot in; the MaxX written through port 0x20E lands at byte 8 of region
    // 0.
    EXPECT_EQ(At(block, 16893160 + kTextureRegions + 8), 3u);  // texture 1, region 0, MaxX
}

// The sections start where the format puts them, measured from the devices' walks: a walk
// that grows or shrinks would shift every later field, unseen by a round trip. Sound slots
// keep their places whatever is loaded; cartridge textures' regions extend the block.
TEST(SaveStateLayout, TheWalksPutEachSectionWhereTheFormatDoes) {
    using namespace core::savestate;
    // A bare console with no core running, reused across the cases; each case sets the sound
    // count, the texture count and the cartridge memory before measuring.
    P32::P32Console console;
    // The start of each section with the end last; only the end entry moves, by kTextureRegions
    // per texture, while every sound count, even 5000, leaves every section in place.
    const std::array<size_t, kSectionCount> format = {168,      16777384, 16777400, 16777404,
                                                      16777792, 16777880, 16794808, kBaseSize};
    struct Case {
        const char* name;
        uint32_t sounds, textures;
    };
    const Case cases[] = {
        {"nothing loaded", 0, 0},       {"3 cartridge sounds", 3, 0},
        {"every sound slot", 1024, 0},  {"a sound count past the slots", 5000, 0},
        {"2 cartridge textures", 0, 2}, {"all 256 textures", 1024, 256},
    };
    for (const Case& c : cases) {
        console.SPU.SetCartridgeSoundCount(c.sounds);
        console.GPU.SetCartridgeTextureCount(c.textures);
        console.Cartridge.Memory.assign(c.textures > 0 ? 1 : 0, 0);  // a cartridge's textures count
        std::array<size_t, kSectionCount> expected = format;
        expected[kEnd] += c.textures * kTextureRegions;
        EXPECT_EQ(SectionOffsets(console), expected) << c.name;
    }
    // Ties the test's own constant to the library's, so a change to the region size fails here
    // rather than only shifting offsets.
    EXPECT_EQ(kTextureRegionBytes, kTextureRegions);
}

TEST_F(SaveStateTest, ARestoredStateResumesExactly) {
    ASSERT_TRUE(Start(WriteCartridge(BusyCartridge())));
    TestFrontend& f = Frontend();
    // Saves after five frames, records frame six's block and audio, then runs four more frames so
    // the live state has moved well past the save.
    for (int i = 0; i < 5; ++i) retro_run();
    std::vector<uint8_t> saved = Serialize();
    retro_run();
    std::vector<uint8_t> next = Serialize();
    std::vector<int16_t> nextAudio = f.audio;
    for (int i = 0; i < 4; ++i) retro_run();

    ASSERT_TRUE(retro_unserialize(saved.data(), saved.size()));
    // Re-serializing right after the restore must reproduce the saved block before any frame runs.
    EXPECT_EQ(Comparable(Serialize()), Comparable(saved));
    retro_run();
    std::vector<uint8_t> resumed = Comparable(Serialize());
    next = Comparable(next);
    ASSERT_EQ(resumed.size(), next.size());
    // std::mismatch gives the first differing byte, whose offset the message reports.
    auto differ = std::mismatch(resumed.begin(), resumed.end(), next.begin());
    EXPECT_EQ(differ.first, resumed.end()) << "first difference at " << differ.first - resumed.begin();
    // The frontend's audio after the resumed frame must equal the copy taken after frame six.
    EXPECT_EQ(f.audio, nextAudio);
}

TEST_F(SaveStateTest, LoadingLeavesSoundOutputCardAndPowerAlone) {
    ASSERT_TRUE(Start(WriteCartridge(BusyCartridge())));
    TestFrontend& f = Frontend();
    retro_run();
    std::vector<uint8_t> saved = Serialize();
    for (int i = 0; i < 3; ++i) retro_run();
    P32::P32Console& console = core::State().console;
    // Copies 735 stereo pairs from the console's output buffer before loading, to compare them
    // afterwards.
    std::vector<int16_t> output(console.AudioSamples(), console.AudioSamples() + 735 * 2);
    std::vector<uint32_t> card = console.MemoryCard.Memory;
    ASSERT_TRUE(retro_unserialize(saved.data(), saved.size()));
    EXPECT_EQ(std::vector<int16_t>(console.AudioSamples(), console.AudioSamples() + 735 * 2), output);
    EXPECT_EQ(console.MemoryCard.Memory, card);
    EXPECT_TRUE(console.IsPowered());
    retro_run();
    // A single power-on line in the log overall: loading a state did not power-cycle the console.
    EXPECT_EQ(f.CountLogged("Console power ON"), 1);
}

TEST_F(SaveStateTest, RefusesBuffersThatAreTooSmall) {
    ASSERT_TRUE(Start(WriteCartridge(BusyCartridge())));
    TestFrontend& f = Frontend();
    // One byte short of the required size; serialize and unserialize must both refuse it and each
    // must log its own error.
    std::vector<uint8_t> block(retro_serialize_size() - 1);
    EXPECT_FALSE(retro_serialize(block.data(), block.size()));
    EXPECT_TRUE(f.Logged("ERROR: Buffer to serialize has not enough capacity"));
    EXPECT_FALSE(retro_unserialize(block.data(), block.size()));
    EXPECT_TRUE(f.Logged("ERROR: Buffer to unserialize has not enough capacity"));
}

TEST_F(SaveStateTest, OnlyGoesBackOntoTheSameRoms) {
    const std::string kOtherCartridge =
        "ERROR: Cannot load saved state. Current cartridge is not the same one that was saved";
    const std::string kOtherBios =
        "ERROR: Cannot load saved state. Current BIOS is not the same one that was used when saving";
    ASSERT_TRUE(Start(WriteCartridge(BusyCartridge())));
    retro_run();
    std::vector<uint8_t> withCartridge = Serialize();
    End();
    ASSERT_TRUE(Start(""));
    retro_run();
    std::vector<uint8_t> withoutCartridge = Serialize();
    End();

    struct Case {
        const char* label;
        TestRom cartridge;
        bool noCartridge = false;
        std::string biosTitle = "Test BIOS";
        const std::vector<uint8_t>* state;
        std::string refusal;  // empty: accepted
    };
    TestRom base = BusyCartridge();
    auto changed = [&](auto change) {
        TestRom rom = base;
        change(rom);
        return rom;
    };
    // The varied fields are the cartridge's title, version, revision, program size, texture count
    // and sound count, plus the BIOS title; changing only texture bytes is accepted.
    const Case cases[] = {
        {"same cartridge", base, false, "Test BIOS", &withCartridge, ""},
        {"same header, other contents", changed([](TestRom& r) { r.textures[0].rgba.assign(64, 1); }), false,
         "Test BIOS", &withCartridge, ""},
        {"no cartridge", base, true, "Test BIOS", &withCartridge, kOtherCartridge},
        {"title", changed([](TestRom& r) { r.title = "Other"; }), false, "Test BIOS", &withCartridge,
         kOtherCartridge},
        {"version", changed([](TestRom& r) { r.gameVersion = 2; }), false, "Test BIOS", &withCartridge,
         kOtherCartridge},
        {"revision", changed([](TestRom& r) { r.gameRevision = 1; }), false, "Test BIOS", &withCartridge,
         kOtherCartridge},
        {"program size", changed([](TestRom& r) { r.program.push_back(0); }), false, "Test BIOS",
         &withCartridge, kOtherCartridge},
        {"texture count", changed([](TestRom& r) { r.textures.pop_back(); }), false, "Test BIOS",
         &withCartridge, kOtherCartridge},
        {"sound count", changed([](TestRom& r) { r.sounds.pop_back(); }), false, "Test BIOS", &withCartridge,
         kOtherCartridge},
        {"other BIOS", base, false, "Other BIOS", &withCartridge, kOtherBios},
        {"saved without cartridge, loaded with one", base, false, "Test BIOS", &withoutCartridge,
         kOtherCartridge},
        {"saved and loaded without cartridge", base, true, "Test BIOS", &withoutCartridge, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Rewritten before each Start, so the BIOS that gets loaded carries this case's title.
        WriteBytes(Path("system/Pixon32Bios.p32"), BuildRom(TestBios(c.biosTitle)));
        ASSERT_TRUE(Start(c.noCartridge ? "" : WriteCartridge(c.cartridge)));
        std::vector<uint8_t> block = *c.state;
        // Padded to at least the current required size, so a refusal here comes from the identity
        // check and never from the capacity check; the block saved without a cartridge is smaller
        // than what a cartridge with textures needs.
        block.resize(std::max(block.size(), retro_serialize_size()));
        // The log length before the call, so a refusal must add exactly one line and that line
        // must be the expected message.
        size_t before = Frontend().log.size();
        EXPECT_EQ(retro_unserialize(block.data(), block.size()), c.refusal.empty());
        if (!c.refusal.empty()) {
            ASSERT_EQ(Frontend().log.size(), before + 1);
            EXPECT_EQ(Frontend().log.back().text, c.refusal);
        }
        End();
    }
}

TEST_F(SaveStateTest, PutsTheRendererBackInStep) {
    GlSurface surface;
    OPEN_GL_SURFACE(surface);
    Frontend().giveGl = true;
    ASSERT_TRUE(Start(WriteCartridge(BusyCartridge())));
    retro_run();
    std::vector<uint8_t> saved = Serialize();
    core::CoreRenderer& renderer = core::State().renderer;
    // Changes the renderer after the save, so the restore must push the saved multiply color,
    // blend mode and texture back into it.
    renderer.SetMultiplyColor(0x11223344);
    renderer.SetBlendMode(0x22);
    renderer.SelectTexture(0);
    ASSERT_TRUE(retro_unserialize(saved.data(), saved.size()));
    EXPECT_EQ(renderer.CurrentMultiplyColor(), 0x80FFFFFFu);
    EXPECT_EQ(renderer.CurrentBlendMode(), 0x20u);
    EXPECT_EQ(renderer.CurrentTexture(), 1);
}

}  // namespace
