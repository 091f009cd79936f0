// The core running the console's own software: the standard BIOS and the demo cartridges,
// driven through the headless frontend and looked at the way a host sees them (picture read
// back from the framebuffer, sound from the audio batches).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string_view>

#include "CoreFixture.h"
#include "core/CoreState.h"
#include "tools/frontend/GlSurface.h"
#include "tools/frontend/PngFile.h"
#include "tools/pack/Media.h"

namespace {

const std::string kGames = TESSARON_GAMES_DIR;
constexpr int kLogoFrames = 90;

class BiosAndGamesTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        OPEN_GL_SURFACE(surface_);
        TestFrontend& f = Frontend();
        f.giveGl = true;
        f.systemFolder = PIXON32_BIOS_DIR;
    }

    // Starts the core on a fixed clock, so games that seed their dice from it repeat.
    bool StartOnFixedClock(const std::string& game) {
        if (!Start(game)) return false;
        core::State().console.SetDate(2026, 100);
        core::State().console.SetTime(12, 0, 0);
        return true;
    }

    static void Run(int frames) {
        for (int i = 0; i < frames; ++i) retro_run();
    }
    static P32::P32CPU& Cpu() { return core::State().console.CPU; }
    static bool InCartridge() { return (Cpu().InstructionPointer >> 28) == 2; }
    static bool InBios() { return (Cpu().InstructionPointer >> 28) == 1; }

    static void ExpectNoErrors() {
        for (const LogLine& line : Frontend().log) {
            EXPECT_NE(line.level, RETRO_LOG_ERROR) << line.text;
            EXPECT_NE(line.text.rfind("ERROR", 0), 0u) << line.text;
        }
    }

    // Compares the picture with the reference tests/fixtures/core/<name>.png, allowing a few
    // pixels to differ slightly between OpenGL drivers. A picture that differs, or has no
    // reference yet, is written to the build's core-pictures folder to be looked at.
    void ExpectPicture(const std::string& name) {
        std::vector<uint8_t> actual = surface_.Picture();
        int width = 0, height = 0;
        std::vector<uint8_t> expected;
        const std::string reference = std::string(CORE_FIXTURES) + "/" + name + ".png";
        const bool found = ReadPng(reference, width, height, expected);
        const bool sameSize = found && width == 640 && height == 360;
        size_t differing = 0;
        int worst = 0;
        for (size_t i = 0; sameSize && i < actual.size(); i += 4) {
            int pixelWorst = 0;
            for (size_t c = 0; c < 3; ++c)
                pixelWorst = std::max(pixelWorst, std::abs(actual[i + c] - expected[i + c]));
            if (pixelWorst > 8) ++differing;
            worst = std::max(worst, pixelWorst);
        }
        if (!sameSize || differing > 40) {
            std::filesystem::create_directories(CORE_PICTURES);
            const std::string written = std::string(CORE_PICTURES) + "/" + name + ".png";
            WritePng(written, 640, 360, actual);
            ADD_FAILURE() << (found ? "the picture differs from " : "no reference picture ") << reference
                          << " (" << differing << " pixels differ, by up to " << worst << "); it is in "
                          << written;
        }
    }

    GlSurface surface_;
};

TEST_F(BiosAndGamesTest, WithoutACartridgeTheBiosAsksForOne) {
    ASSERT_TRUE(StartOnFixedClock(""));
    Run(kLogoFrames + 40);
    EXPECT_TRUE(InBios());
    EXPECT_TRUE(Cpu().Waiting);
    EXPECT_FALSE(Cpu().Halted);
    ExpectPicture("bios-insert");
    ExpectNoErrors();
}

TEST_F(BiosAndGamesTest, TheChimeArrivesSampleForSample) {
    std::vector<uint8_t> wav = ReadBytes(PIXON32_BIOS_CHIME);
    p32pack::Sound chime;
    std::string error;
    ASSERT_TRUE(p32pack::DecodeWav(wav, chime, error)) << error;
    constexpr size_t kFrame = 735 * 2;
    ASSERT_GE(chime.samples.size(), 3 * kFrame);

    ASSERT_TRUE(StartOnFixedClock(""));
    TestFrontend& f = Frontend();
    // The sound of a frame is mixed before its program runs: the BIOS starts the chime in the
    // first frame, so it is heard from the second on, at full volume.
    retro_run();
    EXPECT_EQ(f.audio, std::vector<int16_t>(kFrame, 0));
    for (size_t frame = 0; frame < 2; ++frame) {
        retro_run();
        auto from = chime.samples.begin() + frame * kFrame;
        EXPECT_EQ(f.audio, std::vector<int16_t>(from, from + kFrame)) << "frame " << frame + 2;
    }
}

