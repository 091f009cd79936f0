// A fixture that plays the host around the core: a temporary system folder holding a test
// BIOS, a save folder and a roms folder, the test frontend, and the host's order of calls.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "RomBuilder.h"
#include "core/Libretro.h"
#include "tests/support/TestEnv.h"
#include "tools/frontend/TestFrontend.h"

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = testsupport::MakeTempDir();
        ASSERT_FALSE(folder_.empty());
        for (const char* sub : {"system", "saves", "roms"})
            std::filesystem::create_directories(folder_ / sub);
        TestFrontend& frontend = ResetFrontend();
        frontend.systemFolder = Path("system");
        frontend.saveFolder = Path("saves");
        frontend.giveGl = false;
        WriteBytes(Path("system/Pixon32Bios.p32"), BuildRom(TestBios()));
    }
    void TearDown() override {
        if (started_) EndCore();
        testsupport::RemoveTree(folder_.string());
    }

    std::string Path(const std::string& relative) const { return (folder_ / relative).string(); }
    std::string WriteCartridge(const TestRom& rom, const std::string& name = "game.p32") {
        std::string path = Path("roms/" + name);
        WriteBytes(path, BuildRom(rom));
        return path;
    }
    // Starts the core with a game path, or with no game for an empty one.
    bool Start(const std::string& game) {
        started_ = true;
        return StartCore(game.empty() ? nullptr : game.c_str());
    }
    void End() {
        EndCore();
        started_ = false;
    }
    static uint32_t RamWord(size_t index) { return static_cast<uint32_t*>(retro_get_memory_data(2))[index]; }

    std::filesystem::path folder_;
    bool started_ = false;
};
