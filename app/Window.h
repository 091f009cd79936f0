// The program window and its OpenGL context: the window size from the display's usable area,
// and the four context attempts from OpenGL 3.2 core upwards.
#pragma once

#include <SDL2/SDL.h>

#include <functional>
#include <string>

struct WindowSize {
    int width;
    int height;
};

// 80 % of the usable area, 16:9, never below 640 x 360.
WindowSize WindowSizeFor(int usableWidth, int usableHeight);

struct ContextAttempt {
    int major;
    int minor;
    int flags;  // SDL_GLcontextFlag bits
};
constexpr ContextAttempt kContextAttempts[4] = {
    {3, 2, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG},
    {3, 2, 0},
    {3, 3, 0},
    {4, 1, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG},
};

// Runs the attempts in order until one succeeds; returns its index, or -1. An attempt
// returns false to go on to the next one, and sets stop to end the whole search.
int TryContextAttempts(const std::function<bool(const ContextAttempt&, bool& stop)>& attempt);

// Creates the window (inside the first attempt) and the OpenGL context. On failure the
// error is the start-up error text and window may still hold the window that was made.
bool CreateWindowAndContext(SDL_Window*& window, SDL_GLContext& context, std::string& error);