TEST_F(BiosAndGamesTest, DemoCartridgesBootIntoTheirTitleScreens) {
    struct Case {
        std::string path;
        const char* picture;
        const char* loaded;  // the log line that shows how it was read
    };
    const Case cases[] = {
        {kGames + "/arena/arena.p32", "arena-title", "Finished loading cartridge"},
        {kGames + "/bricks/bricks.p32", "bricks-title", "Finished loading cartridge"},
        {kGames + "/rocks/rocks.p32", "rocks-title", "Finished loading cartridge"},
        // The catalog's zipped copy is the same game.
        {kGames + "/bricks/bricks.zip", "bricks-title", "Finished loading zipped cartridge"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(StartOnFixedClock(c.path));
        TestFrontend& f = Frontend();
        EXPECT_TRUE(f.Logged(c.loaded));
        Run(kLogoFrames + 60);
        EXPECT_TRUE(InCartridge());
        EXPECT_FALSE(Cpu().Halted);
        ExpectPicture(c.picture);
        ExpectNoErrors();
        End();
        ResetFrontend();
        Frontend().giveGl = true;
        Frontend().systemFolder = PIXON32_BIOS_DIR;
        Frontend().saveFolder = Path("saves");
    }
}

TEST_F(BiosAndGamesTest, TheSelfTestPassesEveryCheck) {
    ASSERT_TRUE(StartOnFixedClock(kGames + "/selftest/selftest.p32"));
    int frames = 0;
    while (RamWord(0x100) != 1 && frames < 400) {
        retro_run();
        ++frames;
    }
    ASSERT_EQ(RamWord(0x100), 1u) << "the self-test never finished";
    EXPECT_EQ(RamWord(0x102), 0u) << "first failing check: #" << RamWord(0x103);
    EXPECT_EQ(RamWord(0x101), RamWord(0x107));
    Run(2);
    ExpectPicture("selftest");
    ExpectNoErrors();
}

TEST_F(BiosAndGamesTest, AFaultInACartridgeShowsTheErrorScreen) {
    TestRom rom;
    rom.title = "Faulty";
    Asm::Wait(rom.program);
    Asm::PortIn(rom.program, 1, 0x700);  // no such port
    Asm::WaitAndRestart(rom.program);
    ASSERT_TRUE(StartOnFixedClock(WriteCartridge(rom)));
    Run(kLogoFrames + 10);
    EXPECT_TRUE(InBios());
    EXPECT_EQ(Cpu().R[0], 2u);  // BadPortRead
    EXPECT_EQ(Cpu().R[1], Asm::kCartridgeStart + 2);
    ExpectPicture("bios-fault");
}

TEST_F(BiosAndGamesTest, TheZipSuffixIsOnlyTakenInLowerCase) {
    // Padded with a zip comment to whole words, so the first check it fails is the signature.
    std::vector<uint8_t> zip = ReadBytes(kGames + "/bricks/bricks.zip");
    ASSERT_GE(zip.size(), 22u);
    ASSERT_EQ(zip[zip.size() - 22], 0x50);  // end record with no comment yet
    const size_t padding = (4 - zip.size() % 4) % 4;
    zip[zip.size() - 2] = static_cast<uint8_t>(padding);
    zip.insert(zip.end(), padding, ' ');
    const std::string path = Path("roms/BRICKS.ZIP");
    WriteBytes(path, zip);

    ASSERT_TRUE(StartOnFixedClock(path));
    TestFrontend& f = Frontend();
    EXPECT_FALSE(f.Logged("Loading zipped cartridge: " + path));
    EXPECT_TRUE(f.Logged("Loading cartridge"));
    EXPECT_TRUE(f.Logged("ERROR: Incorrect P32 file format (file does not have a valid signature)"));
    EXPECT_FALSE(std::filesystem::exists(Path("saves/BRICKS.memc")));
}

// Rock Drift with a pilot who turns, thrusts and fires in a fixed pattern.
uint32_t PilotButtons(int frame) {
    uint32_t buttons =
        (frame / 15) % 2 ? 1u << RETRO_DEVICE_ID_JOYPAD_LEFT : 1u << RETRO_DEVICE_ID_JOYPAD_RIGHT;
    if (frame % 20 < 10) buttons |= 1u << RETRO_DEVICE_ID_JOYPAD_UP;
    if (frame % 7 < 3) buttons |= 1u << RETRO_DEVICE_ID_JOYPAD_B;
    return buttons;
}

// What a host sees of a frame, and a digest of the RAM behind it.
struct FrameRecord {
    std::vector<uint8_t> picture;
    std::vector<int16_t> audio;
    size_t ramDigest;
    bool operator==(const FrameRecord&) const = default;
};

TEST_F(BiosAndGamesTest, ARestoredStateReplaysAGameExactly) {
    ASSERT_TRUE(StartOnFixedClock(kGames + "/rocks/rocks.p32"));
    TestFrontend& f = Frontend();
    retro_set_controller_port_device(0, RETRO_DEVICE_JOYPAD);
    Run(kLogoFrames + 10);
    f.pressed[0] = 1u << RETRO_DEVICE_ID_JOYPAD_START;
    Run(2);
    f.pressed[0] = 0;
    Run(30);

    std::vector<uint8_t> state(retro_serialize_size());
    ASSERT_TRUE(retro_serialize(state.data(), state.size()));
    auto play = [&] {
        std::vector<FrameRecord> frames;
        for (int frame = 0; frame < 60; ++frame) {
            f.pressed[0] = PilotButtons(frame);
            retro_run();
            const std::vector<uint32_t>& ram = core::State().console.RAM.Memory;
            std::string_view bytes(reinterpret_cast<const char*>(ram.data()), ram.size() * 4);
            frames.push_back({surface_.Picture(), f.audio, std::hash<std::string_view>{}(bytes)});
        }
        return frames;
    };
    std::vector<FrameRecord> first = play();
    ASSERT_TRUE(retro_unserialize(state.data(), state.size()));
    std::vector<FrameRecord> again = play();

    ASSERT_EQ(first.size(), again.size());
    EXPECT_NE(first.front().picture, first.back().picture);  // the ship did move
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_TRUE(first[i].picture == again[i].picture) << "picture of frame " << i;
        EXPECT_EQ(first[i].audio, again[i].audio) << "sound of frame " << i;
        EXPECT_EQ(first[i].ramDigest, again[i].ramDigest) << "RAM after frame " << i;
    }
    ExpectNoErrors();
}

