// What the main loop keeps from frame to frame (main thread only).
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>

struct LoopState {
    SDL_Window* window = nullptr;
    bool quit = false;
    bool hintCheckDone = false;
    uint32_t gameStartTime = 0;  // SDL_GetTicks of the game's first frame, 0 without a game
    int backHold = 0;            // frames a gamepad's Back button has been held in game
    uint32_t previousPhoneMask = 0;
    uint32_t phoneRepeatDeadline = 0;
    bool pictureLost = false;  // the window was exposed or resized: the next menu frame is shown
};
