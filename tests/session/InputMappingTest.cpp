/*
 * Tests how keyboard and game controller state become joypad bit masks, player slots and connected
 * ports. The keyboard test passes KeyboardMask a zeroed scancode array with chosen keys set. The
 * Controllers fixture attaches SDL virtual joysticks, registers each with AssignGamepad and
 * releases it with ReleaseGamepad, so each test ends with no pads left. Tests set virtual buttons
 * and axes, call SDL_JoystickUpdate, then check ControllerMask, GatherInput, GamepadSlot and
 * GamepadName. With the app built in, one test also feeds BackHoldEndsGame one frame at a time.
 */
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Libretro.h"
#include "session/InputMapping.h"
#ifdef SESSION_TEST_WITH_APP
#include "app/MainLoop.h"
#endif

namespace {

// Expected masks are built with this, one bit per joypad id; for example, id 3 gives 8.
constexpr uint32_t Bit(unsigned id) {
    return 1u << id;
}

TEST(Keyboard, EveryKeyOfTheTablePressesItsButton) {
    struct Row {
        SDL_Scancode key;
        unsigned id;
    };
    const Row rows[] = {
        {SDL_SCANCODE_UP, RETRO_DEVICE_ID_JOYPAD_UP},
        {SDL_SCANCODE_W, RETRO_DEVICE_ID_JOYPAD_UP},
        {SDL_SCANCODE_DOWN, RETRO_DEVICE_ID_JOYPAD_DOWN},
        {SDL_SCANCODE_S, RETRO_DEVICE_ID_JOYPAD_DOWN},
        {SDL_SCANCODE_LEFT, RETRO_DEVICE_ID_JOYPAD_LEFT},
        {SDL_SCANCODE_A, RETRO_DEVICE_ID_JOYPAD_LEFT},
        {SDL_SCANCODE_RIGHT, RETRO_DEVICE_ID_JOYPAD_RIGHT},
        {SDL_SCANCODE_D, RETRO_DEVICE_ID_JOYPAD_RIGHT},
        {SDL_SCANCODE_X, RETRO_DEVICE_ID_JOYPAD_A},
        {SDL_SCANCODE_SPACE, RETRO_DEVICE_ID_JOYPAD_A},
        {SDL_SCANCODE_Z, RETRO_DEVICE_ID_JOYPAD_B},
        {SDL_SCANCODE_C, RETRO_DEVICE_ID_JOYPAD_X},
        {SDL_SCANCODE_V, RETRO_DEVICE_ID_JOYPAD_Y},
        {SDL_SCANCODE_Q, RETRO_DEVICE_ID_JOYPAD_L},
        {SDL_SCANCODE_E, RETRO_DEVICE_ID_JOYPAD_R},
        {SDL_SCANCODE_RETURN, RETRO_DEVICE_ID_JOYPAD_START},
        {SDL_SCANCODE_KP_ENTER, RETRO_DEVICE_ID_JOYPAD_START},
    };
    for (const Row& row : rows) {
        // A fresh zeroed array for each row means exactly one key is down, so any extra bit in the
        // mask fails that row, and the scancode name is reported.
        uint8_t keys[SDL_NUM_SCANCODES] = {};
        keys[row.key] = 1;
        EXPECT_EQ(KeyboardMask(keys), Bit(row.id)) << SDL_GetScancodeName(row.key);
    }

    uint8_t keys[SDL_NUM_SCANCODES] = {};
    EXPECT_EQ(KeyboardMask(keys), 0u);
    for (SDL_Scancode other : {SDL_SCANCODE_ESCAPE, SDL_SCANCODE_TAB, SDL_SCANCODE_BACKSPACE, SDL_SCANCODE_F})
        keys[other] = 1;
    EXPECT_EQ(KeyboardMask(keys), 0u);  // SELECT is never pressed, other keys press nothing
    // Opposite directions are not cancelled: LEFT with D (right) gives both bits.
    keys[SDL_SCANCODE_LEFT] = keys[SDL_SCANCODE_D] = 1;
    EXPECT_EQ(KeyboardMask(keys), Bit(RETRO_DEVICE_ID_JOYPAD_LEFT) | Bit(RETRO_DEVICE_ID_JOYPAD_RIGHT));
}

// Controllers are SDL virtual joysticks with the standard gamepad layout.
class Controllers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Runs once for the suite, because virtual joysticks can only be attached once the game
        // controller subsystem is up.
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    }

    void TearDown() override {
        // Unplug returns early for a pad whose joystick is already null, so pads a test unplugged
        // itself are not released twice.
        for (Pad& pad : pads) Unplug(pad);
    }

    struct Pad {
        SDL_Joystick* joystick = nullptr;  // our handle on the virtual device, for setting its state
        // The instance id stays fixed while device indices shift as other pads detach, which is
        // why Unplug looks the index up again.
        SDL_JoystickID id = -1;
    };

    Pad PlugIn() {
        // The axis and button counts are those of the standard controller layout, with no hats;
        // the return value is a device index, not an instance id.
        const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                    SDL_CONTROLLER_BUTTON_MAX, 0);
        EXPECT_GE(index, 0) << SDL_GetError();
        Pad pad;
        pad.joystick = SDL_JoystickOpen(index);
        pad.id = SDL_JoystickInstanceID(pad.joystick);
        // Receives the device index, as an added event would.
        AssignGamepad(index);
        pads.push_back(pad);
        return pad;
    }

    void Unplug(Pad& pad) {
        if (!pad.joystick) return;
        // The index is found while the device is still attached, because detaching needs its
        // current index. The slot is released only after the handle is closed and the device
        // detached.
        const int index = DeviceIndex(pad.id);
        SDL_JoystickClose(pad.joystick);
        pad.joystick = nullptr;
        if (index >= 0) SDL_JoystickDetachVirtual(index);
        ReleaseGamepad(pad.id);
    }

    // Linear search over the current device indices; -1 when the id is no longer attached.
    static int DeviceIndex(SDL_JoystickID id) {
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            if (SDL_JoystickGetDeviceInstanceID(i) == id) return i;
        }
        return -1;
    }

    static void Press(const Pad& pad, SDL_GameControllerButton button, bool down = true) {
        SDL_JoystickSetVirtualButton(pad.joystick, button, down);
        // Without the update the new virtual state is not visible to later reads.
        SDL_JoystickUpdate();
    }
    static void Stick(const Pad& pad, SDL_GameControllerAxis axis, int16_t value) {
        SDL_JoystickSetVirtualAxis(pad.joystick, axis, value);
        SDL_JoystickUpdate();
    }

    std::vector<Pad> pads;
};

