// The start-up message boxes, titled "Tessaron". A box that cannot appear (no display, no
// fonts for it) must not leave the user without the message: its failure is logged and the
// text goes to the terminal the program was started from.
#pragma once

#include <SDL2/SDL.h>

#include <string>

// flags: SDL_MESSAGEBOX_ERROR or SDL_MESSAGEBOX_INFORMATION; parent may be null.
void ShowMessageBox(Uint32 flags, const std::string& text, SDL_Window* parent);
