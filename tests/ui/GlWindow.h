// A hidden window with an OpenGL 3.2 core context and the UI renderer, for tests that draw
// for real (under Xvfb with Mesa's software renderer), plus reading the picture back and
// comparing it with a reference PNG.
#pragma once

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/GlApi.h"
#include "ui/Renderer.h"

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;         // top row first
    uint32_t At(int x, int y) const {  // 0xAARRGGBB
        const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
        return uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

class GlWindow {
public:
    // Skips the calling test when there is no display.
    bool Open(int width, int height);
    ~GlWindow();
    Picture Read() const;

private:
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    int width = 0, height = 0;
};

// Compares with tests/fixtures/<name>; with TESSARON_WRITE_FIXTURES set it writes the
// reference instead. Fails with the count of pixels off by more than the tolerance.
void ExpectMatchesFixture(const Picture& picture, const std::string& name, int tolerance);

// Loads the default fonts and, once per process, the logo texture the screens draw; fails the
// calling test (wrap in ASSERT_NO_FATAL_FAILURE) when either is missing.
void LoadFontsAndLogo(const std::string& logoPng);

#define OPEN_GL_WINDOW_OR_SKIP(window, w, h)                                  \
    do {                                                                      \
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display for OpenGL"; \
        ASSERT_TRUE((window).Open(w, h)) << SDL_GetError();                   \
    } while (0)