TEST_F(Controllers, SlotsFollowThePluggingOrder) {
    // Capture runs for the whole test so that the slot lines logged by each PlugIn can be checked
    // at the end.
    testing::internal::CaptureStderr();
    const Pad first = PlugIn();
    const Pad second = PlugIn();
    EXPECT_EQ(GamepadSlot(first.id), 0);
    EXPECT_EQ(GamepadSlot(second.id), 1);

    // The first shares port 0 with the keyboard; the second connects port 1.
    Press(first, SDL_CONTROLLER_BUTTON_A);
    Press(second, SDL_CONTROLLER_BUTTON_B);
    PlayerInput input = GatherInput();
    EXPECT_EQ(input.masks[0], Bit(RETRO_DEVICE_ID_JOYPAD_A));
    EXPECT_EQ(input.masks[1], Bit(RETRO_DEVICE_ID_JOYPAD_B));
    // One bit per port: 0b11 means ports 0 and 1.
    EXPECT_EQ(input.connectedPorts, 0b11u);

    // A fifth controller finds no slot: no port of its own, it plays as player 1.
    PlugIn();
    PlugIn();
    const Pad fifth = PlugIn();
    EXPECT_EQ(GamepadSlot(fifth.id), -1);
    Press(fifth, SDL_CONTROLLER_BUTTON_START);
    input = GatherInput();
    EXPECT_EQ(input.connectedPorts, 0b1111u);
    // The fifth pad's START merges into port 0 alongside the first pad's A, which is still held.
    EXPECT_EQ(input.masks[0], Bit(RETRO_DEVICE_ID_JOYPAD_A) | Bit(RETRO_DEVICE_ID_JOYPAD_START));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("\" -> P1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\" -> P0\n"), std::string::npos) << log;
    // The count includes the slotless fifth pad.
    EXPECT_EQ(OpenGamepadCount(), 5);

    // Unplugging the second frees port 1 at once; the next controller takes slot 1 again.
    Unplug(pads[1]);
    EXPECT_EQ(OpenGamepadCount(), 4);
    // 0b1101: port 1 is cleared while ports 0, 2 and 3 stay. The fifth pad does not move into the
    // freed slot.
    EXPECT_EQ(GatherInput().connectedPorts, 0b1101u);
    const Pad again = PlugIn();
    // The new pad takes the lowest free slot, 1, even though slots 2 and 3 are higher.
    EXPECT_EQ(GamepadSlot(again.id), 1);
    EXPECT_EQ(GatherInput().connectedPorts, 0b1111u);
}

