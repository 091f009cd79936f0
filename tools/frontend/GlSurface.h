// An OpenGL 3.2 core context on a hidden SDL window with a framebuffer object of the console's
// screen size standing in for the frontend's, for tests and tools that read the core's picture
// back.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Libretro.h"

class GlSurface {
public:
    GlSurface() = default;
    ~GlSurface();
    GlSurface(const GlSurface&) = delete;
    GlSurface& operator=(const GlSurface&) = delete;

    // False with a reason when no context can be made.
    bool Open(std::string& reason);

    static retro_proc_address_t Lookup(const char* name);
    static uintptr_t Framebuffer();

    // RGBA of a screen pixel, (0, 0) being the top-left corner of the console picture.
    std::array<uint8_t, 4> Pixel(int x, int y);
    // The whole 640 x 360 picture as RGBA rows, top row first, fully opaque.
    std::vector<uint8_t> Picture();
    void Fill(uint8_t red, uint8_t green, uint8_t blue);
    unsigned Errors();  // drains pending OpenGL errors and counts them

private:
    void* window_ = nullptr;
    void* context_ = nullptr;
};

// Skips the test when no display is available; fails it when one is but no context opens.
#define OPEN_GL_SURFACE(surface)                                              \
    do {                                                                      \
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY for OpenGL"; \
        std::string reason;                                                   \
        ASSERT_TRUE((surface).Open(reason)) << reason;                        \
    } while (0)
