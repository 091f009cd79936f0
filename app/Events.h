// Turns window events into menu actions, text edits, pointer moves and session calls.
#pragma once

#include <SDL2/SDL.h>

#include <string>

#include "app/LoopState.h"

void HandleEvent(const SDL_Event& event, LoopState& loop);
// Window events after which the window no longer shows the last presented frame.
bool WindowLostPicture(uint8_t windowEvent);

// The clipboard's text without its CR and LF bytes (empty when there is none).
std::string ClipboardLine();
std::string WithoutLineBreaks(const std::string& text);