// The phone screen lists controllers by slot, under the names SDL gives them.
TEST_F(Controllers, NamesBySlot) {
    PlugIn();
    const Pad second = PlugIn();
    SDL_GameController* controller = SDL_GameControllerFromInstanceID(second.id);
    ASSERT_NE(controller, nullptr);
    const char* name = SDL_GameControllerName(controller);
    // When SDL's name is null or empty, "Gamepad" is expected instead.
    EXPECT_EQ(GamepadName(1), name && *name ? name : "Gamepad");
    EXPECT_FALSE(GamepadName(1).empty());
    // A slot with no pad gives an empty name.
    EXPECT_EQ(GamepadName(2), "");
    Unplug(pads[1]);
    EXPECT_EQ(GamepadName(1), "");
}

TEST_F(Controllers, ADuplicateAddedEventKeepsOneEntry) {
    const Pad pad = PlugIn();
    // Calling this again with the same device index stands for a duplicate added event. The count
    // stays 1 and the slot stays 0.
    AssignGamepad(DeviceIndex(pad.id));
    EXPECT_EQ(OpenGamepadCount(), 1);
    EXPECT_EQ(GamepadSlot(pad.id), 0);
}

TEST_F(Controllers, ButtonsAndTheStickBeyondItsThreshold) {
    const Pad pad = PlugIn();
    SDL_GameController* controller = SDL_GameControllerFromInstanceID(pad.id);
    ASSERT_NE(controller, nullptr);

    struct ButtonRow {
        SDL_GameControllerButton button;
        uint32_t mask;
    };
    const ButtonRow buttons[] = {
        {SDL_CONTROLLER_BUTTON_DPAD_UP, Bit(RETRO_DEVICE_ID_JOYPAD_UP)},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, Bit(RETRO_DEVICE_ID_JOYPAD_DOWN)},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, Bit(RETRO_DEVICE_ID_JOYPAD_LEFT)},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, Bit(RETRO_DEVICE_ID_JOYPAD_RIGHT)},
        {SDL_CONTROLLER_BUTTON_A, Bit(RETRO_DEVICE_ID_JOYPAD_A)},
        {SDL_CONTROLLER_BUTTON_B, Bit(RETRO_DEVICE_ID_JOYPAD_B)},
        {SDL_CONTROLLER_BUTTON_X, Bit(RETRO_DEVICE_ID_JOYPAD_X)},
        {SDL_CONTROLLER_BUTTON_Y, Bit(RETRO_DEVICE_ID_JOYPAD_Y)},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, Bit(RETRO_DEVICE_ID_JOYPAD_L)},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, Bit(RETRO_DEVICE_ID_JOYPAD_R)},
        {SDL_CONTROLLER_BUTTON_START, Bit(RETRO_DEVICE_ID_JOYPAD_START)},
        {SDL_CONTROLLER_BUTTON_BACK, 0},  // leaves the game instead
        {SDL_CONTROLLER_BUTTON_GUIDE, 0},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, 0},
    };
    for (const ButtonRow& row : buttons) {
        Press(pad, row.button);
        EXPECT_EQ(ControllerMask(controller), row.mask) << SDL_GameControllerGetStringForButton(row.button);
        // Each button is released after its check so that rows do not add up.
        Press(pad, row.button, false);
    }

    struct StickRow {
        SDL_GameControllerAxis axis;
        int16_t value;
        uint32_t mask;
    };
    // A magnitude of 16000 sets nothing and 16001 sets the direction; negative Y means up.
    const StickRow sticks[] = {
        {SDL_CONTROLLER_AXIS_LEFTY, -16000, 0},
        {SDL_CONTROLLER_AXIS_LEFTY, -16001, Bit(RETRO_DEVICE_ID_JOYPAD_UP)},
        {SDL_CONTROLLER_AXIS_LEFTY, 16000, 0},
        {SDL_CONTROLLER_AXIS_LEFTY, 16001, Bit(RETRO_DEVICE_ID_JOYPAD_DOWN)},
        {SDL_CONTROLLER_AXIS_LEFTX, -16000, 0},
        {SDL_CONTROLLER_AXIS_LEFTX, -16001, Bit(RETRO_DEVICE_ID_JOYPAD_LEFT)},
        {SDL_CONTROLLER_AXIS_LEFTX, 16000, 0},
        {SDL_CONTROLLER_AXIS_LEFTX, 16001, Bit(RETRO_DEVICE_ID_JOYPAD_RIGHT)},
        {SDL_CONTROLLER_AXIS_RIGHTX, 32767, 0},  // only the left stick moves the player
    };
    for (const StickRow& row : sticks) {
        Stick(pad, row.axis, row.value);
        EXPECT_EQ(ControllerMask(controller), row.mask)
            << SDL_GameControllerGetStringForAxis(row.axis) << " " << row.value;
        // The axis is centred again so that the next row starts from rest.
        Stick(pad, row.axis, 0);
    }
}

