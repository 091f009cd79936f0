// The simple control devices: timer, random generator, gamepads and the null controller.
#pragma once

#include <cstdint>

#include "console/P32Interfaces.h"

namespace P32 {

// Ports 0 to 3 read the four fields; nothing is writable.
class P32Timer : public PixonControlInterface {
public:
    uint32_t CurrentDate = 0;  // year << 16 | day of the year counted from 0
    uint32_t CurrentTime = 0;  // seconds since midnight
    uint32_t FrameCounter = 0;
    uint32_t CycleCounter = 0;

    P32Timer();  // takes the host's local date and time
    void SetDate(int year, int dayOfYear);
    void SetTime(int hours, int minutes, int seconds);
    void ChangeFrame();  // start of a console frame: counts frames, advances the clock

    template <P32StateWalk Walk>
    void Transfer(Walk& walk) {
        walk.Fields(CurrentDate, CurrentTime, FrameCounter, CycleCounter);
    }

    bool ReadPort(uint32_t localPort, uint32_t& value) override;
    bool WritePort(uint32_t localPort, uint32_t value) override;
};

// Port 0: a read returns the value and advances it (Lehmer, 48271 mod 2^31-1);
// a non-zero write reseeds.
class P32RNG : public PixonControlInterface {
public:
    uint32_t CurrentValue = 1;

    template <P32StateWalk Walk>
    void Transfer(Walk& walk) {
        walk.Fields(CurrentValue);
    }

    bool ReadPort(uint32_t localPort, uint32_t& value) override;
    bool WritePort(uint32_t localPort, uint32_t value) override;
};

// Button numbers, in the order of the gamepad record and of ports 2 to 12.
enum P32Button : unsigned {
    ButtonLeft = 0,
    ButtonRight,
    ButtonUp,
    ButtonDown,
    ButtonStart,
    ButtonA,
    ButtonB,
    ButtonX,
    ButtonY,
    ButtonL,
    ButtonR,
    ButtonCount
};

// One gamepad: connected flag, then one counter per button: frames held (positive) or
// minus frames since release (negative), saturating at +-3600.
struct P32GamepadRecord {
    int32_t Connected = 0;
    int32_t Buttons[ButtonCount] = {-3600, -3600, -3600, -3600, -3600, -3600,
                                    -3600, -3600, -3600, -3600, -3600};

    template <P32StateWalk Walk>
    void Transfer(Walk& walk) {
        walk.Fields(Connected);
        for (int32_t& counter : Buttons) walk.Fields(counter);
    }
};

// Port 0 selects a gamepad (read and write); ports 1 to 12 read the selected gamepad's
// snapshot, taken at the start of each frame.
class P32GamepadController : public PixonControlInterface {
public:
    static constexpr int32_t CounterLimit = 3600;

    uint32_t SelectedGamepad = 0;
    P32GamepadRecord Live[4];      // what the host reports, as it changes
    P32GamepadRecord Snapshot[4];  // what programs read during a frame

    void SetConnected(unsigned index, bool connected);
    bool IsConnected(unsigned index) const;
    void SetButton(unsigned index, unsigned button, bool pressed);
    void ChangeFrame();  // snapshot the live records, then count one more frame

    template <P32StateWalk Walk>
    void Transfer(Walk& walk) {
        walk.Fields(SelectedGamepad);
        for (P32GamepadRecord& record : Live) record.Transfer(walk);
        for (P32GamepadRecord& record : Snapshot) record.Transfer(walk);
    }

    bool ReadPort(uint32_t localPort, uint32_t& value) override;
    bool WritePort(uint32_t localPort, uint32_t value) override;
};

// Fills the unused port range: refuses everything.
class P32NullController : public PixonControlInterface {
public:
    bool ReadPort(uint32_t localPort, uint32_t& value) override;
    bool WritePort(uint32_t localPort, uint32_t value) override;
};

}  // namespace P32