TEST_F(BiosAndGamesTest, AStateOnlyGoesBackOntoItsOwnRoms) {
    const std::string rocks = kGames + "/rocks/rocks.p32";
    ASSERT_TRUE(StartOnFixedClock(rocks));
    Run(kLogoFrames + 10);
    std::vector<uint8_t> state(retro_serialize_size());
    ASSERT_TRUE(retro_serialize(state.data(), state.size()));
    End();

    struct Case {
        const char* label;
        std::string game;
        bool testBios;  // the small BIOS of the fixture's system folder instead of the standard one
        int sizeChange;
        std::string refusal;  // empty: accepted
    };
    const Case cases[] = {
        {"the same ROMs", rocks, false, 0, ""},
        {"another cartridge", kGames + "/bricks/bricks.p32", false, 0,
         "ERROR: Cannot load saved state. Current cartridge is not the same one that was saved"},
        {"another BIOS", rocks, true, 0,
         "ERROR: Cannot load saved state. Current BIOS is not the same one that was used when saving"},
        {"a buffer one byte short", rocks, false, -1, "ERROR: Buffer to unserialize has not enough capacity"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TestFrontend& f = Frontend();
        f.systemFolder = c.testBios ? Path("system") : PIXON32_BIOS_DIR;
        ASSERT_TRUE(StartOnFixedClock(c.game));
        Run(3);
        std::vector<uint8_t> block = state;
        block.resize(std::max(block.size(), retro_serialize_size()) + c.sizeChange);
        const size_t before = f.log.size();
        EXPECT_EQ(retro_unserialize(block.data(), block.size()), c.refusal.empty());
        if (!c.refusal.empty()) {
            ASSERT_EQ(f.log.size(), before + 1);
            EXPECT_EQ(f.log.back().text, c.refusal);
        }
        End();
    }
}

}  // namespace