TEST_F(Controllers, BackOfAnyControllerIsHeld) {
    PlugIn();
    const Pad second = PlugIn();
    EXPECT_FALSE(GatherInput().backHeld);
    Press(second, SDL_CONTROLLER_BUTTON_BACK);
    const PlayerInput input = GatherInput();
    EXPECT_TRUE(input.backHeld);
    // BACK sets only backHeld: port 1's mask stays 0 and no leave is requested.
    EXPECT_EQ(input.masks[1], 0u);
    EXPECT_FALSE(input.leaveRequested);
}

#ifdef SESSION_TEST_WITH_APP
TEST_F(Controllers, BackHeldTwentyFramesKeepsTheGameTwentyOneEndIt) {
    const Pad pad = PlugIn();
    for (int held : {20, 21}) {
        // A fresh LoopState is created for each run so that the 20-frame count does not carry into
        // the 21-frame run.
        LoopState loop;
        Press(pad, SDL_CONTROLLER_BUTTON_BACK);
        bool ended = false;
        for (int frame = 0; frame < held; ++frame)
            ended = BackHoldEndsGame(loop, GatherInput().backHeld, false);
        Press(pad, SDL_CONTROLLER_BUTTON_BACK, false);
        // The release frame is checked only if the game has not ended yet. After 20 held frames,
        // releasing must not end the game; after 21 frames the game has already ended.
        if (!ended) ended = BackHoldEndsGame(loop, GatherInput().backHeld, false);  // released
        EXPECT_EQ(ended, held == 21) << held << " frames";
    }
}
#endif

}  // namespace
