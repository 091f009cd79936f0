// Runs a demo cartridge in the headless console behind a BIOS: the project's BIOS when the
// build has one, otherwise a minimal stand-in assembled here (fault handler halts; start-up
// jumps into the cartridge). The GPU draws into a ScreenRaster.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "console/P32Console.h"
#include "tests/games/ScreenRaster.h"

class GameRig {
public:
    // Loads the BIOS and the cartridge file; gamepad 1 is connected.
    explicit GameRig(const std::string& cartridgePath);
    ~GameRig();

    P32::P32Console& Console() { return *console_; }
    ScreenRaster& Screen() { return screen_; }

    // Creates the card file when it does not exist, then loads it.
    void InsertCard(const std::string& path);

    // Switches the power on and runs frames until the cartridge's code runs. False when it
    // does not within 10 seconds of console time.
    bool PowerOn();

    // Runs frames; each must end in cartridge code that waited for the next frame, with its
    // drawing inside the pixel budget. False at the first frame that does not; Problem() says
    // what went wrong.
    bool RunFrames(int frames);
    const std::string& Problem() const { return problem_; }

    void Hold(unsigned pad, unsigned button, bool held) { console_->SetGamepadButton(pad, button, held); }
    // Holds a button for `frames` frames, then lets it go and runs one more frame.
    bool Tap(unsigned pad, unsigned button, int frames = 1);

    uint32_t Ram(uint32_t address) const { return console_->RAM.Memory.at(address); }
    int32_t RamInt(uint32_t address) const { return static_cast<int32_t>(Ram(address)); }
    float RamFloat(uint32_t address) const;

private:
    ScreenRaster screen_;  // outlives the console, whose hooks draw into it
    std::unique_ptr<P32::P32Console> console_;
    std::string problem_;
};

// Where the build put a demo's files: GamePath("bricks", ".p32").
std::string GamePath(const std::string& name, const std::string& extension);
