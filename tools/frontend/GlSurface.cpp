/*
 * Gives tests and tools an offscreen OpenGL 3.2 core target of the console's screen size, with a
 * way to read its pixels back. Open makes a hidden SDL window and context, then builds a
 * framebuffer object with one RGBA8 colour buffer and clears it to black. The object names live at
 * file scope rather than in the instance, because the static Framebuffer must fit a plain function
 * pointer for the libretro host interface. Pixel and Picture read that buffer back with rows
 * turned top-first, and the destructor deletes the objects and the context.
 */
#include "tools/frontend/GlSurface.h"

#include <GL/glcorearb.h>
#include <SDL.h>

#include <algorithm>

#include "console/P32Architecture.h"

namespace {

constexpr GLsizei kWidth = P32::Screen::Width;
constexpr GLsizei kHeight = P32::Screen::Height;

GLuint framebuffer = 0;
GLuint colorBuffer = 0;

// Looks up an OpenGL entry point by name on every call; the pointers are only usable once a
// context exists, so every caller runs after Open has made one.
template <typename T>
T Gl(const char* name) {
    return reinterpret_cast<T>(SDL_GL_GetProcAddress(name));
}

}  // namespace

// GL objects are deleted only while the context exists, and the names are reset to 0 so a later
// surface builds its own instead of reusing stale ones.
GlSurface::~GlSurface() {
    if (context_) {
        if (framebuffer) Gl<PFNGLDELETEFRAMEBUFFERSPROC>("glDeleteFramebuffers")(1, &framebuffer);
        if (colorBuffer) Gl<PFNGLDELETERENDERBUFFERSPROC>("glDeleteRenderbuffers")(1, &colorBuffer);
        framebuffer = colorBuffer = 0;
        SDL_GL_DeleteContext(context_);
    }
    if (window_) SDL_DestroyWindow(static_cast<SDL_Window*>(window_));
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool GlSurface::Open(std::string& reason) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        reason = SDL_GetError();
        return false;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    // The window only carries the context and stays hidden; its 64 x 64 size does not matter,
    // since every picture is drawn into the framebuffer object below.
    window_ = SDL_CreateWindow("core test", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window_) {
        reason = SDL_GetError();
        return false;
    }
    context_ = SDL_GL_CreateContext(static_cast<SDL_Window*>(window_));
    if (!context_) {
        reason = SDL_GetError();
        return false;
    }
    Gl<PFNGLGENFRAMEBUFFERSPROC>("glGenFramebuffers")(1, &framebuffer);
    Gl<PFNGLGENRENDERBUFFERSPROC>("glGenRenderbuffers")(1, &colorBuffer);
    Gl<PFNGLBINDRENDERBUFFERPROC>("glBindRenderbuffer")(GL_RENDERBUFFER, colorBuffer);
    Gl<PFNGLRENDERBUFFERSTORAGEPROC>("glRenderbufferStorage")(GL_RENDERBUFFER, GL_RGBA8, kWidth, kHeight);
    Gl<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, framebuffer);
    Gl<PFNGLFRAMEBUFFERRENDERBUFFERPROC>("glFramebufferRenderbuffer")(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                                                      GL_RENDERBUFFER, colorBuffer);
    if (Gl<PFNGLCHECKFRAMEBUFFERSTATUSPROC>("glCheckFramebufferStatus")(GL_FRAMEBUFFER) !=
        GL_FRAMEBUFFER_COMPLETE) {
        reason = "the test framebuffer is incomplete";
        return false;
    }
    // Starts from a known black picture, so a frame the core never drew reads as black.
    Fill(0, 0, 0);
    return true;
}

retro_proc_address_t GlSurface::Lookup(const char* name) {
    return reinterpret_cast<retro_proc_address_t>(SDL_GL_GetProcAddress(name));
}

uintptr_t GlSurface::Framebuffer() {
    return framebuffer;
}

std::array<uint8_t, 4> GlSurface::Pixel(int x, int y) {
    std::array<uint8_t, 4> rgba{};
    Gl<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, framebuffer);
    // The framebuffer's origin is its bottom-left corner.
    Gl<PFNGLREADPIXELSPROC>("glReadPixels")(x, kHeight - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return rgba;
}

std::vector<uint8_t> GlSurface::Picture() {
    constexpr size_t kRow = size_t{P32::Screen::Width} * 4, kRows = P32::Screen::Height;
    std::vector<uint8_t> bottomUp(kRow * kRows);
    Gl<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, framebuffer);
    // Packing alignment 1 keeps the rows tight with no padding, so each row is exactly kRow bytes
    // as the copy below assumes.
    Gl<PFNGLPIXELSTOREIPROC>("glPixelStorei")(GL_PACK_ALIGNMENT, 1);
    Gl<PFNGLREADPIXELSPROC>("glReadPixels")(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                                            bottomUp.data());
    std::vector<uint8_t> picture(bottomUp.size());
    for (size_t y = 0; y < kRows; ++y) {
        // Output row y takes GL row kRows - 1 - y: row 0 takes the bottom-up buffer's last row,
        // and the last row takes its first.
        std::copy_n(bottomUp.begin() + (kRows - 1 - y) * kRow, kRow, picture.begin() + y * kRow);
    }
    // The console's picture is opaque (XRGB); what blending left in alpha means nothing.
    for (size_t i = 3; i < picture.size(); i += 4) picture[i] = 255;
    return picture;
}

void GlSurface::Fill(uint8_t red, uint8_t green, uint8_t blue) {
    Gl<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, framebuffer);
    Gl<PFNGLCLEARCOLORPROC>("glClearColor")(red / 255.0f, green / 255.0f, blue / 255.0f, 1.0f);
    Gl<PFNGLCLEARPROC>("glClear")(GL_COLOR_BUFFER_BIT);
}

unsigned GlSurface::Errors() {
    unsigned count = 0;
    if (!context_) return count;
    auto getError = Gl<PFNGLGETERRORPROC>("glGetError");
    while (count < 64 && getError() != GL_NO_ERROR) ++count;
    return count;
}
