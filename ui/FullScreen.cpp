/*
 * Switches the window of the current OpenGL context between windowed and desktop full screen; does
 * nothing when no window is current.
 */
#include "ui/FullScreen.h"

#include <SDL2/SDL.h>

void ToggleFullScreen() {
    SDL_Window* window = SDL_GL_GetCurrentWindow();
    if (!window) return;
    // Real and desktop full screen both count, so either one is left for a window.
    const bool full = SDL_GetWindowFlags(window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP);
    SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}
