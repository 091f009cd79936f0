/*
 * Works out the window size from the display's usable area, then creates the window and an OpenGL
 * core context, trying the context versions in order. The window is made once, in the first
 * attempt, and the later attempts reuse it. A window that cannot be made ends the search, while a
 * context that fails moves on to the next version.
 */
#include "app/Window.h"

#include <algorithm>

WindowSize WindowSizeFor(int usableWidth, int usableHeight) {
    const int a = ((usableHeight * 8 / 10) * 16) / 9;
    const int b = usableWidth * 8 / 10;
    const int w = std::min(a, b);
    // A 1920 x 1080 area gives a = 864 * 16 / 9 = 1536 and b = 1536, so 1536 x 864; below w = 640
    // the size becomes 640 x 360.
    const int height = w * 9 < 5760 ? 360 : (w * 9) / 16;
    return {std::max(w, 640), height};
}

int TryContextAttempts(const std::function<bool(const ContextAttempt&, bool& stop)>& attempt) {
    for (int i = 0; i < 4; ++i) {
        bool stop = false;
        if (attempt(kContextAttempts[i], stop)) return i;
        if (stop) break;
    }
    return -1;
}

bool CreateWindowAndContext(SDL_Window*& window, SDL_GLContext& context, std::string& error) {
    context = nullptr;
    const int found = TryContextAttempts([&](const ContextAttempt& a, bool& stop) {
        // Clears the previous attempt's version and flags.
        SDL_GL_ResetAttributes();
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, a.major);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, a.minor);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, a.flags);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        if (!window) {
            SDL_Rect usable;
            // Without usable bounds, sizes as if for 1600 x 900.
            if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = {0, 0, 1600, 900};
            const WindowSize size = WindowSizeFor(usable.w, usable.h);
            window = SDL_CreateWindow("Tessaron", SDL_WINDOWPOS_CENTERED_DISPLAY(0),
                                      SDL_WINDOWPOS_CENTERED_DISPLAY(0), size.width, size.height,
                                      SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
            if (!window) {
                error = SDL_GetError();
                stop = true;
                return false;
            }
        }
        context = SDL_GL_CreateContext(window);
        if (context) return true;
        error = SDL_GetError();
        return false;
    });
    if (found >= 0) return true;
    error = "no OpenGL 3.2 context (" + error + ")";
    return false;
}
