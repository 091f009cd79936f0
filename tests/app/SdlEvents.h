// SDL events as the window would deliver them, for tests that feed the event handler.
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>

namespace sdlevents {

// Zero-initialising the event first leaves every field a test does not set, such as the window id,
// at zero rather than indeterminate.
inline SDL_Event Key(SDL_Keycode sym, uint16_t mod = KMOD_NONE) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    return e;
}

inline SDL_Event Text(const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // SDL_strlcpy stops at the size of the fixed text buffer and always ends it with a terminator,
    // so longer text is cut short rather than overflowing.
    SDL_strlcpy(e.text.text, text, sizeof e.text.text);
    return e;
}

inline SDL_Event Wheel(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.x = x;
    e.wheel.y = y;
    return e;
}

// Only the button is set, so the event always comes from controller 0.
inline SDL_Event PadButton(uint8_t button) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERBUTTONDOWN;
    e.cbutton.button = button;
    return e;
}

// No position is set, so the click lands at (0, 0).
inline SDL_Event LeftClick() {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_LEFT;
    return e;
}

}  // namespace sdlevents
